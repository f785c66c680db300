#pragma once
// The two text forms of JSON that this framework writes (the SuperObject form
// and the uLkJSON form): the key hash and member order of the SuperObject
// form, string escaping, and a streaming writer that appends text to one
// buffer without building any tree.

#include <nvk/rtl/string.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nvk::json {

// The text form of a document. Both have no whitespace between tokens. They
// differ in member order and string escapes:
//  - SuperObject: members in descending KeyHash order, ties by code units;
//    only U+0000 (as \u0000), quotation mark, solidus and backslash are
//    escaped; U+0001..U+001F and everything above U+007F are written raw.
//  - LkJSON: members in the order they are written; \b \t \n \f \r, quotation
//    mark, solidus and backslash escaped; every other code unit below U+0020
//    as \u followed by four upper-case hexadecimal digits; everything from
//    U+0020 up (other than those three) raw.
enum class TextForm : uint8_t { SuperObject, LkJSON };

// The 32-bit key hash of the SuperObject form: h = h * 129 + c + 0x9E370001
// (mod 2^32) over the UTF-16 code units of the key, starting from 0.
constexpr uint32_t KeyHash(std::u16string_view key) noexcept {
  uint32_t h = 0;
  for (char16_t c : key) h = h * 129u + static_cast<uint32_t>(c) + 0x9E370001u;
  return h;
}

// True when a member with key `a` stands before one with key `b` in the
// SuperObject form: greater hash first, equal hashes in ascending order of
// their code units.
constexpr bool KeyPrecedes(std::u16string_view a, std::u16string_view b) noexcept {
  const uint32_t ha = KeyHash(a), hb = KeyHash(b);
  return ha != hb ? ha > hb : a < b;
}

// The order in which the form writes a fixed set of distinct keys: element k
// of the result is the index in `keys` of the k-th member to write. For
// LkJSON this is 0, 1, 2, ... (the order given). Meant to run once, at
// compile time, so a streaming writer emits members already in order:
//   static constexpr auto kOrder =
//       nvk::json::MemberOrder(nvk::json::TextForm::SuperObject, {u"Name", u"Items"});
//   // kOrder == {1, 0}: "Items" first, then "Name".
template <size_t N>
constexpr std::array<size_t, N> MemberOrder(TextForm form,
                                            const std::u16string_view (&keys)[N]) noexcept {
  std::array<size_t, N> order{};
  for (size_t i = 0; i < N; ++i) order[i] = i;
  if (form == TextForm::SuperObject) {
    for (size_t i = 1; i < N; ++i) {  // insertion sort: N is small, and constexpr
      const size_t v = order[i];
      size_t j = i;
      while (j > 0 && KeyPrecedes(keys[v], keys[order[j - 1]])) {
        order[j] = order[j - 1];
        --j;
      }
      order[j] = v;
    }
  }
  return order;
}

// Appends `value` to `out` as a JSON string of the form: quotation mark,
// the code units with the form's escapes, quotation mark. Every code unit is
// kept (U+0000 included, lone surrogates included); nothing is normalised.
void AppendQuoted(nvk::rtl::String& out, std::u16string_view value, TextForm form);

// Appends a double in the general format of the framework (nvk::rtl::FloatToStr):
// at most 15 significant digits, a full stop as decimal separator whatever
// the locale, an exponent as "E" with its sign only when negative ("1E20").
// Every integer of magnitude below 10^15 gives its plain decimal digits.
// NaN and the infinities, which JSON cannot hold, are written as null.
void AppendDouble(nvk::rtl::String& out, double value);

// A streaming writer of one JSON text in one form, into a buffer that it
// owns. The caller calls the functions in document order; the writer puts
// the commas between elements and members and the colon after a key, and
// writes no whitespace. It does not check the structure: the caller pairs
// Begin/End, writes a Key before each member's value and nothing else inside
// an object. Member order is the caller's too: for the SuperObject form,
// write members in the order that MemberOrder gives.
//
// Not copyable or movable (it keeps pointers into its buffer); Take() hands
// the text over.
class Writer {
 public:
  // `capacity_hint`: code units to reserve up front (0: grow as needed).
  explicit Writer(TextForm form, size_t capacity_hint = 0);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  TextForm Form() const noexcept { return form_; }

  void BeginArray() {
    Reserve(2);
    PutComma();
    *cur_++ = u'[';
    comma_ = false;
  }
  void EndArray() {
    Reserve(1);
    *cur_++ = u']';
    comma_ = true;
  }
  void BeginObject() {
    Reserve(2);
    PutComma();
    *cur_++ = u'{';
    comma_ = false;
  }
  void EndObject() {
    Reserve(1);
    *cur_++ = u'}';
    comma_ = true;
  }
  // A member's key, escaped as a string of the form, and its colon; the
  // member's value follows with the next call.
  void Key(std::u16string_view key) {
    PutString(key);
    Reserve(1);
    *cur_++ = u':';
    comma_ = false;
  }
  // A string value with the form's escapes.
  void String(std::u16string_view value) {
    PutString(value);
    comma_ = true;
  }
  // An integer in decimal digits, a minus sign when negative.
  void Integer(int64_t value);
  // A double as AppendDouble writes it. The LkJSON form writes "Size"
  // through here (a size passes through a double in that form).
  void Double(double value);
  void Boolean(bool value);
  void Null();
  // A fragment copied as it stands, e.g. a pre-escaped member
  // u"\"Type\":\"string\"". For the comma rule it counts as one value (or one
  // whole member): a comma goes before it when something precedes it at the
  // same level. The caller guarantees it is valid text of the form.
  void Raw(std::u16string_view fragment);

  // The text written so far; valid until the next call on the writer.
  std::u16string_view View() const noexcept {
    return std::u16string_view(buf_.data(), static_cast<size_t>(cur_ - buf_.data()));
  }
  size_t Length() const noexcept { return static_cast<size_t>(cur_ - buf_.data()); }
  // Hands the text over and leaves the writer empty, ready for a new text.
  // The string may keep spare capacity (reserved, never written).
  nvk::rtl::String Take();
  // Drops the text written so far.
  void Clear() noexcept;

 private:
  void Reserve(size_t n) {
    if (static_cast<size_t>(end_ - cur_) < n) Grow(n);
  }
  void Grow(size_t n);
  void PutComma() {
    if (comma_) *cur_++ = u',';
  }
  // Comma if needed, then the quoted, escaped string.
  void PutString(std::u16string_view s);

  nvk::rtl::String buf_;  // buf_.size() is the capacity; [data, cur_) is the text
  char16_t* cur_;
  char16_t* end_;
  TextForm form_;
  bool comma_ = false;
};

}  // namespace nvk::json
