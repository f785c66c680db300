#include <nvk/json/detail/page_fill.h>
#include <nvk/json/text.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace nvk::json {

namespace {

constexpr char16_t kHex[] = u"0123456789ABCDEF";

// What a code unit below U+0080 becomes: 0 raw, 'u' a \u escape, any other
// character the letter after the backslash.
struct EscapeTable {
  char16_t esc[128];
};

constexpr EscapeTable MakeTable(TextForm form) {
  EscapeTable t{};
  if (form == TextForm::SuperObject) {
    t.esc[0] = u'u';
  } else {
    for (int c = 0; c < 0x20; ++c) t.esc[c] = u'u';
    t.esc[0x08] = u'b';
    t.esc[0x09] = u't';
    t.esc[0x0A] = u'n';
    t.esc[0x0C] = u'f';
    t.esc[0x0D] = u'r';
  }
  t.esc[u'"'] = u'"';
  t.esc[u'/'] = u'/';
  t.esc[u'\\'] = u'\\';
  return t;
}

constexpr EscapeTable kSuperObjectTable = MakeTable(TextForm::SuperObject);
constexpr EscapeTable kLkJSONTable = MakeTable(TextForm::LkJSON);

// Longest escape of one code unit (\u001F).
constexpr size_t kMaxEscape = 6;
// Strings are escaped in slices of this many code units, so that a huge
// value does not make the buffer reserve six times its length at once.
constexpr size_t kSlice = 4096;

template <TextForm F>
inline bool NeedsEscape(char16_t c) {
  const EscapeTable& t = F == TextForm::SuperObject ? kSuperObjectTable : kLkJSONTable;
  return c < 128 && t.esc[c] != 0;
}

template <TextForm F>
inline char16_t* EmitEscape(char16_t* out, char16_t c) {
  const EscapeTable& t = F == TextForm::SuperObject ? kSuperObjectTable : kLkJSONTable;
  const char16_t e = t.esc[c];
  *out++ = u'\\';
  *out++ = e;
  if (e == u'u') {
    *out++ = u'0';
    *out++ = u'0';
    *out++ = kHex[c >> 4];
    *out++ = kHex[c & 15];
  }
  return out;
}

#ifdef __SSE2__
// Lanes (two mask bits each) of the eight code units at s that need escaping.
template <TextForm F>
inline unsigned EscapeMask(__m128i v) {
  __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16(u'"')),
                                        _mm_cmpeq_epi16(v, _mm_set1_epi16(u'/'))),
                           _mm_cmpeq_epi16(v, _mm_set1_epi16(u'\\')));
  if constexpr (F == TextForm::SuperObject) {
    m = _mm_or_si128(m, _mm_cmpeq_epi16(v, _mm_setzero_si128()));
  } else {
    // c <= 0x1F, unsigned: saturating subtraction leaves zero.
    m = _mm_or_si128(m,
                     _mm_cmpeq_epi16(_mm_subs_epu16(v, _mm_set1_epi16(0x1F)), _mm_setzero_si128()));
  }
  return static_cast<unsigned>(_mm_movemask_epi8(m));
}
#endif

// Copies [s, e) to out with the form's escapes. REQUIRES: room for
// kMaxEscape * (e - s) code units at out (the block stores may write past
// the end of the escaped text, never past that room).
template <TextForm F>
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline char16_t*
Escape(char16_t* out, const char16_t* s, const char16_t* e) {
#ifdef __SSE2__
  const size_t n = static_cast<size_t>(e - s);
  if (n >= 4 && n < 8) {
    // Two overlapping blocks of four cover the string (keys, short values).
    const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
    const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(e - 4));
    if (EscapeMask<F>(_mm_unpacklo_epi64(lo, hi)) == 0) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), lo);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + n - 4), hi);
      return out + n;
    }
  } else if (n >= 8) {
    // Blocks of eight: copy the block, then step back to the first code unit
    // that needs an escape, if any. [clean, s) is known to be copied raw, so
    // the last block may overlap it.
    const char16_t* clean = s;
    for (;;) {
      if (e - s >= 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
        const unsigned bits = EscapeMask<F>(v);
        if (bits == 0) {
          s += 8;
          out += 8;
          continue;
        }
        const unsigned k = static_cast<unsigned>(__builtin_ctz(bits)) / 2;
        s += k;
        out = EmitEscape<F>(out + k, *s++);
        clean = s;
        continue;
      }
      if (s == e) return out;
      if (e - 8 < clean) break;  // too close to the last escape: code unit by code unit
      const unsigned back = static_cast<unsigned>(8 - (e - s));
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e - 8));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out - back), v);
      const unsigned bits = EscapeMask<F>(v) & ~((1u << (2 * back)) - 1);
      if (bits == 0) return out + (e - s);
      const unsigned k = static_cast<unsigned>(__builtin_ctz(bits)) / 2 - back;
      s += k;
      out = EmitEscape<F>(out + k, *s++);
      clean = s;
    }
  }
