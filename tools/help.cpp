/*
 * Produces the help texts, the messages for mistyped words, the man page and the shell completion
 * scripts, mostly by walking the CLI11 command tree. Leaves flattens that tree into full command
 * names such as "telemetry event", and those names are also keys of the example table that the
 * help footers and the man page share. UnknownCommand works on the raw arguments, while
 * UnknownArgument reads what a parse left in the tree and so has to run after one. Both build
 * their message through DidYouMean and Suggest.
 */
#include <nvk/tools/help.h>

#include <algorithm>
#include <map>

namespace nvk::tool {

namespace {

// Two or three examples per command, shown at the end of its --help and in
// the man page.
const std::map<std::string, std::vector<std::string>>& Examples() {
  // Built on the first call and shared from then on. The empty key belongs to the tool itself and
  // must exist, since it is read with at(), which throws on a missing key. The others are full
  // command names, or the name of a group such as "telemetry".
  static const std::map<std::string, std::vector<std::string>> kExamples = {
      {"",
       {"nvk show orders.json", "nvk show --format json orders.json | jq '.orders[] | .customer'",
        "nvk help export"}},
      {"convert",
       {"nvk convert --to 1 -o orders-ulk.json orders.json",
        "nvk convert --encoding windows-1252 legacy.json -o orders.json",
        "nvk convert --from-format json --link items:orders:order_id:id api.json -o orders.json"}},
      {"validate", {"nvk validate orders.json", "nvk validate -q --from-form ulkjson legacy.json"}},
      {"show",
       {"nvk show --max-width 0 orders.json",
        "nvk show --filter \"orders=customer LIKE 'cafe%'\" --fold orders.json",
        "nvk show --format ndjson --typed orders.json | jq -c 'select(.id > 1)'"}},
      {"export",
       {"nvk export --db shop.db -o orders.json --query 'orders=SELECT * FROM orders'",
        "nvk export --db shop.db --table orders --table items --links auto -o orders.json",
        "nvk export --db shop.db --query 'o=SELECT * FROM orders' --output-encoding windows-1252"}},
      {"import",
       {"nvk import --db copy.db orders.json",
        "nvk import --db copy.db --replace --text orders.json"}},
      {"telemetry",
       {"nvk telemetry event --dir /var/lib/app/telemetry --cnpj-sh 1 --cnpj-em 2 --documento "
        "NFe --instalacao 7 --acao emitir --versao 1.0"}},
      {"telemetry event",
       {"nvk telemetry event --dir /var/lib/app/telemetry --cnpj-sh 1 --cnpj-em 2 --documento "
        "NFe --instalacao 7 --acao emitir --versao 1.0"}},
  };
  return kExamples;
}

std::string Footer(const std::vector<std::string>& lines) {
  std::string out = "\nExamples:\n";
  for (const std::string& l : lines) out += "  " + l + "\n";
  return out;
}

// Optimal string alignment distance: insertions, deletions, substitutions
// and swaps of two neighbours.
size_t Distance(const std::string& a, const std::string& b) {
  // d[i][j] is the distance between the first i bytes of a and the first j bytes of b. Row 0 and
  // column 0 are the cost of building from, or reducing to, an empty string.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // A swap counts as one edit instead of two: for "hsow" and "show", d[2][2] falls from 2 to
      // d[0][0] + 1 = 1.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The filter that accepts everything matters: called without one, get_subcommands returns only the
// subcommands met by the last parse, not the defined ones.
std::vector<std::string> CommandNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
    names.push_back(sub->get_name());
  return names;
}

// The dashes are put back so that the names compare directly with what a user types and can go
// straight into a completion word list.
std::vector<std::string> OptionNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* o : app.get_options()) {
    for (const std::string& l : o->get_lnames()) names.push_back("--" + l);
    for (const std::string& s : o->get_snames()) names.push_back("-" + s);
  }
  return names;
}

// The hint in parentheses is left out when Suggest finds no single good candidate and returns an
// empty string.
std::string DidYouMean(const std::string& kind, const std::string& typed,
                       const std::vector<std::string>& names) {
  std::string message = "unknown " + kind + " '" + typed + "'";
  const std::string close = Suggest(typed, names);
  if (!close.empty()) message += " (did you mean '" + close + "'?)";
  return message;
}

