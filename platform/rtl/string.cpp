/*
 * Converts text between UTF-16 and UTF-8, and numbers to and from decimal text. ToUtf8 and
 * AppendFromUtf8 provide the memory and leave the work to EncodeUtf8 and DecodeUtf8, which write
 * through raw pointers and rely on the caller for room. Both coders take ASCII in blocks where
 * SSE2 is there and drop to a scalar step at the first other character, so the two paths must
 * agree. The number parsers trim, narrow to ASCII, and accept text only when std::from_chars
 * consumes all of it.
 */
#include <nvk/rtl/port.h>
#include <nvk/rtl/string.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace nvk::rtl {

namespace {

// An empty result stands both for empty input and for a character beyond ASCII; the number parsers
// reject the two alike.
std::string NarrowAscii(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    if (c > 0x7F) return {};
    out.push_back(static_cast<char>(c));
  }
  return out;
}

std::u16string_view TrimView(std::u16string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && text[b] <= u' ') ++b;
  while (e > b && text[e - 1] <= u' ') --e;
  return text.substr(b, e - b);
}

}  // namespace

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  // Through a buffer a piece at a time; a piece never ends between the two
  // halves of a surrogate pair.
  constexpr size_t kPiece = 1024;
  char buffer[3 * kPiece];
  while (!text.empty()) {
    size_t n = std::min(kPiece, text.size());
    // A high surrogate at the end of a piece is left for the next one: with 1025 units and a high
    // surrogate at index 1023, the first piece takes 1023. n cannot reach zero, since a shortened
    // piece started at 1024.
    if (n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
    out.append(buffer, EncodeUtf8(text.substr(0, n), buffer));
    text.remove_prefix(n);
  }
  return out;
}

char* EncodeUtf8(std::u16string_view text, char* out, size_t* lone) {
  char* p = out;
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
#ifdef __SSE2__
    if (n - i >= 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      // Any code unit from U+0080 up has a bit in 0xFF80.
      const auto ascii = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(-128)), _mm_setzero_si128())));
      // Eight bytes stored, as many kept as lead the block in ASCII (the
      // room of eight code units holds them).
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
      // The mask has two bits per code unit, so the count of trailing ones is halved: a block
      // starting "abé" has its low four bits set and gives k = 2. Bytes stored past k are
      // overwritten later or lie beyond the returned end.
      const unsigned k = ascii == 0xFFFF ? 8 : static_cast<unsigned>(__builtin_ctz(~ascii)) / 2;
      p += k;
      i += k;
      if (k == 8) continue;
    }
#endif
    const char32_t c = text[i];
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
      ++i;
      continue;
    }
    char32_t code = c;
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        // For D83D DE00 this is 0x10000 + 0xF400 + 0x200 = 0x1F600. The increment here steps onto
        // the second half, and the one after the branch steps past it.
        code = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
      } else if (lone != nullptr) {
        *lone = i;
        return nullptr;
      }
    }
    ++i;
    if (code < 0x800) {
      *p++ = static_cast<char>(0xC0 | (code >> 6));
    } else if (code < 0x10000) {
      *p++ = static_cast<char>(0xE0 | (code >> 12));
      *p++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    } else {
      *p++ = static_cast<char>(0xF0 | (code >> 18));
      *p++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      *p++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    }
    *p++ = static_cast<char>(0x80 | (code & 0x3F));
  }
  return p;
}

size_t DecodeUtf8(const unsigned char* s, size_t n, size_t readable, char16_t* out) {
  char16_t* o = out;
  size_t i = 0;
  while (i < n) {
#ifdef __SSE2__
    if (readable - i >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      const __m128i zero = _mm_setzero_si128();
      // All 16 units are stored before it is known how many count. They fit because o never runs
      // ahead of i, i is below n, and out has kUtf8DecodeSlack units beyond n.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(v, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(v, zero));
      const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
      const size_t ascii = high == 0 ? 16 : static_cast<size_t>(__builtin_ctz(high));
      // The run ends inside this block: with 5 bytes left and 16 ASCII bytes loaded, o moves by 5
      // only.
      if (ascii >= n - i) {
        o += n - i;
        break;
      }
      i += ascii;
      o += ascii;
      if (high == 0) continue;
    }
#endif
    if (s[i] < 0x80) {
      *o++ = s[i++];
      continue;
    }
    // s[i] >= 0x80.
    const unsigned b = s[i];
    // C0 and C1 are kept out because they could only start overlong forms of ASCII; they reach the
    // code below with len 0 and become U+FFFD.
    if (b >= 0xC2 && b <= 0xDF && i + 1 < n && (s[i + 1] & 0xC0) == 0x80) {
      *o++ = static_cast<char16_t>(((b & 0x1F) << 6) | (s[i + 1] & 0x3F));
      i += 2;
      continue;
    }
    size_t len = 0;
    uint32_t cp = 0, min = 0;
    if (b >= 0xE0 && b <= 0xEF) {
      len = 3, cp = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, cp = b & 0x07, min = 0x10000;
    }
    bool ok = len > 0 && len <= n - i;
    for (size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Only one byte is skipped, so the rest of a bad sequence is tried again: E2 82 at the end of
    // the run gives two U+FFFD, while E2 82 AC gives U+20AC. The min test turns away overlong
    // forms such as E0 80 80.
    if (!ok || cp < min || cp > 0x10FFFF) {
      *o++ = u'\uFFFD';
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      // Surrogates arrive here in the generalized form; kept as code units,
      // so a pair written as two sequences becomes the pair again.
      *o++ = static_cast<char16_t>(cp);
    }
    i += len;
  }
  return static_cast<size_t>(o - out);
}

void AppendFromUtf8(String& out, std::string_view text) {
  // No byte gives more than one code unit (four bytes give two): room for
  // the bytes and the decoder's slack first, trimmed to what was written.
  const size_t at = out.size();
  out.resize(at + text.size() + kUtf8DecodeSlack);
  // Passing text.size() as readable keeps the 16-byte loads inside text; a shorter tail is decoded
  // without them.
  const size_t units = DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                  text.size(), out.data() + at);
  out.resize(at + units);
}

