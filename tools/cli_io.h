#pragma once
// The edges of the nvk tool: reading a document, writing one, the tool's
// own failure kinds, and progress lines on a terminal.

#include <nvk/rtl/string.h>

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
std::string input_label(const std::string& path);

// The program's arguments as UTF-8 text. On Windows they are taken from the
// wide command line, so that non-ASCII arguments (paths such as
// "usuário") survive whatever the ANSI code page; elsewhere argv as given.
std::vector<std::string> Utf8Arguments(int argc, char** argv);
// Standard streams pass bytes unchanged (no line-break translation on
// Windows) and a Windows console shows the UTF-8 output as UTF-8.
void PrepareStandardStreams();

// Reads the whole input: the file at path, or standard input for "" and "-".
// The bytes are UTF-8; a leading byte order mark is dropped, lone
// surrogates in the generalized form come back as lone code units, and a
// byte that starts no well-formed sequence becomes U+FFFD. Raises ToolError
// "cannot read <path>: <reason>".
nvk::rtl::String read_input(const std::string& path);

// Writes text as UTF-8 (lone surrogates in the generalized form), exactly,
// with nothing added: to the file at path, created or replaced, or to
// standard output for "" and "-". Raises ToolError "cannot write <path>:
// <reason>".
void write_output(const std::string& path, std::u16string_view text);

// Progress on standard error, only when standard error is a terminal. Each
// report rewrites one status line; finish() wipes it, so the line never
// mixes with the tool's messages or output.
class Progress {
 public:
  Progress();
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  bool enabled() const noexcept { return enabled_; }
  // A step of work that has no count ("reading orders.json (12 MB)").
  void phase(std::string_view text);
  // A running count; drawn on every 4096th call and on the first.
  void count(std::string_view label, int64_t done);
  void finish();

 private:
  void draw(const std::string& line);
  bool enabled_;
  bool drawn_ = false;
};

}  // namespace nvk::tool
