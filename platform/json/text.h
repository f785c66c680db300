#pragma once
// The two text forms of JSON that this framework writes (the SuperObject form
// and the uLkJSON form): the key hash and member order of the SuperObject
// form, string escaping, and a streaming writer that builds no tree: it
// gives its text whole or to a sink in bounded pieces.

#include <nvk/rtl/string.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace nvk::json {

namespace detail {
class PageFill;
}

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

// Where a Writer with a sink sends its text: the text in order, one piece
// at a time, each piece at most Writer::kChunk code units. The writer may
// cut anywhere, even between the two code units of a surrogate pair.
class Sink {
 public:
  virtual ~Sink() = default;
  // Takes the next piece. An exception stops the writer's caller; the
  // writer stays usable only for Clear.
  virtual void Put(std::u16string_view text) = 0;
};

// A streaming writer of one JSON text in one form. The caller calls the
// functions in document order; the writer puts the commas between elements
// and members and the colon after a key, and writes no whitespace. It does
// not check the structure: the caller pairs Begin/End, writes a Key before
// each member's value and nothing else inside an object. Member order is the
// caller's too: for the SuperObject form, write members in the order that
// MemberOrder gives.
//
// The text is written into a small buffer that stays in cache (never
// initialized before it is written) and moved on as the buffer fills: into
// the writer's own text, which Take hands over, or into a Sink, so that a
// text of any length goes out in pieces of at most kChunk code units.
//
// Not copyable or movable (it keeps pointers into its buffer).
class Writer {
 public:
  // The largest piece the writer moves on at once.
  static constexpr size_t kChunk = size_t{1} << 15;

  // A writer that keeps its text; `capacity_hint`: code units of text to
  // reserve up front (0: grow as needed).
  explicit Writer(TextForm form, size_t capacity_hint = 0);
  // A writer that passes its text to `sink`, which must outlive it; the
  // text's end reaches the sink only through Flush.
  Writer(TextForm form, Sink& sink);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer();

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
  // A fragment that opens arrays or objects, e.g. u"{\"Items\":[": a comma
  // goes before it as before BeginArray, and none after it.
  void BeginRaw(std::u16string_view fragment) {
    Raw(fragment);
    comma_ = false;
  }
  // A fragment that closes them, e.g. u"],\"Name\":\"M\"}": no comma goes
  // before it, and one after it, as after EndArray.
  void EndRaw(std::u16string_view fragment) {
    comma_ = false;
    Raw(fragment);
  }
  // `open`, then the code units of `value` with the form's string escapes
  // (no quotation marks of its own), then `close`: a value, or a whole
  // object, whose text is fixed around one string, e.g. open
  // u"{\"Value\":\"", close u"\",\"Type\":\"string\"}". One value for the
  // comma rule, as Raw; the caller guarantees the whole is valid text.
  void Framed(std::u16string_view open, std::u16string_view value, std::u16string_view close);

  // The text written so far (with a sink: only what the sink has not been
  // given yet); valid until the next call on the writer.
  std::u16string_view View();
  // Code units written so far, those given to a sink included.
  size_t Length() const noexcept { return moved_ + Staged(); }
  // Makes room for a text of `total` code units at once (one move of what
  // is written so far) when the writer's own text has less; a writer with
  // a sink ignores it. The text grows by itself as well; this only spares
  // the moves and spare capacity of geometric growth. On Linux the pages of
  // a room of 32 MiB or more are faulted in, front first, by up to four
  // threads of the writer's while the text is being written
  // (detail/page_fill.h); they stop where they stand, and are done with,
  // before Take, Clear or the destructor return.
  void ReserveText(size_t total);
  // Hands the text over and leaves the writer empty, ready for a new text.
  // The string may keep spare capacity (reserved, never written). With a
  // sink: flushes and gives an empty string.
  nvk::rtl::String Take();
  // With a sink: gives it what it has not been given yet.
  void Flush();
  // Drops the text written so far (what a sink was given stays given).
  void Clear() noexcept;

 private:
  size_t Staged() const noexcept { return static_cast<size_t>(cur_ - buf_); }
  void Reserve(size_t n) {
    if (static_cast<size_t>(end_ - cur_) < n) MakeRoom(n);
  }
  void MakeRoom(size_t n);
  // Moves the buffer's text on, to the sink or the writer's own text.
  void MoveOn();
  void PutComma() {
    if (comma_) *cur_++ = u',';
  }
  // Comma if needed, then the quoted, escaped string.
  void PutString(std::u16string_view s);
  // Copies `text` as it stands, in pieces, with no comma.
  void PutRaw(std::u16string_view text);
  // The code units of `s` with the form's escapes, in slices.
  void PutEscaped(std::u16string_view s);

  // Stops faulting in the pages of text_'s room, if that runs.
  void SettlePages() noexcept;

  char16_t* buf_ = nullptr;  // the buffer; [buf_, cur_) is written, not moved on yet
  char16_t* cur_ = nullptr;
  char16_t* end_ = nullptr;
  Sink* sink_ = nullptr;
  nvk::rtl::String text_;                   // without a sink: the text moved on so far
  std::unique_ptr<detail::PageFill> fill_;  // ends before text_'s room is freed
  size_t moved_ = 0;                        // code units moved on
  TextForm form_;
  bool comma_ = false;
};

}  // namespace nvk::json
