#pragma once
// The exception family: one root, Exception, with a UTF-16 message, and one
// small class per kind of failure that the framework reports.

#include <nvk/rtl/string.h>

#include <cstdint>
#include <exception>
#include <string>

namespace nvk::rtl {

class Exception : public std::exception {
 public:
  explicit Exception(String message);
  ~Exception() override;

  // The message as the framework keeps it.
  const String& Message() const noexcept { return FMessage; }
  // The message in UTF-8.
  const char* what() const noexcept override { return FMessageUtf8.c_str(); }

 private:
  String FMessage;
  std::string FMessageUtf8;
};

// Failures of datasets, fields and data links.
class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};
// Component names and ownership.
class EComponentError : public Exception {
 public:
  using Exception::Exception;
};
// A checked conversion to a class the object does not belong to.
class EInvalidCast : public Exception {
 public:
  using Exception::Exception;
};
// Text that cannot become a number, date or Boolean.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};
// An operation that the object's class declares but does not implement.
class EAbstractError : public Exception {
 public:
  using Exception::Exception;
};
// A Variant that cannot be converted to the type asked for.
class EVariantError : public Exception {
 public:
  using Exception::Exception;
};
// An index outside a list.
class EListError : public Exception {
 public:
  using Exception::Exception;
};
// A file that cannot be read, written or created.
class EInOutError : public Exception {
 public:
  using Exception::Exception;
};
// A failing COM result code, carried with the error.
class EOleSysError : public Exception {
 public:
  EOleSysError(String message, int32_t error_code);
  int32_t ErrorCode() const noexcept { return FErrorCode; }

 private:
  int32_t FErrorCode;
};

// Raises EAbstractError with the framework's message, "Abstract Error".
[[noreturn]] void AbstractError();

}  // namespace nvk::rtl