#endif
  while (s < e) {
    const char16_t c = *s++;
    if (NeedsEscape<F>(c)) {
      out = EmitEscape<F>(out, c);
    } else {
      *out++ = c;
    }
  }
  return out;
}

// Copies n code units; for the short fragments of a document, blocks of
// eight (the last one overlapping) instead of a call to memcpy. Reads only
// [s, s + n).
inline char16_t* CopyUnits(char16_t* out, const char16_t* s, size_t n) {
#ifdef __SSE2__
  if (n >= 8 && n <= 64) {
    for (size_t i = 0; i + 8 < n; i += 8)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n - 8),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 8)));
    return out + n;
  }
  if (n >= 4 && n < 8) {
    const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
    const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + n - 4));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), lo);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + n - 4), hi);
    return out + n;
  }
  if (n < 4) {
    for (size_t i = 0; i < n; ++i) out[i] = s[i];
    return out + n;
  }
#endif
  std::memcpy(out, s, n * sizeof(char16_t));
  return out + n;
}

char16_t* EscapeForm(TextForm form, char16_t* out, const char16_t* s, const char16_t* e) {
  return form == TextForm::SuperObject ? Escape<TextForm::SuperObject>(out, s, e)
                                       : Escape<TextForm::LkJSON>(out, s, e);
}

