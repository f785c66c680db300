#include "platform/json/value.h"

namespace json {

Value Value::FromNode(const Node&) { return {}; }
int64_t Value::AsInteger() const noexcept { return 0; }
double Value::AsDouble() const noexcept { return 0; }
rtl::String Value::AsString() const { return {}; }
rtl::String Value::ToText(TextForm) const { return {}; }
void Value::WriteTo(Writer&) const {}
size_t Value::Length() const noexcept { return 0; }
Value& Value::Add(Value) { return *this; }
const Value& Value::At(size_t) const { return *this; }
Value& Value::At(size_t) { return *this; }
Value& Value::Put(std::u16string_view, Value) { return *this; }
const Value* Value::Find(std::u16string_view) const noexcept { return nullptr; }
Value* Value::Find(std::u16string_view) noexcept { return nullptr; }
bool operator==(const Value&, const Value&) { return false; }

}  // namespace json
