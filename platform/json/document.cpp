/*
 * Answers questions about a parsed value from the slots of its tape, which nothing here changes.
 * Numbers stay as text and are converted anew at each call; Integer and Double hand over to each
 * other for the other's number kind, which goes one step deep. Members of an object are reached by
 * hopping from slot to slot, elements of an array through the index. The text of an array or
 * object is composed by WriteNode, which recurses through these same accessors into one Writer.
 */
#include <nvk/json/document.h>
#include <nvk/json/text.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace nvk::json {

namespace {

// The ASCII text of a number as written; numbers are ASCII by construction.
std::string NarrowNumber(std::u16string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char16_t c : text) {
    if (c != u'+') s.push_back(static_cast<char>(c));  // from_chars takes no "+"
  }
  return s;
}

// Out of range for a double: overflow (infinity) or underflow (zero), told
// apart by the decimal magnitude of the number.
double OutOfRange(const std::string& s) {
  const bool negative = !s.empty() && s[0] == '-';
  // Counts the digits from the first nonzero one to the point, or minus the zeros after the point,
  // then adds the exponent: "12e400" gives 2 + 400, so infinity; "0.001e-400" gives -2 - 400, so
  // zero.
  long long magnitude = 0;
  bool seen_nonzero = false, in_fraction = false;
  size_t i = negative ? 1 : 0;
  for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
    if (s[i] == '.') {
      in_fraction = true;
    } else if (!seen_nonzero) {
      if (s[i] != '0') {
        seen_nonzero = true;
        if (!in_fraction) ++magnitude;
      } else if (in_fraction) {
        --magnitude;
      }
    } else if (!in_fraction) {
      ++magnitude;
    }
  }
  if (i < s.size()) {
    long long e = 0;
    bool eneg = false;
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) eneg = s[j++] == '-';
    // Capped, so that an exponent of any length cannot overflow the sum.
    for (; j < s.size(); ++j) e = std::min(e * 10 + (s[j] - '0'), 1000000000LL);
    magnitude += eneg ? -e : e;
  }
  const double v = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -v : v;
}

// Recursion goes no deeper than the nesting limit of the parser that built the tape.
void WriteNode(const Node& n, Writer& w) {
  switch (n.Kind()) {
    case NodeKind::Array:
      w.BeginArray();
      for (size_t i = 0; i < n.Length(); ++i) WriteNode(n.At(i), w);
      w.EndArray();
      break;
    case NodeKind::Object: {
      // SuperObject form: members by key hash.
      std::vector<std::pair<std::u16string_view, Node>> members;
      members.reserve(n.Length());
      for (size_t i = 0; i < n.Length(); ++i) members.emplace_back(n.KeyAt(i), n.ValueAt(i));
      // Stable, so keys that compare equal, duplicates included, stay in document order.
      std::stable_sort(members.begin(), members.end(),
                       [](const auto& a, const auto& b) { return KeyPrecedes(a.first, b.first); });
      w.BeginObject();
      for (const auto& [key, value] : members) {
        w.Key(key);
        WriteNode(value, w);
      }
      w.EndObject();
      break;
    }
    case NodeKind::String:
      w.String(n.StringView());
      break;
    case NodeKind::Null:
    case NodeKind::Absent:
      w.Null();
      break;
    default:
      w.Raw(n.TextView());
      break;
  }
}

}  // namespace

Document::Document(std::unique_ptr<detail::Tape> tape) : tape_(std::move(tape)) {}
// Nodes hold the address of the Tape, which a move hands over without relocating it.
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

std::u16string_view Node::KeyAt(size_t i) const noexcept {
  if (Kind() != NodeKind::Object || i >= tape_->Size(index_)) return {};
  uint32_t k = detail::Tape::First(index_);
  // The first Next steps over the key, the second over its value with the whole subtree. With
  // {"a":[1],"b":2} at slot 0, key a is at 2, its array at 3 and the element at 5, so KeyAt(1)
  // goes 2, 3, 6.
  for (; i > 0; --i) k = tape_->Next(tape_->Next(k));
  return std::u16string_view(tape_->Chars(tape_->nodes[k]), tape_->Size(k));
}

