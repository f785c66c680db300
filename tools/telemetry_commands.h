#pragma once
// The tool's "telemetry" commands: usage telemetry from a shell.

#include <nvk/tools/command.h>

namespace nvk::tool {

// Adds "telemetry" and its subcommands to the tool.
void AddTelemetryCommands(CLI::App& app, Commands& commands);

}  // namespace nvk::tool
