#pragma once
// The error of the JSON layer: a text that does not parse, or a value used as
// a kind it is not.

#include <nvk/rtl/exception.h>

#include <cstddef>
#include <limits>

namespace nvk::json {

// Raised by the parsers for a text that does not parse (Offset() is then the
// position, in UTF-16 code units from the start of the text, of the code unit
// where the fault was found, or the length of the text when it ends too
// early), and by Value for an operation on the wrong kind of value (Offset()
// is then kNoOffset). The message of a parse error reads
// "Invalid JSON at offset <n>: <what is wrong>".
class EJSONError : public nvk::rtl::Exception {
 public:
  static constexpr size_t kNoOffset = std::numeric_limits<size_t>::max();

  explicit EJSONError(nvk::rtl::String message, size_t offset = kNoOffset);
  ~EJSONError() override;

  size_t Offset() const noexcept { return offset_; }

 private:
  size_t offset_;
};

}  // namespace nvk::json