Node Node::ValueAt(size_t i) const noexcept {
  if (Kind() != NodeKind::Object || i >= tape_->Size(index_)) return {};
  uint32_t k = detail::Tape::First(index_);
  for (; i > 0; --i) k = tape_->Next(tape_->Next(k));
  return Node(tape_, tape_->Next(k));
}

std::u16string_view Node::TextView() const noexcept {
  switch (Kind()) {
    case NodeKind::String:
      return StringView();
    case NodeKind::Integer:
    case NodeKind::Double:
      return std::u16string_view(tape_->Chars(Raw()), tape_->Size(index_));
    case NodeKind::Boolean:
      return Boolean() ? u"true" : u"false";
    default:
      return {};
  }
}

nvk::rtl::String Node::Text() const {
  const NodeKind k = Kind();
  if (k != NodeKind::Array && k != NodeKind::Object) return nvk::rtl::String(TextView());
  Writer w(TextForm::SuperObject);
  WriteNode(*this, w);
  return w.Take();
}

int64_t Node::Integer() const noexcept {
  switch (Kind()) {
    case NodeKind::Integer: {
      // Validated and known to fit by the parser; "+" and leading zeros are
      // possible in the uLkJSON syntax.
      const std::u16string_view t = TextView();
      size_t i = 0;
      const bool negative = t[0] == u'-';
      if (t[0] == u'-' || t[0] == u'+') ++i;
      uint64_t u = 0;
      for (; i < t.size(); ++i) u = u * 10 + static_cast<unsigned>(t[i] - u'0');
      // Negating unsigned reaches the lowest value: for -9223372036854775808 u is 2^63, too large
      // for a positive int64_t, and 0 - u is 2^63 again, the bits of the minimum.
      return negative ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
    }
    case NodeKind::Double: {
      const double d = Double();
      if (std::isnan(d)) return 0;
      // The literal rounds to 2^63 as a double, so >= catches every value too large for the cast
      // below, which would be undefined.
      if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
      if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
      return static_cast<int64_t>(d);
    }
    case NodeKind::Boolean:
      return Boolean() ? 1 : 0;
    case NodeKind::String:
      return nvk::rtl::TryStrToInt64(StringView()).value_or(0);
    default:
      return 0;
  }
}

double Node::Double() const noexcept {
  switch (Kind()) {
    case NodeKind::Integer:
      return static_cast<double>(Integer());
    case NodeKind::Double: {
      const std::string s = NarrowNumber(TextView());
      double d = 0;
      const auto r = std::from_chars(s.data(), s.data() + s.size(), d);
      if (r.ec == std::errc::result_out_of_range) return OutOfRange(s);
      return d;
    }
    case NodeKind::Boolean:
      return Boolean() ? 1 : 0;
    // Strings give 0 here even when they hold a number, unlike in Integer.
    default:
      return 0;
  }
}

nvk::rtl::Variant Node::AsVariant() const {
  switch (Kind()) {
    case NodeKind::Absent:
      return nvk::rtl::Variant();
    case NodeKind::String:
      return nvk::rtl::Variant(StringView());
    case NodeKind::Integer:
      return nvk::rtl::Variant(Integer());
    case NodeKind::Double:
      return nvk::rtl::Variant(Double());
    case NodeKind::Boolean:
      return nvk::rtl::Variant(Boolean());
    default:
      return nvk::rtl::Variant::Null();
  }
}

size_t Node::Offset() const noexcept {
  switch (Kind()) {
    case NodeKind::Absent:
      return 0;
    case NodeKind::String:
      // A view starts just past its quotation mark.
      return (Raw().flags & detail::kWide) ? tape_->Extra(index_).end : Raw().off - 1;
    case NodeKind::Integer:
    case NodeKind::Double:
      return (Raw().flags & detail::kWide) ? tape_->Extra(index_).end : Raw().off;
    case NodeKind::Array:
      // Here off leads to the array's entry in index, whose first item is the source offset; the
      // elements follow it.
      return tape_->index[Raw().off];
    default:
      return Raw().off;
  }
}

}  // namespace nvk::json
