/*
 * Stores each message in UTF-16 and UTF-8 at construction, so what() can return a pointer without
 * converting anything.
 */
#include <nvk/rtl/exception.h>

#include <utility>

namespace nvk::rtl {

// The conversion reads FMessage, which is declared first and so already holds the moved text.
Exception::Exception(String message)
    : FMessage(std::move(message)), FMessageUtf8(ToUtf8(FMessage)) {}

Exception::~Exception() = default;

EOleSysError::EOleSysError(String message, int32_t error_code)
    : Exception(std::move(message)), FErrorCode(error_code) {}

void AbstractError() { throw EAbstractError(u"Abstract Error"); }

}  // namespace nvk::rtl