std::vector<const CLI::App*> Subcommands(const CLI::App& app) {
  return app.get_subcommands([](const CLI::App*) { return true; });
}

// The commands that run, with their full names: "convert", "telemetry event".
void Leaves(const CLI::App& app, const std::string& prefix,
            std::vector<std::pair<std::string, const CLI::App*>>& out) {
  // Depth first, in the order CLI11 lists them. A command that has subcommands is not added
  // itself; its name becomes the prefix of theirs. The pointers belong to app and are valid as
  // long as it is.
  for (const CLI::App* sub : Subcommands(app)) {
    const std::string name = prefix.empty() ? sub->get_name() : prefix + " " + sub->get_name();
    if (Subcommands(*sub).empty()) {
      out.emplace_back(name, sub);
    } else {
      Leaves(*sub, name, out);
    }
  }
}

// Escapes plain text for roff. A dot or apostrophe at the start of a line would be read as a
// request, so the zero-width \& goes before it. Only inserted text may pass through here; the
// requests themselves, such as .SH, must not, or they would be printed as text.
std::string Roff(const std::string& text) {
  std::string out;
  bool line_start = true;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else if ((c == '.' || c == '\'') && line_start) {
      out += "\\&";
      out.push_back(c);
    } else {
      out.push_back(c);
    }
    line_start = c == '\n';
  }
  return out;
}

// Gives for example "-o, --output TEXT". A positional is shown by its own name, and a flag, which
// takes no value, gets no type.
std::string OptionLabel(const CLI::Option* o) {
  if (!o->nonpositional()) return o->get_name(true);
  std::string label;
  for (const std::string& s : o->get_snames()) label += (label.empty() ? "-" : ", -") + s;
  for (const std::string& l : o->get_lnames()) label += (label.empty() ? "--" : ", --") + l;
  if (o->get_expected_min() > 0 || o->get_type_size() > 0) {
    const std::string type = o->get_type_name();
    // CLI11 can append validator descriptions to the type after a colon, so "TEXT:FILE" is cut to
    // "TEXT".
    if (!type.empty()) label += " " + type.substr(0, type.find(':'));
  }
  return label;
}

// For the completion scripts: a description on one line without quotes.
std::string Plain(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') c = ' ';
    // These characters would end a quoted string or a bracketed description in the generated
    // script, or split an entry at its colon. They are dropped rather than escaped: "it's [x]"
    // becomes "its x".
    if (c == '\'' || c == '[' || c == ']' || c == ':' || c == '"' || c == '\\' || c == '`' ||
        c == '$')
      continue;
    out.push_back(c);
  }
  return out;
}

}  // namespace

void AddExamples(CLI::App& app, const Commands& commands) {
  app.footer(Footer(Examples().at("")));
  for (const Command& c : commands) {
    auto at = Examples().find(c.name);
    if (at != Examples().end()) c.app->footer(Footer(at->second));
    // The footer of a group is set through its children. The tool itself is passed over as a
    // parent, because its footer was set above.
    if (CLI::App* parent = c.app->get_parent(); parent != nullptr && parent != &app) {
      auto p = Examples().find(parent->get_name());
      if (p != Examples().end()) parent->footer(Footer(p->second));
    }
  }
}

// First looks for the nearest name by edit distance, then for an abbreviation. "exprt" gives
// "export" at distance 1; "tele" is 5 edits from "telemetry" but is found as a prefix.
std::string Suggest(const std::string& typed, const std::vector<std::string>& names) {
  std::string best;
  // Starting at 3 with a strict comparison accepts at most two edits, and among equally near names
  // the first one wins.
  size_t best_distance = 3;
  for (const std::string& n : names) {
    const size_t d = Distance(typed, n);
    if (d < best_distance) {
      best_distance = d;
      best = n;
    }
  }
  if (!best.empty()) return best;
  std::string prefixed;
  for (const std::string& n : names) {
    if (typed.size() >= 2 && n.compare(0, typed.size(), typed) == 0) {
      // A second name with the same prefix makes the abbreviation ambiguous, so nothing is
      // suggested.
      if (!prefixed.empty()) return "";
      prefixed = n;
    }
  }
  return prefixed;
}

