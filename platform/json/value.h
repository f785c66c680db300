#pragma once
// JSON values: a small object model for callers that build a tree and then
// write it in one of the two text forms.

#include <nvk/json/document.h>
#include <nvk/json/text.h>
#include <nvk/rtl/string.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace nvk::json {

enum class ValueKind : uint8_t { Null, Boolean, Integer, Double, String, Array, Object };

struct Member;

// A JSON value: null (the default), a boolean, a 64-bit integer, a double, a
// string, an array of values, or an object whose members keep the order in
// which they were first put. A plain value type: copying copies the whole
// tree, a value owns its elements and members.
class Value {
 public:
  Value() noexcept;
  Value(std::nullptr_t) noexcept;
  Value(bool v) noexcept;
  Value(int v) noexcept;
  Value(int64_t v) noexcept;
  Value(double v) noexcept;
  Value(nvk::rtl::String v) noexcept;
  Value(std::u16string_view v);
  Value(const char16_t* v);

  // An empty array, an empty object.
  static Value Array();
  static Value Object();
  // A tree with the content of a parsed value (Absent gives null). The tree
  // copies everything: it does not depend on the document afterwards.
  static Value FromNode(const Node& node);

  ValueKind Kind() const noexcept { return kind_; }
  bool IsNull() const noexcept { return kind_ == ValueKind::Null; }
  bool IsArray() const noexcept { return kind_ == ValueKind::Array; }
  bool IsObject() const noexcept { return kind_ == ValueKind::Object; }

  // Scalars as they are held; a kind of another type gives false, 0 or 0.0
  // (an Integer reads as a Double and a Double as its truncated Integer).
  bool AsBoolean() const noexcept { return kind_ == ValueKind::Boolean && bool_; }
  int64_t AsInteger() const noexcept;
  double AsDouble() const noexcept;
  // A string as it is held (no quotes, no escapes); every other kind gives
  // its text in the SuperObject form (ToText), null "null".
  nvk::rtl::String AsString() const;
  // The code units of a string; empty for every other kind.
  const nvk::rtl::String& Str() const noexcept { return str_; }

  // The whole value as JSON text of the form, with no whitespace. In the
  // SuperObject form the members of every object are written in KeyPrecedes
  // order; in the LkJSON form in the order of the object. A double is
  // written as AppendDouble writes it.
  nvk::rtl::String ToText(TextForm form) const;
  // Writes the value with a writer, as one value at its current position.
  void WriteTo(Writer& writer) const;

  // Elements of an array, members of an object; 0 for every other kind.
  size_t Length() const noexcept;

  // Arrays. Add appends an element and returns it (a reference valid until
  // the array changes). Add raises EJSONError on any other kind; At raises
  // EJSONError on any other kind or for i at or beyond the end.
  Value& Add(Value element);
  const Value& At(size_t i) const;
  Value& At(size_t i);
  const std::vector<Value>& Elements() const noexcept { return elements_; }

  // Objects. Put sets the member with key `key`: replaces its value where it
  // stands when the key is there (letter case counts), appends it otherwise;
  // returns the member's value. Raises EJSONError on any other kind. Time
  // linear in the number of members (objects here have few).
  Value& Put(std::u16string_view key, Value value);
  // The value of the member with key `key`; nullptr when there is none or
  // this is no object. The pointer is valid until the object changes.
  const Value* Find(std::u16string_view key) const noexcept;
  Value* Find(std::u16string_view key) noexcept;
  const std::vector<Member>& Members() const noexcept { return members_; }

  friend bool operator==(const Value& a, const Value& b);

 private:
  explicit Value(ValueKind kind) noexcept;

  ValueKind kind_ = ValueKind::Null;
  union {
    bool bool_;
    int64_t int_ = 0;
    double double_;
  };
  nvk::rtl::String str_;
  std::vector<Value> elements_;
  std::vector<Member> members_;
};

struct Member {
  nvk::rtl::String key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

// Defined here, where Member is complete.
inline Value::Value() noexcept {}
inline Value::Value(std::nullptr_t) noexcept {}
inline Value::Value(bool v) noexcept : kind_(ValueKind::Boolean), bool_(v) {}
inline Value::Value(int v) noexcept : kind_(ValueKind::Integer), int_(v) {}
inline Value::Value(int64_t v) noexcept : kind_(ValueKind::Integer), int_(v) {}
inline Value::Value(double v) noexcept : kind_(ValueKind::Double), double_(v) {}
inline Value::Value(nvk::rtl::String v) noexcept : kind_(ValueKind::String), str_(std::move(v)) {}
inline Value::Value(std::u16string_view v) : kind_(ValueKind::String), str_(v) {}
inline Value::Value(const char16_t* v) : kind_(ValueKind::String), str_(v) {}
inline Value::Value(ValueKind kind) noexcept : kind_(kind) {}
inline Value Value::Array() { return Value(ValueKind::Array); }
inline Value Value::Object() { return Value(ValueKind::Object); }

}  // namespace nvk::json
