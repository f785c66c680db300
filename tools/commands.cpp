/*
 * Registers the data commands with CLI11 and carries out convert, validate and show. Each
 * registering function makes one options object, lets CLI11 parse into its fields, and stores a
 * closure that shares ownership of it, so the entries in commands must be kept until parsing and
 * the run are over. A run reads the input into a list of linked datasets, then writes, counts or
 * renders that list. Output starts only after the reading has succeeded.
 */
#include <nvk/db/client_dataset.h>
#include <nvk/db/dataset.h>
#include <nvk/rtl/exception.h>
#include <nvk/tools/cli_io.h>
#include <nvk/tools/commands.h>
#include <nvk/tools/documents.h>
#include <nvk/tools/encoding.h>
#include <nvk/tools/plain_json.h>
#include <nvk/tools/show.h>
#include <nvk/tools/units.h>

#include <memory>
#include <utility>

namespace nvk::tool {

// ---------------------------------------------------------------------------

namespace {

// Checks every --link before the input is opened, so a malformed one fails at once, even when
// standard input is still waiting for data.
void ConvertPlainJson(const ConvertOptions& o) {
  std::vector<PlainLink> links;
  for (const std::string& option : o.links) {
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
      // "items:orders:order_id:id" has colons at 5, 12 and 21 and gives four parts. On the last
      // part colon is npos, and substr cuts the oversized count at the end of the text. There is
      // no escape for a colon, so a name holding one yields a fifth part and is refused.
      const size_t colon = option.find(':', start);
      parts.push_back(option.substr(start, colon - start));
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
    // Counting is not enough: "a:b::d" has four parts, but the third is empty.
    bool whole = parts.size() == 4;
    for (const std::string& part : parts) whole = whole && !part.empty();
    if (!whole) {
      throw UsageError("--link \"" + option + "\": give DETAIL:MASTER:INDEXFIELDS:MASTERFIELDS");
    }
    links.push_back({parts[0], parts[1], parts[2], parts[3]});
  }
  nvk::serialization::DataSourceListPtr list;
  {
    // The block ends the input's life before writing starts, so its mapping or buffer is not held
    // along with the output.
    const InputBytes input = ReadInput(o.input);
    list = ReadPlainJson(InputLabel(o.input), nvk::rtl::FromUtf8(input.Text()), links);
  }
  // JSON input is not read by a unit, so --from matters here only as the unit to write with when
  // --to is absent.
  WriteDocument(GetUnit(o.to == 0 ? o.from : o.to), list.get(), o.output);
}

}  // namespace

void RunConvert(const ConvertOptions& o) {
  if (o.from_format == "json") {
    ConvertPlainJson(o);
    return;
  }
  // Refused rather than ignored: a document brings its own links, and the user would believe that
  // the option had worked.
  if (!o.links.empty()) throw UsageError("--link goes with --from-format json");
  Progress progress;
  // ReadDocument sets this through the pointer; only a large document gets a status line for the
  // writing step as well.
  bool large = false;
  nvk::serialization::DataSourceListPtr list =
      ReadDocument("convert", o.input, o.from, progress, &large);
  const Unit& to = GetUnit(o.to == 0 ? o.from : o.to);
  if (large) progress.Phase("writing with " + UnitLabel(to));
  WriteDocument(to, list.get(), o.output);
  progress.Finish();
}

void RunValidate(const ValidateOptions& o) {
  Progress progress;
  nvk::serialization::DataSourceListPtr list = ReadDocument("validate", o.input, o.from, progress);
  std::vector<nvk::db::TDataSet*> datasets = DatasetsOf(*list);
  // Must come before the walks: a detail still tied to its master would follow the master's
  // cursor, which another thread is moving.
  DetachDetails(datasets);
  // Each dataset counted on its own thread: a walk moves only its own cursor.
  std::vector<int64_t> counts(datasets.size()), empties(datasets.size());
  // Call i touches only dataset i and element i of both vectors, which start at zero, so the
  // threads need no lock. The totals are added up after RunEach returns.
  RunEach(datasets.size(), [&](size_t i) {
    nvk::db::TDataSet& data = *datasets[i];
    for (data.First(); !data.Eof(); data.Next()) {
      ++counts[i];
      if (Valueless(data)) ++empties[i];
    }
  });
  // A record without values counts in both totals. Datasets of 3 and 1 records, one of them
  // valueless, give "2 datasets, 4 records (1 of them without values)".
  int64_t records = 0, empty = 0;
  for (size_t i = 0; i < datasets.size(); ++i) {
    records += counts[i];
    empty += empties[i];
  }
  std::string line = InputLabel(o.input) + ": " + std::to_string(datasets.size()) +
                     (datasets.size() == 1 ? " dataset, " : " datasets, ") +
                     std::to_string(records) + (records == 1 ? " record" : " records");
  if (empty > 0) line += " (" + std::to_string(empty) + " of them without values)";
  // The pointers in datasets must not be used from here on; the line was built while they were
  // still good.
  list.reset();
  line += "\n";
  PrintSummary(line);
}

void RunShow(const ShowOptions& o) {
  Progress progress;
  nvk::serialization::DataSourceListPtr list = ReadDocument("show", o.input, o.from, progress);
  // The whole text is rendered before the first byte goes out, so a failure while rendering leaves
  // standard output empty. The list is let go before the text is converted, to keep less in memory
  // at once.
  std::string text = RenderShow(*list, o.format);
  list.reset();
  WriteOutput("-", nvk::rtl::FromUtf8(text));
}

// ---------------------------------------------------------------------------

namespace {

void AddConvert(CLI::App& app, Commands& commands) {
  auto o = std::make_shared<ConvertOptions>();
  CLI::App* cmd =
      app.add_subcommand("convert", "Read a document with one unit and write it with another");
  AddFrom(cmd, o->from);
  AddTo(cmd, o->to, "Unit whose writer writes the result (default: --from)");
  cmd->add_option("-o,--output", o->output, "Output file (default: standard output)");
  cmd->add_option("--from-format", o->from_format,
                  "document, or json: the input is plain nested JSON (as show --format json "
                  "writes it), written as a document")
      ->check(CLI::IsMember({"document", "json"}))
      ->capture_default_str();
  // An option bound to a vector would otherwise go on taking the words after its value, so in
  // "--link a:b:c:d orders.json" it would swallow the FILE. With extra arguments off, each --link
  // takes one value and is repeated for more. The other repeatable options do the same.
  cmd->add_option("--link", o->links,
                  "DETAIL:MASTER:INDEXFIELDS:MASTERFIELDS: with --from-format json, the link of "
                  "a nested dataset (default: found in the data; repeatable)")
      ->allow_extra_args(false);
  AddInput(cmd, o->input);
  commands.push_back({"convert", cmd, [o] { RunConvert(*o); }});
}

void AddValidate(CLI::App& app, Commands& commands) {
  auto o = std::make_shared<ValidateOptions>();
  CLI::App* cmd = app.add_subcommand(
      "validate",
      "Exit 0 when the unit's reader accepts the document; count its datasets and records");
  AddFrom(cmd, o->from);
  AddInput(cmd, o->input);
  commands.push_back({"validate", cmd, [o] { RunValidate(*o); }});
}

void AddShow(CLI::App& app, Commands& commands) {
  auto o = std::make_shared<ShowOptions>();
  CLI::App* cmd = app.add_subcommand(
      "show",
      "Print the datasets as text tables, CSV or plain JSON, details under their master records");
  AddFrom(cmd, o->from);
  cmd->add_option("--format", o->format.format,
                  "table, csv (one dataset), json (nested, as jq reads it) or ndjson (one record "
                  "a line, one dataset)")
      ->check(CLI::IsMember({"table", "csv", "json", "ndjson"}))
      ->capture_default_str();
  cmd->add_option("--dataset", o->format.dataset,
                  "Show only this dataset; a detail shows every one of its records once");
  cmd->add_flag("--typed", o->format.typed,
                "json, ndjson: numbers as JSON numbers where a field's values all are numbers");
  cmd->add_option("--filter", o->format.filters,
                  "DATASET=EXPR: only the records of DATASET that pass the filter expression, "
                  "with their details (repeatable)")
      ->allow_extra_args(false);
  cmd->add_flag("--fold", o->format.fold,
                "--filter compares text with accents and letter case folded (JOSE finds José)");
  cmd->add_option("--max-width", o->format.max_width,
                  "table: columns a value may take before it is cut (0: no cut)")
      ->capture_default_str();
  AddInput(cmd, o->input);
  commands.push_back({"show", cmd, [o] { RunShow(*o); }});
}

void AddExport(CLI::App& app, Commands& commands) {
  auto o = std::make_shared<ExportOptions>();
  // CLI11 fills one vector per option, which loses the order between --query and --table; the
  // closure below restores it.
  auto queries = std::make_shared<std::vector<std::string>>();
  auto tables = std::make_shared<std::vector<std::string>>();
  CLI::App* cmd = app.add_subcommand(
      "export", "Run SQLite queries into linked datasets and write them as one document");
  cmd->add_option("--db", o->database,
                  "Database, read in one read-only snapshot: a SQLite file (PATH or "
                  "sqlite:PATH), firebird:PATH, firebird://HOST[:PORT]/PATH or postgresql://...")
      ->required();
  AddTo(cmd, o->to, "Unit whose writer writes the document");
  cmd->add_option("-o,--output", o->output, "Output file (default: standard output)");
  CLI::Option* query =
      cmd->add_option("--query", *queries,
                      "NAME=SQL: a dataset NAME holding the query's rows (repeatable, in order)")
          ->allow_extra_args(false);
  CLI::Option* table = cmd->add_option("--table", *tables,
                                       "NAME: a dataset holding the rows of table NAME, in the "
                                       "order of its primary key or rowid (repeatable, in order)")
                           ->allow_extra_args(false);
  cmd->add_option("--link", o->links,
                  "DETAIL:MASTER:INDEXFIELDS:MASTERFIELDS: make DETAIL a detail of MASTER "
                  "(field lists \";\"-separated; repeatable)")
      ->allow_extra_args(false);
  cmd->add_option("--links", o->links_auto,
                  "auto: link the --table datasets as their FOREIGN KEY declarations say")
      ->check(CLI::IsMember({"auto"}));
  cmd->add_flag("--strict", o->strict,
                "Fail when a link leaves detail rows out or has master fields that are not unique");
  // The closure keeps pointers to the subcommand and two of its options, which the CLI11 app owns,
  // so it must run while the app lives. It appends to o->sources and is meant to run once: a
  // second run would add every dataset again.
  commands.push_back({"export", cmd, [o, cmd, query, table, queries, tables] {
                        // --query and --table interleave in the order typed.
                        size_t q = 0, t = 0;
                        // parse_order() lists an option once for each value it was given. For
                        // "--query a=... --table t --query b=..." it gives query, table, query,
                        // and the sources become a, t, b.
                        for (const CLI::Option* option : cmd->parse_order()) {
                          if (option == query && q < queries->size())
                            o->sources.push_back({false, (*queries)[q++]});
                          if (option == table && t < tables->size())
                            o->sources.push_back({true, (*tables)[t++]});
                        }
                        // Either option alone is enough, so neither can be marked required, and
                        // the check has to wait until both are merged.
                        if (o->sources.empty()) throw UsageError("--query or --table is required");
                        RunExport(*o);
                      }});
}

void AddImport(CLI::App& app, Commands& commands) {
  auto o = std::make_shared<ImportOptions>();
  CLI::App* cmd = app.add_subcommand(
      "import",
      "Store every dataset of a document as a table with typed columns and the document's "
      "links as foreign keys, in one transaction");
  cmd->add_option("--db", o->database,
                  "Database: a SQLite file (PATH or sqlite:PATH) or firebird:PATH, created when "
                  "missing; firebird://HOST[:PORT]/PATH or postgresql://...")
      ->required();
  AddFrom(cmd, o->from);
  cmd->add_flag("--replace", o->replace, "Replace tables that exist already");
  cmd->add_flag("--text", o->text, "Make every column TEXT");
  cmd->add_option("--pk", o->primary_keys,
                  "DATASET=FIELDS: the primary key of DATASET's table (fields \";\"-separated; "
                  "repeatable)")
      ->allow_extra_args(false);
  AddInput(cmd, o->input);
  commands.push_back({"import", cmd, [o] { RunImport(*o); }});
}

}  // namespace

// CLI11 lists subcommands in the order they were added, so this is also their order in the help.
void AddDataCommands(CLI::App& app, Commands& commands) {
  AddConvert(app, commands);
  AddValidate(app, commands);
  AddShow(app, commands);
  AddExport(app, commands);
  AddImport(app, commands);
}

}  // namespace nvk::tool
