#include <nvk/tools/cli_io.h>
#include <nvk/tools/encoding.h>
#include <nvk/tools/text_rules.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

namespace nvk::tool {

namespace {

bool IsStdio(const std::string& path) { return path.empty() || path == "-"; }

bool StderrIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) == 1;
#endif
}

// Documents pass byte for byte: no line-break translation on the standard
// streams (which only Windows does).
void BinaryMode(std::FILE* f) {
#ifdef _WIN32
  _setmode(_fileno(f), _O_BINARY);
#else
  (void)f;
#endif
}

struct FileCloser {
  void operator()(std::FILE* f) const noexcept {
    if (f != nullptr) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Inputs from this size on show a bar while they are read.
constexpr std::uintmax_t kLargeInput = std::uintmax_t{4} << 20;

std::string ReadAll(std::FILE* f, const std::string& label,
                    const std::function<void(size_t)>& read = {}) {
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    size_t n = std::fread(buffer, 1, sizeof buffer, f);
    bytes.append(buffer, n);
    if (read) read(bytes.size());
    if (n < sizeof buffer) {
      if (std::ferror(f)) throw ToolError("cannot read " + label + ": " + std::strerror(errno));
      return bytes;
    }
  }
}

}  // namespace

std::string InputLabel(const std::string& path) { return IsStdio(path) ? "standard input" : path; }

std::string ReadInputBytes(const std::string& path) {
  if (IsStdio(path)) {
    BinaryMode(stdin);
    return ReadAll(stdin, InputLabel(path));
  }
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) throw ToolError("cannot read " + path + ": " + std::strerror(errno));
  // A large file shows how much of it is read, out of its size.
  std::error_code error;
  const std::uintmax_t size =
      std::filesystem::is_regular_file(path, error) ? std::filesystem::file_size(path, error) : 0;
  if (!error && size >= kLargeInput) {
    Progress progress;
    return ReadAll(f.get(), path, [&](size_t done) {
      progress.Bar("reading " + path, static_cast<int64_t>(done), static_cast<int64_t>(size),
                   "bytes");
    });
  }
  return ReadAll(f.get(), path);
}

nvk::rtl::String ReadInput(const std::string& path) {
  const std::string bytes = ReadInputBytes(path);
  const std::string& encoding = Encodings().input;
  PrintStep("read " + InputLabel(path) + ": " + std::to_string(bytes.size()) + " bytes" +
            (encoding.empty() ? "" : " of " + encoding));
  return DecodeText(bytes, encoding, InputLabel(path));
}

namespace {

void WriteStandardOutput(const std::string& bytes) {
  BinaryMode(stdout);
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
      std::fflush(stdout) != 0) {
    throw ToolError(std::string("cannot write standard output: ") + std::strerror(errno));
  }
}

#ifdef _WIN32

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  const std::string temporary = path + ".nvk-new";
  File f(std::fopen(temporary.c_str(), "wb"));
  if (!f) throw ToolError("cannot write " + path + ": " + std::strerror(errno));
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f.get()) == bytes.size();
  ok = std::fclose(f.release()) == 0 && ok;
  std::error_code error;
  if (ok) std::filesystem::rename(temporary, path, error);
  if (!ok || error) {
    const std::string reason = ok ? error.message() : std::strerror(errno);
    std::remove(temporary.c_str());
    throw ToolError("cannot write " + path + ": " + reason);
  }
}

#else

// The mode a file made at path gets: that of the file it replaces, or the
// usual one for a new file.
mode_t ModeFor(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  // A file-size limit ends the process with SIGXFSZ unless the signal is
  // ignored; ignored, the write fails with EFBIG and the file is removed.
  std::signal(SIGXFSZ, SIG_IGN);
  const std::filesystem::path target(path);
  const std::filesystem::path dir = target.parent_path();
  std::string temporary = (dir / ("." + target.filename().string() + ".nvk-XXXXXX")).string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) throw ToolError("cannot write " + path + ": " + std::strerror(errno));
  int error = 0;
  if (::fchmod(fd, ModeFor(path)) != 0) error = errno;
  for (size_t done = 0; error == 0 && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno != EINTR) error = errno;
    if (n > 0) done += static_cast<size_t>(n);
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    throw ToolError("cannot write " + path + ": " + std::strerror(error));
  }
}

#endif

}  // namespace

void WriteOutput(const std::string& path, std::u16string_view text) {
  WriteOutputBytes(path, nvk::rtl::ToUtf8(text));
}

void WriteOutputBytes(const std::string& path, const std::string& bytes) {
  if (IsStdio(path)) {
    WriteStandardOutput(bytes);
  } else {
    WriteWholeFile(path, bytes);
  }
  PrintStep("wrote " + (IsStdio(path) ? std::string("standard output") : path) + ": " +
            std::to_string(bytes.size()) + " bytes");
}

Verbosity& CommandVerbosity() {
  static Verbosity verbosity = Verbosity::Normal;
  return verbosity;
}

void PrintStep(std::string_view text) {
  if (CommandVerbosity() == Verbosity::Verbose) PrintMessage("", text);
}

void PrintSummary(const std::string& line) {
  if (CommandVerbosity() != Verbosity::Quiet) WriteStandardOutput(line);
}

void PrintMessage(const std::string& command, std::string_view text) {
  const std::string line =
      "nvk: " + (command.empty() ? "" : command + ": ") + EscapeControlsUtf8(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// ---------------------------------------------------------------------------

Progress::Progress() : enabled_(StderrIsTerminal()) {}

Progress::~Progress() { Finish(); }

void Progress::Draw(const std::string& line) {
  // Carriage return, the line, then erase to the end of the terminal line.
  std::string out = "\r" + line + "\x1b[K";
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
  drawn_ = true;
}

void Progress::Phase(std::string_view text) {
  if (enabled_) Draw("nvk: " + EscapeControlsUtf8(text));
}

void Progress::Count(std::string_view label, int64_t done) {
  if (!enabled_ || (done != 1 && done % 4096 != 0)) return;
  Draw("nvk: " + EscapeControlsUtf8(label) + ": " + std::to_string(done));
}

namespace {

std::string Amount(int64_t n, std::string_view unit) {
  if (unit != "bytes") return std::to_string(n) + " " + std::string(unit);
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(n) / (1 << 20));
  return text;
}

}  // namespace

void Progress::Bar(std::string_view label, int64_t done, int64_t total, std::string_view unit) {
  if (!enabled_ || total <= 0) return;
  const int percent = static_cast<int>(std::min<int64_t>(done, total) * 100 / total);
  if (percent == percent_) return;
  percent_ = percent;
  constexpr int kBarWidth = 20;
  const int filled = percent * kBarWidth / 100;
  Draw("nvk: " + std::string(label) + " [" + std::string(static_cast<size_t>(filled), '#') +
       std::string(static_cast<size_t>(kBarWidth - filled), '.') + "] " + Amount(done, unit) +
       " of " + Amount(total, unit) + " (" + std::to_string(percent) + "%)");
}

void Progress::Finish() {
  percent_ = -1;
  if (!drawn_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace nvk::tool
