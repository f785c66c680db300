#pragma once
// Runs a program of the build and waits for it, on every system: posix_spawn
// on POSIX, CreateProcessW on Windows (arguments as UTF-8 text, passed as
// wide text, so that non-ASCII arguments arrive whole). Standard input,
// output and error are the files named.

#include <string>
#include <vector>

namespace nvk::testing {

// The program's exit code, 128 + the signal that ended it (POSIX), or -1
// when it could not be started.
int RunProcess(const std::string& program, const std::vector<std::string>& args,
               const std::string& stdin_path, const std::string& stdout_path,
               const std::string& stderr_path);

}  // namespace nvk::testing
