#pragma once
// The help of the nvk tool beyond what CLI11 prints: examples at the end of
// every --help, "did you mean" for a mistyped command or option, `nvk help
// COMMAND`, and the man page and shell completions made from the same texts
// (so they never drift from --help).

#include <nvk/tools/command.h>

#include <string>
#include <vector>

namespace nvk::tool {

// Gives each command's --help (and the tool's) its examples as a footer.
void AddExamples(CLI::App& app, const Commands& commands);

// The name among names closest to typed: at most two edits away (a letter
// added, dropped, changed or two letters swapped), or typed as a prefix of
// exactly one of them; "" when none is close.
std::string Suggest(const std::string& typed, const std::vector<std::string>& names);

// The arguments after the program name, rewritten for CLI11: "help" and
// "help COMMAND..." become "--help" and "COMMAND... --help".
std::vector<std::string> RewriteHelp(std::vector<std::string> args);

// When args name no command of app (the first argument not an option),
// the message for it: "unknown command 'shw' (did you mean 'show'?)"; ""
// otherwise.
std::string UnknownCommand(const CLI::App& app, const std::vector<std::string>& args);

// For a parse that left arguments over in the deepest command named, the
// message for the first: "unknown option '--fromm' (did you mean
// '--from'?)" or "unknown command ..."; "" when nothing was left over.
std::string UnknownArgument(const CLI::App& app);

// The man page nvk(1) in roff.
std::string ManPage(const CLI::App& app, const std::string& version);
// Completion scripts: bash (complete -F) and zsh (#compdef).
std::string BashCompletion(const CLI::App& app);
std::string ZshCompletion(const CLI::App& app);

}  // namespace nvk::tool
