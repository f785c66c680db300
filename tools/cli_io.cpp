#include <nvk/tools/cli_io.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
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

std::string ReadAll(std::FILE* f, const std::string& label) {
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    size_t n = std::fread(buffer, 1, sizeof buffer, f);
    bytes.append(buffer, n);
    if (n < sizeof buffer) {
      if (std::ferror(f)) throw ToolError("cannot read " + label + ": " + std::strerror(errno));
      return bytes;
    }
  }
}

}  // namespace

std::string InputLabel(const std::string& path) { return IsStdio(path) ? "standard input" : path; }

nvk::rtl::String ReadInput(const std::string& path) {
  std::string bytes;
  if (IsStdio(path)) {
    BinaryMode(stdin);
    bytes = ReadAll(stdin, InputLabel(path));
  } else {
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) throw ToolError("cannot read " + path + ": " + std::strerror(errno));
    bytes = ReadAll(f.get(), path);
  }
  std::string_view view(bytes);
  if (view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
  return nvk::rtl::FromUtf8(view);
}

void WriteOutput(const std::string& path, std::u16string_view text) {
  std::string bytes = nvk::rtl::ToUtf8(text);
  if (IsStdio(path)) {
    BinaryMode(stdout);
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
        std::fflush(stdout) != 0) {
      throw ToolError(std::string("cannot write standard output: ") + std::strerror(errno));
    }
    return;
  }
  File f(std::fopen(path.c_str(), "wb"));
  if (!f) throw ToolError("cannot write " + path + ": " + std::strerror(errno));
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f.get()) == bytes.size();
  ok = std::fclose(f.release()) == 0 && ok;
  if (!ok) throw ToolError("cannot write " + path + ": " + std::strerror(errno));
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
  if (enabled_) Draw("nvk: " + std::string(text));
}

void Progress::Count(std::string_view label, int64_t done) {
  if (!enabled_ || (done != 1 && done % 4096 != 0)) return;
  Draw("nvk: " + std::string(label) + ": " + std::to_string(done));
}

void Progress::Finish() {
  if (!drawn_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace nvk::tool
