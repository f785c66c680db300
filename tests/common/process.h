#pragma once
// Runs a program of the build and waits for it, on every system: posix_spawn
// on POSIX, CreateProcessW on Windows (arguments as UTF-8 text, passed as
// wide text, so that non-ASCII arguments arrive whole). Standard input,
// output and error are the files named.

#include <cstdint>
#include <string>
#include <vector>

namespace nvk::test_support {

// A started program: its process id on POSIX, its process handle on
// Windows; -1 when it could not be started.
struct Process {
  intptr_t id = -1;
};

// The exit code that WaitProcess gives for a process ended by KillProcess
// (128 + SIGKILL, as a shell reports it; Windows is given that code).
inline constexpr int kKilledExitCode = 128 + 9;

// Starts program with args, its standard streams the files named. A
// program named without a directory is looked up on the PATH.
Process StartProcess(const std::string& program, const std::vector<std::string>& args,
                     const std::string& stdin_path, const std::string& stdout_path,
                     const std::string& stderr_path);
// Waits for the process to end: its exit code, 128 + the signal that ended
// it (POSIX), or -1 for no process. The process is gone afterwards.
int WaitProcess(Process& process);
// Ends the process at once (SIGKILL, TerminateProcess).
void KillProcess(const Process& process);

// The program's exit code, 128 + the signal that ended it (POSIX), or -1
// when it could not be started.
int RunProcess(const std::string& program, const std::vector<std::string>& args,
               const std::string& stdin_path, const std::string& stdout_path,
               const std::string& stderr_path);

}  // namespace nvk::test_support