// Turns "help export" into "export --help" and a lone "help" into "--help", so the parser needs no
// help command. The word counts only in first position.
std::vector<std::string> RewriteHelp(std::vector<std::string> args) {
  if (args.empty() || args.front() != "help") return args;
  args.erase(args.begin());
  args.push_back("--help");
  return args;
}

std::string UnknownCommand(const CLI::App& app, const std::vector<std::string>& args) {
  const CLI::App* at = &app;
  for (const std::string& arg : args) {
    // The check stops at the first option, because a word after it may be that option's value. An
    // empty result means there is nothing to report.
    if (arg.empty() || arg[0] == '-') return "";
    const std::vector<std::string> names = CommandNames(*at);
    // A command without subcommands has been reached, so the remaining words are its own
    // arguments.
    if (names.empty()) return "";
    if (std::find(names.begin(), names.end(), arg) == names.end())
      return DidYouMean("command", arg, names);
    at = at->get_subcommand(arg);
  }
  return "";
}

std::string UnknownArgument(const CLI::App& app) {
  const CLI::App* at = &app;
  while (true) {
    // Without a filter, this lists the subcommands the parse met, so the loop ends at the
    // innermost command used.
    std::vector<CLI::App*> parsed = at->get_subcommands();
    if (parsed.empty()) break;
    at = parsed.back();
  }
  // What is left over is kept by the command that met it, or by the tool.
  for (const CLI::App* a = at; a != nullptr; a = a->get_parent()) {
    const std::vector<std::string> left = a->remaining();
    if (left.empty()) continue;
    const std::string& first = left.front();
    if (!first.empty() && first[0] == '-') {
      // The value is cut off before comparing: "--fromat=csv" is looked up as "--fromat". The
      // candidates are the options of the innermost command, even if a parent kept the leftover.
      std::string name = first.substr(0, first.find('='));
      return DidYouMean("option", name, OptionNames(*at));
    }
    if (!Subcommands(*at).empty()) return DidYouMean("command", first, CommandNames(*at));
    return "";
  }
  return "";
}

std::string ManPage(const CLI::App& app, const std::string& version) {
  std::string out = ".TH NVK 1 \"\" \"nvk " + version + "\" \"User Commands\"\n";
  out += ".SH NAME\nnvk \\- " +
         Roff(
             "move master/detail data between data-source list documents "
             "and SQLite databases") +
         "\n";
  out +=
      ".SH SYNOPSIS\n.B nvk\n.I COMMAND\n[\\fIOPTIONS\\fR] [\\fIFILE\\fR]\n.br\n"
      ".B nvk help\n.I COMMAND\n";
  out += ".SH DESCRIPTION\n" + Roff(app.get_description()) + "\n";
  out += ".SH COMMANDS\n";
  std::vector<std::pair<std::string, const CLI::App*>> leaves;
  Leaves(app, "", leaves);
  for (const auto& [name, sub] : leaves) {
    out += ".SS " + Roff(name) + "\n" + Roff(sub->get_description()) + "\n";
    for (const CLI::Option* o : sub->get_options()) {
      // Every command would repeat the help option; it is described once under OPTIONS instead.
      if (o->get_lnames().size() == 1 && o->get_lnames().front() == "help") continue;
      out += ".TP\n.B " + Roff(OptionLabel(o)) + "\n" + Roff(o->get_description()) + "\n";
    }
    auto at = Examples().find(name);
    if (at != Examples().end()) {
      // The .nf request turns off line filling, so each example stays on its own line until .fi.
      out += ".PP\nExamples:\n.RS\n.nf\n";
      for (const std::string& l : at->second) out += Roff(l) + "\n";
      out += ".fi\n.RE\n";
    }
  }
  out +=
      ".SH OPTIONS\n.TP\n.B \\-\\-help\nPrint the help of the tool or of a command.\n"
      ".TP\n.B \\-\\-version\nPrint the version.\n";
  out += ".SH EXIT STATUS\n.TP\n.B 0\nSuccess.\n.TP\n.B 1\n" +
         Roff(
             "The work failed; standard error says what and where, standard output holds "
             "nothing.") +
         "\n.TP\n.B 2\nA usage error.\n";
  out += ".SH EXAMPLES\n.nf\n";
  for (const std::string& l : Examples().at("")) out += Roff(l) + "\n";
  out += ".fi\n";
  return out;
}

