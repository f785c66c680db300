#include <nvk/rtl/exception.h>

#include <utility>

namespace nvk::rtl {

Exception::Exception(String message) : message_(std::move(message)), what_(ToUtf8(message_)) {}

Exception::~Exception() = default;

EOleSysError::EOleSysError(String message, int32_t error_code)
    : Exception(std::move(message)), error_code_(error_code) {}

void AbstractError() { throw EAbstractError(u"Abstract Error"); }

}  // namespace nvk::rtl
