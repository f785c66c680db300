#include <nvk/serialization/detail/writer.h>
#include <nvk/serialization/utf8_writer.h>

#include <cstdint>
#include <memory>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace nvk::serialization {

namespace {

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Turns the writer's pieces of UTF-16 text into UTF-8 chunks for the
// caller's sink. A piece may end inside a surrogate pair: its high half
// waits for the next piece.
class Utf8Chunks final : public nvk::json::Sink {
 public:
  explicit Utf8Chunks(const Utf8Sink& sink) : sink_(sink), bytes_(new char[kUtf8ChunkBytes]) {}

  void Put(std::u16string_view text) override {
    char* out = bytes_.get();
    size_t i = 0;
    if (pending_ != 0) {
      const char16_t high = pending_;
      pending_ = 0;
      if (!text.empty() && IsLow(text[0])) {
        out = Encode(out, 0x10000 + ((static_cast<uint32_t>(high) - 0xD800) << 10) +
                              (static_cast<uint32_t>(text[0]) - 0xDC00));
        i = 1;
      } else {
        out = Encode(out, high);
      }
    }
    size_t end = text.size();
    if (end > i && IsHigh(text[end - 1])) pending_ = text[--end];
    out = Convert(out, text.data() + i, text.data() + end);
    Give(out);
  }

  // The text's last code unit, when it is a high surrogate left alone.
  void Finish() {
    if (pending_ == 0) return;
    char* out = Encode(bytes_.get(), pending_);
    pending_ = 0;
    Give(out);
  }

 private:
  void Give(const char* end) {
    const size_t n = static_cast<size_t>(end - bytes_.get());
    if (n > 0) sink_(std::string_view(bytes_.get(), n));
  }

  // One code point (a lone surrogate too, as if it were a character).
  static char* Encode(char* out, uint32_t c) {
    if (c < 0x80) {
      *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *out++ = static_cast<char>(0xC0 | (c >> 6));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *out++ = static_cast<char>(0xE0 | (c >> 12));
      *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *out++ = static_cast<char>(0xF0 | (c >> 18));
      *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
  }

  // [s, e), in which a high surrogate is never last: eight code units at a
  // time while they are ASCII, the first other character of a block on
  // its own.
  static char* Convert(char* out, const char16_t* s, const char16_t* e) {
#ifdef __SSE2__
    while (e - s >= 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
      // Any code unit from U+0080 up has a bit in 0xFF80.
      const unsigned ascii = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(-128)), _mm_setzero_si128())));
      // Eight bytes stored, as many kept as lead the block in ASCII (the
      // room of eight code units holds them).
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
      if (ascii == 0xFFFF) {
        s += 8;
        out += 8;
        continue;
      }
      const unsigned k = static_cast<unsigned>(__builtin_ctz(~ascii)) / 2;
      s += k;
      out += k;
      out = One(out, s, e);
    }
#endif
    while (s < e) out = One(out, s, e);
    return out;
  }

  // The character at s (a pair joined), advancing s.
  static char* One(char* out, const char16_t*& s, const char16_t* e) {
    const uint32_t c = *s++;
    if (IsHigh(static_cast<char16_t>(c)) && s < e && IsLow(*s))
      return Encode(out, 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(*s++) - 0xDC00));
    return Encode(out, c);
  }

  const Utf8Sink& sink_;
  std::unique_ptr<char[]> bytes_;  // one chunk; written before it is read, never cleared
  char16_t pending_ = 0;
};

}  // namespace

void WriteDataSourceListUtf8(const nvk::rtl::TObjectList* list, nvk::json::TextForm form,
                             const Utf8Sink& sink) {
  Utf8Chunks chunks(sink);
  detail::WriteDataSourceList(list, form, chunks);
  chunks.Finish();
}

}  // namespace nvk::serialization
