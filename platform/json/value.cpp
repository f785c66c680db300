/*
 * Builds trees of JSON values, reads and changes them, and turns them into text. A tree comes
 * either from a recursive copy of parsed nodes or from calls that add elements and put members.
 * Writing recurses too: one Writer is passed down the whole tree and holds the comma state, so
 * each value only announces itself in document order. Reading a scalar of the wrong kind falls
 * back to a default or a conversion, while adding, indexing or putting on the wrong kind throws
 * EJSONError. Both recursions go as deep as the nesting of the data.
 */
#include <nvk/json/value.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace nvk::json {

namespace {

[[noreturn]] void KindError(const char* what) { throw EJSONError(nvk::rtl::FromUtf8(what)); }

}  // namespace

Value Value::FromNode(const Node& node) {
  switch (node.Kind()) {
    case NodeKind::Absent:
    case NodeKind::Null:
      return Value();
    case NodeKind::Boolean:
      return Value(node.Boolean());
    case NodeKind::Integer:
      return Value(node.Integer());
    case NodeKind::Double:
      return Value(node.Double());
    case NodeKind::String:
      return Value(node.StringView());
    case NodeKind::Array: {
      Value a = Array();
      a.elements_.reserve(node.Length());
      for (size_t i = 0; i < node.Length(); ++i) a.elements_.push_back(FromNode(node.At(i)));
      return a;
    }
    case NodeKind::Object: {
      Value o = Object();
      // Going through Put means that a key the node yields twice ends up once, at its first
      // position with its last value. Each Put scans the members so far, so the cost grows with
      // the square of the member count.
      for (size_t i = 0; i < node.Length(); ++i) o.Put(node.KeyAt(i), FromNode(node.ValueAt(i)));
      return o;
    }
  }
  return Value();
}

int64_t Value::AsInteger() const noexcept {
  if (kind_ == ValueKind::Integer) return int_;
  if (kind_ == ValueKind::Double) {
    if (std::isnan(double_)) return 0;
    // The literal rounds to 2^63 as a double, one more than int64_t holds. Converting a double out
    // of range is undefined, so both ends, infinities included, are clamped before the cast.
    if (double_ >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (double_ <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(double_);
  }
  return 0;
}

double Value::AsDouble() const noexcept {
  if (kind_ == ValueKind::Double) return double_;
  // Beyond 2^53 the result may be rounded: 9007199254740993 reads as 9007199254740992.
  if (kind_ == ValueKind::Integer) return static_cast<double>(int_);
  return 0;
}

nvk::rtl::String Value::AsString() const {
  if (kind_ == ValueKind::String) return str_;
  return ToText(TextForm::SuperObject);
}

nvk::rtl::String Value::ToText(TextForm form) const {
  Writer w(form);
  WriteTo(w);
  return w.Take();
}

void Value::WriteTo(Writer& w) const {
  switch (kind_) {
    case ValueKind::Null:
      w.Null();
      break;
    case ValueKind::Boolean:
      w.Boolean(bool_);
      break;
    case ValueKind::Integer:
      w.Integer(int_);
      break;
    case ValueKind::Double:
      w.Double(double_);
      break;
    case ValueKind::String:
      w.String(str_);
      break;
    case ValueKind::Array:
      w.BeginArray();
      for (const Value& e : elements_) e.WriteTo(w);
      w.EndArray();
      break;
    case ValueKind::Object: {
      w.BeginObject();
      if (w.Form() == TextForm::LkJSON) {
        for (const Member& m : members_) {
          w.Key(m.key);
          m.value.WriteTo(w);
        }
      } else {
        // Keys of one object are distinct, so the order is total.
        std::vector<const Member*> sorted;
        sorted.reserve(members_.size());
        // Sorting pointers leaves the members of this const value in their own order and copies no
        // subtree.
        for (const Member& m : members_) sorted.push_back(&m);
        std::sort(sorted.begin(), sorted.end(),
                  [](const Member* a, const Member* b) { return KeyPrecedes(a->key, b->key); });
        for (const Member* m : sorted) {
          w.Key(m->key);
          m->value.WriteTo(w);
        }
      }
      w.EndObject();
      break;
    }
  }
}

size_t Value::Length() const noexcept {
  if (kind_ == ValueKind::Array) return elements_.size();
  if (kind_ == ValueKind::Object) return members_.size();
  return 0;
}

Value& Value::Add(Value element) {
  if (kind_ != ValueKind::Array) KindError("Value is not an array");
  // Growth may move the elements, so references returned by earlier calls can dangle.
  elements_.push_back(std::move(element));
  return elements_.back();
}

const Value& Value::At(size_t i) const {
  if (kind_ != ValueKind::Array) KindError("Value is not an array");
  if (i >= elements_.size()) KindError("Array index out of bounds");
  return elements_[i];
}

// Casting const away is legal here because this overload runs only on a non-const object.
Value& Value::At(size_t i) { return const_cast<Value&>(static_cast<const Value&>(*this).At(i)); }

Value& Value::Put(std::u16string_view key, Value value) {
  if (kind_ != ValueKind::Object) KindError("Value is not an object");
  if (Value* v = Find(key)) {
    *v = std::move(value);
    return *v;
  }
  members_.push_back(Member{nvk::rtl::String(key), std::move(value)});
  return members_.back().value;
}

const Value* Value::Find(std::u16string_view key) const noexcept {
  if (kind_ != ValueKind::Object) return nullptr;
  for (const Member& m : members_)
    if (m.key == key) return &m.value;
  return nullptr;
}

Value* Value::Find(std::u16string_view key) noexcept {
  return const_cast<Value*>(static_cast<const Value&>(*this).Find(key));
}

bool operator==(const Value& a, const Value& b) {
  // Kinds are compared first, so Integer 1 and Double 1.0 differ although both are written as "1".
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case ValueKind::Null:
      return true;
    case ValueKind::Boolean:
      return a.bool_ == b.bool_;
    case ValueKind::Integer:
      return a.int_ == b.int_;
    case ValueKind::Double:
      // A NaN is unequal even to itself, and so is any tree that contains one.
      return a.double_ == b.double_;
    case ValueKind::String:
      return a.str_ == b.str_;
    case ValueKind::Array:
      return a.elements_ == b.elements_;
    case ValueKind::Object:
      // Compared position by position: the same members put in another order make unequal objects.
      return a.members_ == b.members_;
  }
  return false;
}

}  // namespace nvk::json
