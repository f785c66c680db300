#pragma once
// The edges of the nvk tool: reading a document, writing one, the tool's
// own failure kinds, and progress lines on a terminal.

#include <nvk/rtl/string.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nvk::tool {

// A failure of the work (exit code 1). The message is UTF-8 and already says
// what and where; main prefixes "nvk: ".
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A usage error found after parsing (exit code 2), such as a --link naming
// a query that was not given.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The name by which messages refer to an input path: "standard input" for
// "" and "-", the path otherwise.
std::string InputLabel(const std::string& path);

// The bytes of an input, read whole: a regular file is mapped (or read into
// a buffer of its size), anything else (standard input, a pipe) is read into
// a buffer that grows as it fills. Text() is the bytes after a leading byte
// order mark, valid while the object lives.
class InputBytes {
 public:
  InputBytes() = default;
  ~InputBytes();
  InputBytes(InputBytes&& other) noexcept;
  InputBytes& operator=(InputBytes&& other) noexcept;
  InputBytes(const InputBytes&) = delete;
  InputBytes& operator=(const InputBytes&) = delete;

  std::string_view Text() const;

 private:
  friend InputBytes ReadInput(const std::string& path);
  void Release() noexcept;

  std::string bytes_;       // what was read, when nothing was mapped
  void* mapped_ = nullptr;  // the mapping of a regular file
  size_t mapped_size_ = 0;
};

// The program's arguments as UTF-8 text. On Windows they are taken from the
// wide command line, so that non-ASCII arguments (paths such as
// "usuário") survive whatever the ANSI code page; elsewhere argv as given.
std::vector<std::string> Utf8Arguments(int argc, char** argv);
// Standard streams pass bytes unchanged (no line-break translation on
// Windows) and a Windows console shows the UTF-8 output as UTF-8.
void PrepareStandardStreams();

// Reads the whole input: the file at path, or standard input for "" and "-".
// Text() is UTF-8: the bytes themselves when the command's --encoding is
// UTF-8 (the default), lone surrogates allowed in the generalized form
// (nvk::rtl::FromUtf8 reads them as lone code units); otherwise the bytes
// turned into UTF-8 (DecodeText: a UTF-16 byte order mark is recognised
// without the option). A leading byte order mark is left out of Text(). A
// large file read on a terminal shows a bar with its size. Raises ToolError
// "cannot read <path>: <reason>", or "<label>: invalid UTF-8 at byte N" with
// N counted from 0 at the start of the input.
InputBytes ReadInput(const std::string& path);

// Output written as it is made, in pieces: to standard output for "" and
// "-", or to the file at path, created or replaced. A file is written whole
// or not at all: the bytes go to a new file beside it, which replaces the
// old one only at Commit(), once every byte is written; on any failure, and
// when the object goes without Commit(), the new file is removed and what
// was at path before is left untouched. The file keeps the permissions of
// the one it replaces (a new one gets the usual 0666 less the umask).
// Standard output has no such guard: what was written before a failure
// stays written. Raises ToolError "cannot write <path>: <reason>" (path
// "standard output" for "" and "-").
class Output {
 public:
  explicit Output(const std::string& path);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Writes the bytes exactly, with nothing added.
  void Write(std::string_view bytes);
  // Flushes, and for a file puts it in place of the old one.
  void Commit();

 private:
  void Flush();
  void Fail(int error);

  std::string path_;
  std::string temporary_;  // the new file beside path_, until Commit()
  int fd_ = -1;
  std::string buffer_;  // bytes not yet written, at most kBuffer
  bool committed_ = false;
};

// Writes text as UTF-8 (lone surrogates in the generalized form), exactly,
// with nothing added, as Output writes it.
void WriteOutput(const std::string& path, std::u16string_view text);
// The same for bytes already encoded.
void WriteOutputBytes(const std::string& path, const std::string& bytes);

// Writes "nvk: <command>: <text>" and a line break to standard error
// ("nvk: <text>" when command is empty), with every control character of
// the text escaped (EscapeControlsUtf8): names and values in a message
// cannot steer the terminal.
void PrintMessage(const std::string& command, std::string_view text);

// How much a command says besides its result: Quiet (-q) leaves out its
// summary lines, Verbose (-v) adds a line on standard error for each step
// ("nvk: read orders.json: 1204 bytes"). Warnings and errors are said
// either way.
enum class Verbosity { Quiet, Normal, Verbose };
Verbosity& CommandVerbosity();

// Prints "nvk: <text>" (escaped as PrintMessage does) when Verbose.
void PrintStep(std::string_view text);
// The step "wrote <path>: <bytes> bytes".
void PrintWrote(const std::string& path, size_t bytes);

// Writes a summary line to standard output unless Quiet.
void PrintSummary(const std::string& line);

// Progress on standard error, only when standard error is a terminal. Each
// report rewrites one status line; Finish() wipes it, so the line never
// mixes with the tool's messages or output.
class Progress {
 public:
  Progress();
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // A step of work that has no count ("reading orders.json (12 MB)").
  void Phase(std::string_view text);
  // A running count; drawn on every 4096th call and on the first.
  void Count(std::string_view label, int64_t done);
  // Done out of a known total, with a bar: "nvk: reading a.json
  // [#######.............] 12.0 MiB of 34.2 MiB (35%)"; drawn when the
  // percentage changes. unit "bytes" shows sizes, anything else counts.
  void Bar(std::string_view label, int64_t done, int64_t total, std::string_view unit);
  void Finish();

 private:
  void Draw(const std::string& line);
  bool enabled_;
  bool drawn_ = false;
  int percent_ = -1;
};

}  // namespace nvk::tool