// Decimal digits of v ending at `end`; returns the first.
inline char16_t* Digits(char16_t* end, int64_t v) {
  uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  do {
    *--end = static_cast<char16_t>(u'0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (v < 0) *--end = u'-';
  return end;
}

// The text of a double without going through the general formatter when it
// is a whole number that the general format writes as plain digits anyway.
inline bool IsPlainInteger(double v) { return std::fabs(v) < 1e15 && v == std::trunc(v); }

}  // namespace

void AppendQuoted(nvk::rtl::String& out, std::u16string_view value, TextForm form) {
  const size_t start = out.size();
  out.resize(start + kMaxEscape * value.size() + 2);
  char16_t* p = out.data() + start;
  *p++ = u'"';
  p = EscapeForm(form, p, value.data(), value.data() + value.size());
  *p++ = u'"';
  out.resize(static_cast<size_t>(p - out.data()));
}

void AppendDouble(nvk::rtl::String& out, double value) {
  if (std::isnan(value) || std::isinf(value)) {
    out += u"null";
  } else if (IsPlainInteger(value)) {
    char16_t buf[24];
    char16_t* end = buf + 24;
    const char16_t* b = Digits(end, static_cast<int64_t>(value));
    out.append(b, static_cast<size_t>(end - b));
  } else {
    out += nvk::rtl::FloatToStr(value);
  }
}

namespace {

// The first buffer of a writer: small, since most texts are (a value, a
// fragment); it grows geometrically up to Writer::kChunk.
constexpr size_t kFirstBuffer = 256;

}  // namespace

void Writer::SettlePages() noexcept { fill_.reset(); }

Writer::Writer(TextForm form, size_t capacity_hint) : form_(form) {
  if (capacity_hint > 0) text_.reserve(capacity_hint);
}

Writer::Writer(TextForm form, Sink& sink) : sink_(&sink), form_(form) {}

Writer::~Writer() { std::free(buf_); }

void Writer::MakeRoom(size_t n) {
  // REQUIRES n <= kChunk, so that no piece moved on is longer.
  const size_t capacity = static_cast<size_t>(end_ - buf_);
  if (capacity >= kChunk || Staged() + n > kChunk) {
    MoveOn();
    if (n <= capacity) return;
  }
  // A bigger buffer, never cleared: the text is written into it directly.
  const size_t used = Staged();
  const size_t bigger = std::max({used + n, std::min(capacity * 4, kChunk), kFirstBuffer});
  auto* buf = static_cast<char16_t*>(std::realloc(buf_, bigger * sizeof(char16_t)));
  if (buf == nullptr) throw std::bad_alloc();
  buf_ = buf;
  cur_ = buf + used;
  end_ = buf + bigger;
}

void Writer::MoveOn() {
  const std::u16string_view staged(buf_, Staged());
  if (staged.empty()) return;
  if (sink_ != nullptr) {
    sink_->Put(staged);
  } else {
    // Grown here rather than by append: fourfold, so that a text of
    // unknown length is copied about a third of its length in all, and
    // into a block advised before it is written.
    if (text_.capacity() - text_.size() < staged.size())
      ReserveText(std::max(text_.size() + staged.size(), text_.capacity() * 4));
    text_.append(staged);
  }
  moved_ += staged.size();
  cur_ = buf_;
}

void Writer::PutString(std::u16string_view s) {
  const char16_t* p = s.data();
  const char16_t* e = p + s.size();
  if (s.size() <= kSlice) {
    Reserve(kMaxEscape * s.size() + 3);
    char16_t* out = cur_;
    if (comma_) *out++ = u',';
    *out++ = u'"';
    out = form_ == TextForm::SuperObject ? Escape<TextForm::SuperObject>(out, p, e)
                                         : Escape<TextForm::LkJSON>(out, p, e);
    *out++ = u'"';
    cur_ = out;
    return;
  }
  Reserve(2);
  PutComma();
  *cur_++ = u'"';
  PutEscaped(s);
  Reserve(1);
  *cur_++ = u'"';
}

void Writer::PutEscaped(std::u16string_view s) {
  const char16_t* p = s.data();
  const char16_t* e = p + s.size();
  while (p < e) {
    const char16_t* q = p + std::min<size_t>(kSlice, static_cast<size_t>(e - p));
    Reserve(kMaxEscape * static_cast<size_t>(q - p));
    cur_ = EscapeForm(form_, cur_, p, q);
    p = q;
  }
}

void Writer::PutRaw(std::u16string_view text) {
  while (!text.empty()) {
    const size_t n = std::min(text.size(), kChunk);
    Reserve(n);
    cur_ = CopyUnits(cur_, text.data(), n);
    text.remove_prefix(n);
  }
}

void Writer::Framed(std::u16string_view open, std::u16string_view value,
                    std::u16string_view close) {
  const size_t most = 1 + open.size() + kMaxEscape * value.size() + close.size();
  if (value.size() <= kSlice && most <= kChunk) {
    // The usual entry: one reservation, then three copies.
    Reserve(most);
    char16_t* out = cur_;
    if (comma_) *out++ = u',';
    out = CopyUnits(out, open.data(), open.size());
    out = form_ == TextForm::SuperObject
              ? Escape<TextForm::SuperObject>(out, value.data(), value.data() + value.size())
              : Escape<TextForm::LkJSON>(out, value.data(), value.data() + value.size());
    cur_ = CopyUnits(out, close.data(), close.size());
  } else {
    Reserve(1);
    PutComma();
    PutRaw(open);
    PutEscaped(value);
    PutRaw(close);
  }
  comma_ = true;
}

void Writer::Integer(int64_t value) {
  Reserve(21);
  PutComma();
  uint64_t u = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  if (value < 0) *cur_++ = u'-';
  size_t n = 1;
  for (uint64_t t = u; t >= 10; t /= 10) ++n;
  cur_ += n;
  char16_t* d = cur_;
  do {
    *--d = static_cast<char16_t>(u'0' + u % 10);
    u /= 10;
  } while (u != 0);
  comma_ = true;
}

void Writer::Double(double value) {
  if (!std::isnan(value) && IsPlainInteger(value)) {
    Integer(static_cast<int64_t>(value));
    return;
  }
  nvk::rtl::String text;
  AppendDouble(text, value);
  Raw(text);
}

void Writer::Boolean(bool value) { Raw(value ? std::u16string_view(u"true") : u"false"); }

void Writer::Null() { Raw(u"null"); }

void Writer::Raw(std::u16string_view fragment) {
  Reserve(1);
  PutComma();
  // In pieces, so that a long fragment does not grow the buffer.
  PutRaw(fragment);
  comma_ = true;
}

std::u16string_view Writer::View() {
  if (sink_ != nullptr) return {buf_, Staged()};
  MoveOn();
  return text_;
}

void Writer::ReserveText(size_t total) {
  if (sink_ != nullptr || total <= text_.capacity()) return;
  // A fresh string takes exactly `total` (growing one in place would at
  // least double it).
  nvk::rtl::String bigger;
  bigger.reserve(total);
  SettlePages();  // the old room is freed below
  // The text so far is copied to the front of the new room; the rest is
  // faulted in ahead of the writing.
  const size_t kept = text_.size();
  fill_ =
      detail::PageFill::Start(bigger.data() + kept, (bigger.capacity() - kept) * sizeof(char16_t));
  bigger.append(text_);
  text_.swap(bigger);
}

nvk::rtl::String Writer::Take() {
  MoveOn();
  SettlePages();
  nvk::rtl::String out = std::move(text_);
  text_ = nvk::rtl::String();
  moved_ = 0;
  comma_ = false;
  return out;
}

void Writer::Flush() {
  if (sink_ != nullptr) MoveOn();
}

void Writer::Clear() noexcept {
  SettlePages();
  cur_ = buf_;
  text_.clear();
  moved_ = 0;
  comma_ = false;
}

}  // namespace nvk::json