std::string BashCompletion(const CLI::App& app) {
  std::vector<std::pair<std::string, const CLI::App*>> leaves;
  Leaves(app, "", leaves);
  std::string out =
      "# bash completion for nvk\n"
      "_nvk() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} command=${COMP_WORDS[1]} words\n"
      "  if [[ $COMP_CWORD -eq 1 ]]; then\n"
      "    COMPREPLY=($(compgen -W '";
  // Kept for two uses: completing the first word, and completing the word after "help".
  std::string top;
  for (const std::string& n : CommandNames(app)) top += (top.empty() ? "" : " ") + n;
  out += top + " help --help --version' -- \"$cur\"))\n    return\n  fi\n";
  // From the third word on, the subcommand joins the name, so that "telemetry event" matches its
  // quoted case label below. At the second word the name stays "telemetry" and the group's label
  // offers its subcommands. The script names this group literally.
  out +=
      "  [[ $command == telemetry && $COMP_CWORD -ge 3 ]] && command=\"telemetry "
      "${COMP_WORDS[2]}\"\n";
  out += "  case $command in\n";
  for (const auto& [name, sub] : leaves) {
    std::string options;
    for (const std::string& o : OptionNames(*sub)) options += (options.empty() ? "" : " ") + o;
    out += "    '" + name + "') words='" + options + "' ;;\n";
  }
  // Adds a case for each top-level group, listing its subcommands instead of options.
  for (const CLI::App* sub : Subcommands(app)) {
    if (Subcommands(*sub).empty()) continue;
    out += "    " + sub->get_name() + ") words='";
    std::string names;
    for (const std::string& n : CommandNames(*sub)) names += (names.empty() ? "" : " ") + n;
    out += names + "' ;;\n";
  }
  out += "    help) words='" + top + "' ;;\n";
  // Words starting with a dash complete from the list, as does everything after help or a bare
  // telemetry; other words complete as file names.
  out +=
      "    *) words='' ;;\n"
      "  esac\n"
      "  if [[ $cur == -* || $command == help || $command == telemetry ]]; then\n"
      "    COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
      "  else\n"
      "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
      "  fi\n"
      "}\n"
      "complete -o filenames -F _nvk nvk\n";
  return out;
}

std::string ZshCompletion(const CLI::App& app) {
  std::vector<std::pair<std::string, const CLI::App*>> leaves;
  Leaves(app, "", leaves);
  std::string out =
      "#compdef nvk\n"
      "# zsh completion for nvk\n"
      "_nvk() {\n"
      "  local -a commands\n"
      "  commands=(\n";
  for (const CLI::App* sub : Subcommands(app))
    out += "    '" + sub->get_name() + ":" + Plain(sub->get_description()) + "'\n";
  out += "    'help:Print the help of a command'\n  )\n";
  // zsh counts words from 1 with nvk itself as the first, so the command is word 2.
  out +=
      "  if (( CURRENT == 2 )); then\n"
      "    _describe 'command' commands\n"
      "    return\n"
      "  fi\n"
      "  local command=$words[2]\n"
      "  [[ $command == telemetry ]] && command=\"telemetry $words[3]\"\n"
      "  case $command in\n";
  for (const auto& [name, sub] : leaves) {
    out += "    '" + name + "')\n      _arguments \\\n";
    for (const CLI::Option* o : sub->get_options()) {
      // Positionals are skipped here, since the closing '*:file:_files' entry completes them as
      // files.
      if (!o->nonpositional()) continue;
      const std::string help = Plain(o->get_description());
      // The same test as in OptionLabel: an option with a value gets a ":value:" part, a flag ends
      // after its description.
      const bool takes = o->get_expected_min() > 0 || o->get_type_size() > 0;
      for (const std::string& l : o->get_lnames()) {
        out += "        '--" + l + "[" + help + "]" + (takes ? ":value:" : "") + "' \\\n";
      }
      for (const std::string& s : o->get_snames()) {
        out += "        '-" + s + "[" + help + "]" + (takes ? ":value:_files" : "") + "' \\\n";
      }
    }
    // This last entry has no trailing backslash, which ends the continued _arguments call.
    out += "        '*:file:_files'\n      ;;\n";
  }
  out += "    help) _describe 'command' commands ;;\n  esac\n}\n_nvk \"$@\"\n";
  return out;
}

}  // namespace nvk::tool
