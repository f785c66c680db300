#pragma once

// The strings of JSON text, scanned and unescaped by one set of rules: the
// parsers use them, and so does a reader that walks a text itself and must
// agree with the parsers on every string.
//
// C is the text's code unit: char16_t for UTF-16 text, unsigned char for
// UTF-8 text.

#include <array>
#include <cstddef>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace nvk::json {

// The first quotation mark or backslash in [q, end), or end.
template <class C>
[[gnu::always_inline]] inline const C* FindQuoteOrBackslash(const C* q, const C* end) noexcept {
#ifdef __SSE2__
  if constexpr (sizeof(C) == 2) {
    // Two blocks at a time, their hits packed to one bit per code unit.
    while (end - q >= 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 8));
      const __m128i quote = _mm_set1_epi16(u'"'), backslash = _mm_set1_epi16(u'\\');
      const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_packs_epi16(_mm_or_si128(_mm_cmpeq_epi16(a, quote), _mm_cmpeq_epi16(a, backslash)),
                          _mm_or_si128(_mm_cmpeq_epi16(b, quote), _mm_cmpeq_epi16(b, backslash)))));
      if (m != 0) return q + __builtin_ctz(m);
      q += 16;
    }
  }
  constexpr ptrdiff_t kLanes = 16 / sizeof(C);
  while (end - q >= kLanes) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    __m128i hit;
    if constexpr (sizeof(C) == 1)
      hit = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                         _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    else
      hit = _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16(u'"')),
                         _mm_cmpeq_epi16(v, _mm_set1_epi16(u'\\')));
    const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (m != 0) return q + __builtin_ctz(m) / sizeof(C);
    q += kLanes;
  }
#endif
  while (q < end && *q != u'"' && *q != u'\\') ++q;
  return q;
}

// The value of a hexadecimal digit, or -1.
inline int HexDigitValue(char16_t c) noexcept {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

namespace detail {
// The code unit of each escape of one letter common to both syntaxes, by
// its letter; 0 for every other code unit.
inline constexpr auto kEscapes = [] {
  std::array<char16_t, 128> t{};
  t['"'] = u'"';
  t['\\'] = u'\\';
  t['/'] = u'/';
  t['b'] = u'\b';
  t['f'] = u'\f';
  t['n'] = u'\n';
  t['r'] = u'\r';
  t['t'] = u'\t';
  return t;
}();
}  // namespace detail

// The code unit the escape at q (a backslash) stands for, its length in
// the text in `size`; or -1 where the syntax refuses it or the text ends
// inside it. `lk`: the uLkJSON syntax, which takes \' too. A \u escape of a
// surrogate gives it as it stands, paired or not.
template <class C>
[[gnu::always_inline]] inline int DecodeEscape(const C* q, const C* end, bool lk,
                                               size_t& size) noexcept {
  size = 2;
  if (end - q < 2) return -1;
  // The escapes of one letter by a table, with no jump that depends on
  // the letter; the others below.
  if (q[1] < detail::kEscapes.size() && detail::kEscapes[q[1]] != 0) return detail::kEscapes[q[1]];
  if (q[1] == u'\'') return lk ? u'\'' : -1;
  if (q[1] != u'u' || end - q < 6) return -1;
  int v = 0;
  for (int k = 2; k < 6; ++k) {
    const int h = HexDigitValue(q[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  size = 6;
  return v;
}

}  // namespace nvk::json