String FromUtf8(std::string_view text) {
  String out;
  out.reserve(text.size());
  AppendFromUtf8(out, text);
  return out;
}

String IntToStr(int64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return String(buf, r.ptr);
}

String FloatToStr(double value) {
  if (std::isnan(value)) return u"NAN";
  if (std::isinf(value)) return value > 0 ? u"INF" : u"-INF";
  // Significant digits and decimal exponent: the shortest form that reads
  // back, or 15 digits when that is longer (the framework's precision).
  char buf[64];
  // One byte is held back for the terminator that std::atoi needs. 0.1 + 0.2 has 17 digits here,
  // so it is written again with 14 after the point and ends up as "0.3" once the zeros are
  // dropped.
  auto r = std::to_chars(buf, buf + sizeof buf - 1, value, std::chars_format::scientific);
  if (std::count_if(buf, std::find(buf, r.ptr, 'e'), [](char c) { return c >= '0' && c <= '9'; }) >
      15)
    r = std::to_chars(buf, buf + sizeof buf - 1, value, std::chars_format::scientific, 14);
  *r.ptr = '\0';
  const char* e = std::find(buf, r.ptr, 'e');
  const bool negative = buf[0] == '-';
  std::string digits;
  for (const char* p = buf; p < e; ++p)
    if (*p >= '0' && *p <= '9') digits.push_back(*p);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int exponent = std::atoi(e + 1);
  // General format: fixed while at most 15 digits stand before the point and
  // the value is at least 0.00001; otherwise "1.5E20", "2.5E-7".
  std::string s = negative ? "-" : "";
  if (exponent >= -5 && exponent < 15) {
    if (exponent < 0) {
      // 0.00025 has exponent -4, so three zeros go between the point and "25".
      s.append("0.").append(static_cast<size_t>(-exponent - 1), '0').append(digits);
    } else {
      const size_t whole = static_cast<size_t>(exponent) + 1;
      // Digits that end before the point are padded: 100 has digits "1" and exponent 2, so two
      // zeros follow. 1234.5 has five digits and whole = 4, so the point goes after the fourth.
      if (digits.size() <= whole) {
        s.append(digits).append(whole - digits.size(), '0');
      } else {
        s.append(digits, 0, whole).append(1, '.').append(digits, whole);
      }
    }
  } else {
    s.append(digits, 0, 1);
    if (digits.size() > 1) s.append(1, '.').append(digits, 1);
    s.append(1, 'E').append(std::to_string(exponent));
  }
  return String(s.begin(), s.end());
}

std::optional<int64_t> TryStrToInt64(std::u16string_view text) {
  std::string s = NarrowAscii(TrimView(text));
  if (s.empty()) return std::nullopt;
  const char* b = s.data();
  const char* e = b + s.size();
  // std::from_chars takes a minus but no plus, so the plus is stepped over here; without the
  // second test "+-5" would read as -5.
  if (*b == '+' && ++b != e && *b == '-') return std::nullopt;  // one sign only
  int64_t v = 0;
  auto r = std::from_chars(b, e, v);
  if (r.ec != std::errc() || r.ptr != e) return std::nullopt;
  return v;
}

std::optional<double> TryStrToFloat(std::u16string_view text) {
  std::string s = NarrowAscii(TrimView(text));
  if (s.empty()) return std::nullopt;
  const char* b = s.data();
  const char* e = b + s.size();
  if (*b == '+' && ++b != e && *b == '-') return std::nullopt;  // one sign only
  for (const char* p = b; p < e; ++p) {
    // from_chars would take "inf", "nan" and hexadecimal forms: not numbers here.
    if (!((*p >= '0' && *p <= '9') || *p == '.' || *p == 'e' || *p == 'E' || *p == '-' ||
          *p == '+'))
      return std::nullopt;
  }
  double v = 0;
  auto r = std::from_chars(b, e, v);
  if (r.ec != std::errc() || r.ptr != e) return std::nullopt;
  return v;
}

String UpperCase(std::u16string_view text) { return port::UpperCase(text); }

String LowerCase(std::u16string_view text) { return port::LowerCase(text); }

int CompareText(std::u16string_view a, std::u16string_view b) { return port::CompareText(a, b); }

bool IsValidIdent(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // Must be read before i moves. A surrogate pair at the start is one first character, so the
    // letter-only rule applies to the whole pair.
    const bool first = i == 0;
    char32_t c = text[i++];
    if (c >= 0xD800 && c <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i++] - 0xDC00);
    if (c != u'_' && !(first ? port::IsLetter(c) : port::IsLetterOrDigit(c))) return false;
  }
  return !text.empty();
}

String Trim(std::u16string_view text) { return String(TrimView(text)); }

}  // namespace nvk::rtl
