// nvk: moves master/detail data between data-source list documents and
// SQLite databases, and reports telemetry events, from a shell.
//
// Exit codes: 0 success, 1 the work failed ("nvk: <command>: <what>" on
// standard error, nothing on standard output), 2 a usage error.

#include <nvk/tools/cli_io.h>
#include <nvk/tools/commands.h>
#include <nvk/tools/help.h>
#include <nvk/tools/telemetry_commands.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#ifndef NVK_VERSION
#error "NVK_VERSION comes from the build (the project version)"
#endif

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void Fail(const std::string& command, const std::string& message) {
  nvk::tool::PrintMessage(command, message);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Moves master/detail data between data-source list documents and SQLite databases.\n"
      "Units: 1 = nvkSerializer (uLkJSON form), 2..6 = nvkSerializer2..6 (SuperObject form).",
      "nvk"};
  app.set_version_flag("--version", std::string("nvk ") + NVK_VERSION);
  app.require_subcommand(1);
  nvk::tool::Commands commands;
  nvk::tool::AddDataCommands(app, commands);
  nvk::tool::AddTelemetryCommands(app, commands);
  nvk::tool::AddExamples(app, commands);
  for (const nvk::tool::Command& c : commands) nvk::tool::AddVerbosity(c.app);

  nvk::tool::PrepareStandardStreams();
  std::vector<std::string> all = nvk::tool::Utf8Arguments(argc, argv);
  std::vector<std::string> args =
      nvk::tool::RewriteHelp({all.begin() + (all.empty() ? 0 : 1), all.end()});
  // The man page and the completion scripts, made by the build from the
  // same texts as --help.
  if ((args.size() == 2 || args.size() == 3) && args[0] == "--generate") {
    const std::string& what = args[1];
    const std::string text = what == "man"    ? nvk::tool::ManPage(app, NVK_VERSION)
                             : what == "bash" ? nvk::tool::BashCompletion(app)
                             : what == "zsh"  ? nvk::tool::ZshCompletion(app)
                                              : std::string();
    if (text.empty()) {
      Fail("", "--generate takes man, bash or zsh");
      return kExitUsage;
    }
    try {
      nvk::tool::WriteOutputBytes(args.size() == 3 ? args[2] : "-", text);
    } catch (const std::exception& e) {
      Fail("", e.what());
      return kExitFailure;
    }
    return 0;
  }
  if (const std::string unknown = nvk::tool::UnknownCommand(app, args); !unknown.empty()) {
    Fail("", unknown);
    std::fputs("Run 'nvk --help' for more information.\n", stderr);
    return kExitUsage;
  }

  std::string command;
  try {
    std::reverse(args.begin(), args.end());  // CLI11 takes them last first
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      return app.exit(e);  // --help, --version: on standard output
    }
    // The deepest command that was named, as "telemetry event".
    for (CLI::App* at = &app; !at->get_subcommands().empty();) {
      at = at->get_subcommands().back();
      command += (command.empty() ? "" : " ") + at->get_name();
    }
    const std::string unknown =
        dynamic_cast<const CLI::ExtrasError*>(&e) ? nvk::tool::UnknownArgument(app) : "";
    Fail(command, unknown.empty() ? e.what() : unknown);
    std::fputs(
        ("Run 'nvk " + (command.empty() ? "" : command + " ") + "--help' for more information.\n")
            .c_str(),
        stderr);
    return kExitUsage;
  }

  try {
    for (const nvk::tool::Command& c : commands) {
      if (c.app->parsed()) {
        command = c.name;
        c.run();
        break;
      }
    }
  } catch (const nvk::tool::UsageError& e) {
    Fail(command, e.what());
    std::fputs("Run 'nvk --help' for more information.\n", stderr);
    return kExitUsage;
  } catch (const std::bad_alloc&) {
    Fail(command, "out of memory");
    return kExitFailure;
  } catch (const std::exception& e) {
    Fail(command, e.what());
    return kExitFailure;
  }
  return 0;
}
