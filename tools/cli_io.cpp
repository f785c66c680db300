#include <nvk/tools/cli_io.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace nvk::tool {

namespace {

bool is_stdio(const std::string& path) { return path.empty() || path == "-"; }

bool stderr_is_terminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) == 1;
#endif
}

// Documents pass byte for byte: no line-break translation on the standard
// streams (which only Windows does).
void binary_mode(std::FILE* f) {
#ifdef _WIN32
  _setmode(_fileno(f), _O_BINARY);
#else
  (void)f;
#endif
}

// Opens a file by its UTF-8 name: through the wide C runtime on Windows,
// where a narrow name would pass through the ANSI code page.
std::FILE* OpenFile(const std::string& path, const char* mode) {
#ifdef _WIN32
  nvk::rtl::String wide_path = nvk::rtl::FromUtf8(path);
  nvk::rtl::String wide_mode = nvk::rtl::FromUtf8(mode);
  return _wfopen(reinterpret_cast<const wchar_t*>(wide_path.c_str()),
                 reinterpret_cast<const wchar_t*>(wide_mode.c_str()));
#else
  return std::fopen(path.c_str(), mode);
#endif
}

struct FileCloser {
  void operator()(std::FILE* f) const noexcept {
    if (f != nullptr) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string read_all(std::FILE* f, const std::string& label) {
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

std::string input_label(const std::string& path) {
  return is_stdio(path) ? "standard input" : path;
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  std::vector<std::string> args;
#ifdef _WIN32
  int count = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i)
      args.push_back(nvk::rtl::ToUtf8(reinterpret_cast<const char16_t*>(wide[i])));
    LocalFree(wide);
    return args;
  }
#endif
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

void PrepareStandardStreams() {
  binary_mode(stdin);
  binary_mode(stdout);
  binary_mode(stderr);
#ifdef _WIN32
  SetConsoleOutputCP(CP_UTF8);
#endif
}

nvk::rtl::String read_input(const std::string& path) {
  std::string bytes;
  if (is_stdio(path)) {
    binary_mode(stdin);
    bytes = read_all(stdin, input_label(path));
  } else {
    File f(OpenFile(path, "rb"));
    if (!f) throw ToolError("cannot read " + path + ": " + std::strerror(errno));
    bytes = read_all(f.get(), path);
  }
  std::string_view view(bytes);
  if (view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
  return nvk::rtl::FromUtf8(view);
}

void write_output(const std::string& path, std::u16string_view text) {
  std::string bytes = nvk::rtl::ToUtf8(text);
  if (is_stdio(path)) {
    binary_mode(stdout);
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
        std::fflush(stdout) != 0) {
      throw ToolError(std::string("cannot write standard output: ") + std::strerror(errno));
    }
    return;
  }
  File f(OpenFile(path, "wb"));
  if (!f) throw ToolError("cannot write " + path + ": " + std::strerror(errno));
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f.get()) == bytes.size();
  ok = std::fclose(f.release()) == 0 && ok;
  if (!ok) throw ToolError("cannot write " + path + ": " + std::strerror(errno));
}

// ---------------------------------------------------------------------------

Progress::Progress() : enabled_(stderr_is_terminal()) {}

Progress::~Progress() { finish(); }

void Progress::draw(const std::string& line) {
  // Carriage return, the line, then erase to the end of the terminal line.
  std::string out = "\r" + line + "\x1b[K";
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
  drawn_ = true;
}

void Progress::phase(std::string_view text) {
  if (enabled_) draw("nvk: " + std::string(text));
}

void Progress::count(std::string_view label, int64_t done) {
  if (!enabled_ || (done != 1 && done % 4096 != 0)) return;
  draw("nvk: " + std::string(label) + ": " + std::to_string(done));
}

void Progress::finish() {
  if (!drawn_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace nvk::tool
