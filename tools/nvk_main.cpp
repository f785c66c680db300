// nvk: moves master/detail data between data-source list documents and
// SQLite databases, and reports telemetry events, from a shell.
//
// Exit codes: 0 success, 1 the work failed ("nvk: <command>: <what>" on
// standard error, nothing on standard output), 2 a usage error.

#include <nvk/tools/cli_io.h>
#include <nvk/tools/commands.h>
#include <nvk/tools/telemetry_commands.h>

#include <CLI/CLI.hpp>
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
  std::string line = "nvk: " + (command.empty() ? "" : command + ": ") + message + "\n";
  std::fputs(line.c_str(), stderr);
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

  nvk::tool::PrepareStandardStreams();
  std::vector<std::string> args = nvk::tool::Utf8Arguments(argc, argv);
  std::vector<char*> arg_pointers;
  for (std::string& a : args) arg_pointers.push_back(a.data());
  std::string command;
  try {
    app.parse(static_cast<int>(arg_pointers.size()), arg_pointers.data());
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      return app.exit(e);  // --help, --version: on standard output
    }
    // The deepest command that was named, as "telemetry event".
    for (CLI::App* at = &app; !at->get_subcommands().empty();) {
      at = at->get_subcommands().back();
      command += (command.empty() ? "" : " ") + at->get_name();
    }
    Fail(command, e.what());
    std::fputs("Run 'nvk --help' for more information.\n", stderr);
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
