#pragma once
// How the tool's commands are put together: each command adds its CLI11
// subcommand and options, and records how to run itself once parsed. main
// runs the one that was named.

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

namespace nvk::tool {

struct Command {
  std::string name;           // as typed: "export", "telemetry event"
  CLI::App* app = nullptr;    // its subcommand
  std::function<void()> run;  // runs it with the options parsed into it
};
using Commands = std::vector<Command>;

// The options that every command reading or writing a document shares.
void AddFrom(CLI::App* app, int& from);
void AddTo(CLI::App* app, int& to, const char* help);
void AddInput(CLI::App* app, std::string& input);
// -q and -v (CommandVerbosity), which every command takes.
void AddVerbosity(CLI::App* app);

}  // namespace nvk::tool
