#pragma once
// Variant: a value of one of a few simple types, with the framework's
// conversions between them.

#include <nvk/rtl/string.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <variant>
#include <vector>

namespace nvk::rtl {

enum class TVarType { varEmpty, varNull, varBoolean, varInt64, varDouble, varString, varArray };

class Variant;
using VariantArray = std::vector<Variant>;

// A plain value: Empty (the default), Null, Boolean, 64-bit integer, double,
// String, or an array of variants. Conversions follow the framework:
//  - to text: Empty gives "", Boolean "True"/"False", numbers their decimal
//    text (FloatToStr); Null and arrays raise EVariantError;
//  - to a number: Empty gives 0, Boolean -1 (true) or 0, text is parsed
//    (TryStrToInt64 / TryStrToFloat), a double becomes an integer by
//    rounding half to even; Null, arrays and unparsable text raise;
//  - to Boolean: numbers are true when non-zero, text "True"/"False" (any
//    letter case) or a number.
// EVariantError says which conversion failed, e.g. "Could not convert
// variant of type (String) into type (Int64)".
class Variant {
 public:
  Variant() = default;
  Variant(bool v) : value_(v) {}
  Variant(int v) : value_(static_cast<int64_t>(v)) {}
  Variant(int64_t v) : value_(v) {}
  Variant(double v) : value_(v) {}
  Variant(String v) : value_(std::move(v)) {}
  Variant(std::u16string_view v) : value_(String(v)) {}
  Variant(const char16_t* v) : value_(String(v)) {}
  Variant(VariantArray v) : value_(std::make_shared<const VariantArray>(std::move(v))) {}

  static Variant Null();

  TVarType VarType() const noexcept;
  bool IsEmpty() const noexcept { return VarType() == TVarType::varEmpty; }
  bool IsNull() const noexcept { return VarType() == TVarType::varNull; }
  bool IsArray() const noexcept { return VarType() == TVarType::varArray; }
  // Empty or Null.
  bool IsClear() const noexcept { return IsEmpty() || IsNull(); }

  String AsString() const;
  int64_t AsInt64() const;
  // As AsInt64, raising EVariantError outside the 32-bit range.
  int32_t AsInteger() const;
  double AsDouble() const;
  bool AsBoolean() const;
  // The elements of an array; raises EVariantError for any other type.
  const VariantArray& AsArray() const;

  // The framework's name of the type ("Empty", "Null", "Boolean", "Int64",
  // "Double", "String", "Array").
  static String TypeName(TVarType type);

  // Equality as the framework compares variants: Null equals only Null;
  // text with text code unit by code unit; a number with text by converting
  // the text to a number (EVariantError when it is no number); numbers by
  // value; Empty as "" against text and as 0 against numbers.
  friend bool operator==(const Variant& a, const Variant& b);

 private:
  struct NullTag {
    bool operator==(const NullTag&) const = default;
  };
  using Storage = std::variant<std::monostate, NullTag, bool, int64_t, double, String,
                               std::shared_ptr<const VariantArray>>;
  [[noreturn]] void CastError(TVarType to) const;

  Storage value_;
};

// An array variant of the given values, for Locate key values and the like.
Variant VarArrayOf(std::initializer_list<Variant> values);

}  // namespace nvk::rtl
