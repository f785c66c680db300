/*
 * Carries whole documents between files or the standard streams and memory, and prints messages
 * and progress to standard error. ReadInput returns InputBytes that hold either a file mapping or
 * a buffer; with another encoding, the bytes are swapped for their UTF-8 text. Output gathers
 * writes in a buffer and, for a file, sends them to a temporary beside the target. Commit, called
 * last, puts that temporary in the target's place; an Output destroyed before it removes the
 * temporary. Step and summary lines follow one verbosity shared by the process, while Progress
 * draws only when standard error is a terminal.
 */
#include <nvk/tools/cli_io.h>
#include <nvk/tools/encoding.h>
#include <nvk/tools/text_rules.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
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
#include <utility>
#include <vector>

namespace nvk::tool {

namespace {

#ifdef _WIN32
// A UTF-8 path as the wide C runtime takes it: a narrow name would pass
// through the ANSI code page.
std::wstring WidePath(const std::string& path) {
  const nvk::rtl::String wide = nvk::rtl::FromUtf8(path);
  return std::wstring(wide.begin(), wide.end());
}
#endif

bool IsStdio(const std::string& path) { return path.empty() || path == "-"; }

// Standard error is what counts, as the progress lines go there: redirecting the results alone
// leaves the bar on.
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

// Reads what is left of fd into bytes, after what bytes holds; with a
// total, a bar on the terminal shows how much of it is read.
void ReadRest(int fd, std::string& bytes, const std::string& label, int64_t total = 0) {
  // used counts the bytes that hold data; the string itself is kept longer, as room for the next
  // read.
  size_t used = bytes.size();
  std::unique_ptr<Progress> progress;
  if (total > 0) progress = std::make_unique<Progress>();
  for (;;) {
    // At least 64 KiB stay free for each read. An empty string starts at 128 KiB (131072); after
    // 70000 bytes only 61072 are free, so it doubles to 262144.
    if (bytes.size() - used < (size_t{1} << 16))
      bytes.resize(std::max<size_t>(bytes.size() * 2, size_t{1} << 17));
#ifdef _WIN32
    const int n = ::_read(fd, bytes.data() + used, static_cast<unsigned>(bytes.size() - used));
#else
    const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
#endif
    // A signal that interrupts the read before any data arrives is no error; the same read is
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ToolError("cannot read " + label + ": " + std::strerror(errno));
    if (n == 0) break;
    used += static_cast<size_t>(n);
    if (progress) progress->Bar("reading " + label, static_cast<int64_t>(used), total, "bytes");
  }
  // Cuts off the unused room, which would otherwise pass for zero bytes at the end of the
  // document.
  bytes.resize(used);
  if (progress) progress->Finish();
}

// Inputs from this size on show a bar while they are read (on a terminal).
constexpr int64_t kLargeInput = int64_t{4} << 20;

// Closes the descriptor on each way out of ReadInput, exceptions included. A mapping made from it
// stays valid after the close.
struct FdCloser {
  int fd;
  ~FdCloser() {
#ifdef _WIN32
    ::_close(fd);
#else
    ::close(fd);
#endif
  }
};

}  // namespace

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  std::vector<std::string> args;
#ifdef _WIN32
  int count = 0;
  // On Windows argv has passed through the ANSI code page and may have lost characters, so the
  // wide command line is split again. If that fails, argv is used as it is.
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i)
      args.push_back(nvk::rtl::ToUtf8(reinterpret_cast<const char16_t*>(wide[i])));
    // CommandLineToArgvW allocates the array and its strings as one block, which the caller frees
    // with LocalFree.
    LocalFree(wide);
    return args;
  }
#endif
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

void PrepareStandardStreams() {
  BinaryMode(stdin);
  BinaryMode(stdout);
  BinaryMode(stderr);
#ifdef _WIN32
  SetConsoleOutputCP(CP_UTF8);
#endif
}

std::string InputLabel(const std::string& path) { return IsStdio(path) ? "standard input" : path; }

InputBytes::~InputBytes() { Release(); }

