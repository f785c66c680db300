/*
 * Runs child processes with their three standard streams bound to files, in one Win32 and one
 * POSIX variant chosen at compile time. StartProcess leaves a process handle or pid in the
 * Process, or -1 on failure. WaitProcess uses that id up and resets it to -1, so a second wait
 * returns -1 at once. KillProcess leaves the id in place, so a wait must still follow to close the
 * handle or reap the child.
 */
#include "common/process.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace nvk::test_support {

#ifdef _WIN32

namespace {

// The first conversion call only measures the length. Empty text returns early because
// MultiByteToWideChar treats a zero length as an error.
std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// One argument quoted as CommandLineToArgvW reads it back.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  // An empty argument must be quoted too, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  // Backslashes are special only before a quotation mark, so each run is counted first: `a b\`
  // becomes `"a b\\"`, and `say "hi"` becomes `"say \"hi\""`.
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') ++i, ++backslashes;
    if (i == arg.size()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += arg[i];
  }
  line += L'"';
}

// The TRUE in the security attributes makes the handle inheritable; without it the child could not
// use the stream.
HANDLE OpenInherited(const std::string& path, bool write) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(Wide(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, write ? CREATE_ALWAYS : OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

Process StartProcess(const std::string& program, const std::vector<std::string>& args,
                     const std::string& stdin_path, const std::string& stdout_path,
                     const std::string& stderr_path) {
  std::wstring line;
  AppendQuoted(line, Wide(program));
  for (const std::string& a : args) AppendQuoted(line, Wide(a));
  HANDLE in = OpenInherited(stdin_path, false);
  HANDLE out = OpenInherited(stdout_path, true);
  HANDLE err = OpenInherited(stderr_path, true);
  Process started;
  if (in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, hence the mutable buffer.
    if (CreateProcessW(Wide(program).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       nullptr, &si, &pi)) {
      CloseHandle(pi.hThread);
      started.id = reinterpret_cast<intptr_t>(pi.hProcess);
    }
  }
  // The child has its own inherited copies, so the parent's are closed whether or not the start
  // succeeded.
  for (HANDLE h : {in, out, err})
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return started;
}

int WaitProcess(Process& process) {
  if (process.id == -1) return -1;
  HANDLE h = reinterpret_cast<HANDLE>(process.id);
  WaitForSingleObject(h, INFINITE);
  DWORD exit_code = 0;
  int code = GetExitCodeProcess(h, &exit_code) ? static_cast<int>(exit_code) : -1;
  CloseHandle(h);
  process.id = -1;
  return code;
}

void KillProcess(const Process& process) {
  if (process.id != -1) TerminateProcess(reinterpret_cast<HANDLE>(process.id), kKilledExitCode);
}

#else

Process StartProcess(const std::string& program, const std::vector<std::string>& args,
                     const std::string& stdin_path, const std::string& stdout_path,
                     const std::string& stderr_path) {
  // argv needs mutable strings; its pointers lead into these copies, which must stay unchanged
  // until the spawn returns.
  std::vector<std::string> copy = args;
  std::string tool = program;
  std::vector<char*> argv;
  argv.push_back(tool.data());
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = 0;
  // The result is an error number, and pid is meaningful only when it is 0.
  int rc = posix_spawnp(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Process started;
  if (rc == 0) started.id = pid;
  return started;
}

int WaitProcess(Process& process) {
  if (process.id == -1) return -1;
  int status = 0;
  pid_t pid = static_cast<pid_t>(process.id);
  // Cleared before the wait, since a reaped pid can be reused by an unrelated process.
  process.id = -1;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A child ended by SIGKILL (9) gives 137, equal to kKilledExitCode.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void KillProcess(const Process& process) {
  // The check is vital: kill with pid -1 would signal every process the user may signal.
  if (process.id != -1) ::kill(static_cast<pid_t>(process.id), SIGKILL);
}

#endif

int RunProcess(const std::string& program, const std::vector<std::string>& args,
               const std::string& stdin_path, const std::string& stdout_path,
               const std::string& stderr_path) {
  // A failed start needs no check here, as WaitProcess turns id -1 into -1.
  Process p = StartProcess(program, args, stdin_path, stdout_path, stderr_path);
  return WaitProcess(p);
}

}  // namespace nvk::test_support