InputBytes::InputBytes(InputBytes&& other) noexcept
    : bytes_(std::move(other.bytes_)), mapped_(other.mapped_), mapped_size_(other.mapped_size_) {
  // The mapping now has one owner; left in other, it would be unmapped twice.
  other.mapped_ = nullptr;
  other.mapped_size_ = 0;
}

InputBytes& InputBytes::operator=(InputBytes&& other) noexcept {
  // Assigning an object to itself must skip Release, which would unmap the bytes it is meant to
  // keep.
  if (this != &other) {
    Release();
    bytes_ = std::move(other.bytes_);
    mapped_ = std::exchange(other.mapped_, nullptr);
    mapped_size_ = std::exchange(other.mapped_size_, 0);
  }
  return *this;
}

// Drops the mapping only and leaves bytes_ alone. The cleared pointer makes a second call
// harmless, and makes Text fall back to bytes_.
void InputBytes::Release() noexcept {
#ifndef _WIN32
  if (mapped_ != nullptr) ::munmap(mapped_, mapped_size_);
#endif
  mapped_ = nullptr;
  mapped_size_ = 0;
}

// The view points into this object's storage, so it must not outlive the object or a change to it.
// A leading UTF-8 byte order mark is left out, so offsets here are 3 lower than in ReadInput's
// error messages when there is one.
std::string_view InputBytes::Text() const {
  std::string_view view = mapped_ != nullptr
                              ? std::string_view(static_cast<const char*>(mapped_), mapped_size_)
                              : std::string_view(bytes_);
  if (view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
  return view;
}

InputBytes ReadInput(const std::string& path) {
  InputBytes input;
  const std::string label = InputLabel(path);
  if (IsStdio(path)) {
    BinaryMode(stdin);
    ReadRest(0, input.bytes_, label);
  } else {
#ifdef _WIN32
    const int fd = ::_wopen(WidePath(path).c_str(), _O_RDONLY | _O_BINARY);
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
    if (fd < 0) throw ToolError("cannot read " + path + ": " + std::strerror(errno));
    const FdCloser closer{fd};
#ifndef _WIN32
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw ToolError("cannot read " + path + ": " + std::strerror(errno));
    if (S_ISREG(st.st_mode) && st.st_size >= kLargeInput && StderrIsTerminal()) {
      // On a terminal a large file is read with a bar, into a buffer of its size.
      input.bytes_.reserve(static_cast<size_t>(st.st_size) + 1);
      ReadRest(fd, input.bytes_, path, st.st_size);
    } else if (S_ISREG(st.st_mode) && st.st_size > 0) {
      const auto size = static_cast<size_t>(st.st_size);
      void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (map != MAP_FAILED) {
        ::madvise(map, size, MADV_SEQUENTIAL);
        ::madvise(map, size, MADV_WILLNEED);
        // From here the destructor unmaps the file, also when a check below throws.
        input.mapped_ = map;
        input.mapped_size_ = size;
      } else {
        // A file that cannot be mapped is read into a buffer of its size.
        input.bytes_.reserve(size + 1);
        ReadRest(fd, input.bytes_, path);
      }
    } else {
      // Pipes and devices have no useful size, a mapping of zero bytes fails, and some special
      // files report size 0 yet have content: all are read until their end.
      ReadRest(fd, input.bytes_, path);
    }
#else
    ReadRest(fd, input.bytes_, path);
#endif
  }
  const std::string_view all =
      input.mapped_ != nullptr
          ? std::string_view(static_cast<const char*>(input.mapped_), input.mapped_size_)
          : std::string_view(input.bytes_);
  PrintStep("read " + label + ": " + std::to_string(all.size()) + " bytes" +
            (Encodings().input.empty() ? "" : " of " + Encodings().input));
  // The checks see all the bytes, a byte order mark included.
  if (!IsUtf8Input(all, Encodings().input)) {
    // Another encoding: its text, in UTF-8, takes the place of the bytes.
    std::string utf8 = nvk::rtl::ToUtf8(DecodeText(all, Encodings().input, label));
    // all may view the mapping or bytes_, so decoding into a separate string comes first; after
    // this line all must not be used.
    input.Release();
    input.bytes_ = std::move(utf8);
    return input;
  }
  // The generalized check lets surrogates in their three-byte form through, such as ED A0 80.
  // Offsets count from 0: "ab" followed by FF is reported at byte 2.
  if (const size_t bad = FindInvalidUtf8(all, true); bad != std::string::npos) {
    throw ToolError(label + ": invalid UTF-8 at byte " + std::to_string(bad) +
                    " (the input must be UTF-8, or name its encoding with --encoding)");
  }
  return input;
}

// ---------------------------------------------------------------------------

namespace {

constexpr size_t kBuffer = size_t{1} << 20;

#ifndef _WIN32
// The mode a file made at path gets: that of the file it replaces, or the
// usual one for a new file.
mode_t ModeFor(const std::string& path) {
  // Needed because mkstemp makes its file readable and writable by the owner alone.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
  // The mask can only be read by setting it, so it is put back at once. With a mask of 022 a new
  // file gets 0666 & ~022 = 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}
#endif

}  // namespace

Output::Output(const std::string& path) : path_(IsStdio(path) ? "standard output" : path) {
  buffer_.reserve(kBuffer);
  if (IsStdio(path)) {
    BinaryMode(stdout);
    // Later writes go straight to the descriptor; text still held by stdio must leave first to
    // keep its place.
    std::fflush(stdout);
    // For standard output temporary_ stays empty, which tells Commit, Fail and the destructor that
    // there is no file to rename or remove.
    fd_ = 1;
    return;
  }
#ifdef _WIN32
  temporary_ = path + ".nvk-new";
  fd_ = ::_wopen(WidePath(temporary_).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0666);
  if (fd_ < 0) {
    temporary_.clear();
    throw ToolError("cannot write " + path_ + ": " + std::strerror(errno));
  }
#else
  // A file-size limit ends the process with SIGXFSZ unless the signal is
  // ignored; ignored, the write fails with EFBIG and the file is removed.
  std::signal(SIGXFSZ, SIG_IGN);
  const std::filesystem::path target(path);
  const std::filesystem::path dir = target.parent_path();
  // The temporary sits in the target's own directory, so the rename stays within one file system:
  // out/a.json is written as out/.a.json.nvk-XXXXXX, with the X's filled in by mkstemp.
  std::string temporary = (dir / ("." + target.filename().string() + ".nvk-XXXXXX")).string();
  fd_ = ::mkstemp(temporary.data());
  if (fd_ < 0) throw ToolError("cannot write " + path_ + ": " + std::strerror(errno));
  temporary_ = std::move(temporary);
  // A destructor does not run when its constructor throws, so Fail has to remove the temporary
  // itself.
  if (::fchmod(fd_, ModeFor(path)) != 0) Fail(errno);
#endif
}

Output::~Output() {
  if (committed_ || temporary_.empty()) return;
#ifdef _WIN32
  if (fd_ >= 0) ::_close(fd_);
  std::remove(temporary_.c_str());
#else
  if (fd_ >= 0) ::close(fd_);
  ::unlink(temporary_.c_str());
#endif
}

// Takes the error as a value, since closing and removing may change errno. Clearing temporary_ and
// fd_ keeps the destructor from cleaning up again and makes a later Flush throw.
void Output::Fail(int error) {
  if (!temporary_.empty()) {
#ifdef _WIN32
    ::_close(fd_);
    std::remove(temporary_.c_str());
#else
    ::close(fd_);
    ::unlink(temporary_.c_str());
#endif
    temporary_.clear();
  }
  fd_ = -1;
  throw ToolError("cannot write " + path_ + ": " + std::strerror(error));
}

void Output::Write(std::string_view bytes) {
  // Held bytes go out before new ones that would not fit, so order is kept: with 1000000 held,
  // 100000 more pass the limit of 1048576 and cause a flush first.
  if (buffer_.size() + bytes.size() > kBuffer) Flush();
  if (bytes.size() >= kBuffer) {
    buffer_.assign(bytes);
    Flush();
    return;
  }
  buffer_.append(bytes);
}

void Output::Flush() {
  if (fd_ < 0) throw ToolError("cannot write " + path_ + ": the output was closed");
  for (size_t done = 0; done < buffer_.size();) {
#ifdef _WIN32
    const int n =
        ::_write(fd_, buffer_.data() + done, static_cast<unsigned>(buffer_.size() - done));
#else
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
#endif
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(errno);
    // A write may take only part of the bytes; the loop goes on from where it stopped.
    done += static_cast<size_t>(n);
  }
  buffer_.clear();
}

// A file can be committed once: its descriptor is closed here, so another Commit throws in Flush.
void Output::Commit() {
  Flush();
  if (temporary_.empty()) {
    committed_ = true;
    return;
  }
#ifdef _WIN32
  int error = ::_close(fd_) != 0 ? errno : 0;
  fd_ = -1;
  if (error != 0) Fail(error);
  std::error_code renamed;
  std::filesystem::rename(temporary_, path_, renamed);
  if (renamed) {
    std::remove(temporary_.c_str());
    temporary_.clear();
    throw ToolError("cannot write " + path_ + ": " + renamed.message());
  }
#else
  // The data reaches the disk before the rename, so that a crash does not leave the target's name
  // on a file with missing content.
  if (::fsync(fd_) != 0) Fail(errno);
  const int fd = std::exchange(fd_, -1);
  // A failed close skips the rename, and the old target stays as it was.
  if (::close(fd) != 0 || ::rename(temporary_.c_str(), path_.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary_.c_str());
    temporary_.clear();
    throw ToolError("cannot write " + path_ + ": " + std::strerror(error));
  }
#endif
  committed_ = true;
}

void WriteOutput(const std::string& path, std::u16string_view text) {
  Output out(path);
  // If this throws, Commit is not reached and an existing file at path keeps its content.
  out.Write(nvk::rtl::ToUtf8(text));
  out.Commit();
}

void WriteOutputBytes(const std::string& path, const std::string& bytes) {
  Output out(path);
  out.Write(bytes);
  out.Commit();
  PrintWrote(path, bytes.size());
}

void PrintWrote(const std::string& path, size_t bytes) {
  PrintStep("wrote " + (IsStdio(path) ? std::string("standard output") : path) + ": " +
            std::to_string(bytes) + " bytes");
}

Verbosity& CommandVerbosity() {
  static Verbosity verbosity = Verbosity::Normal;
  return verbosity;
}

void PrintStep(std::string_view text) {
  if (CommandVerbosity() == Verbosity::Verbose) PrintMessage("", text);
}

void PrintSummary(const std::string& line) {
  if (CommandVerbosity() == Verbosity::Quiet) return;
  Output out("-");
  // Summaries go to standard output, unlike steps and messages, and a failed write throws
  // ToolError.
  out.Write(line);
  out.Commit();
}

void PrintMessage(const std::string& command, std::string_view text) {
  // Escaping turns line breaks within text into visible \n, so each message takes a single line.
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
  // Draws at 1 and at multiples of 4096, so that a fast loop may call this for each item.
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
  // done is capped at total, so a file that grows while it is read stays at 100%.
  const int percent = static_cast<int>(std::min<int64_t>(done, total) * 100 / total);
  // Redraws only when the whole percentage changes, however often it is called.
  if (percent == percent_) return;
  percent_ = percent;
  constexpr int kBarWidth = 20;
  // 3 MiB of 8 MiB gives 37%, and 37 * 20 / 100 = 7 marks followed by 13 dots.
  const int filled = percent * kBarWidth / 100;
  Draw("nvk: " + std::string(label) + " [" + std::string(static_cast<size_t>(filled), '#') +
       std::string(static_cast<size_t>(kBarWidth - filled), '.') + "] " + Amount(done, unit) +
       " of " + Amount(total, unit) + " (" + std::to_string(percent) + "%)");
}

// May be called repeatedly. Resetting percent_ lets a next bar draw even at the same percentage.
// The destructor calls this too, so a read that throws clears its bar before the error is caught
// and printed.
void Progress::Finish() {
  percent_ = -1;
  if (!drawn_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace nvk::tool
