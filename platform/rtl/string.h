#pragma once
// Text of the framework: UTF-16 strings, the UTF-8 edge, and the string
// helpers (case, identifiers, numbers) that the rest of the library shares.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nvk::rtl {

// Every string is a string of UTF-16 code units. The framework's wide-string
// type is the same type, so converting between the two never changes text.
using String = std::u16string;
using WideString = std::u16string;

// The platform's line break, used where lines are joined into one text.
#ifdef _WIN32
inline constexpr std::u16string_view sLineBreak = u"\r\n";
#else
inline constexpr std::u16string_view sLineBreak = u"\n";
#endif

// UTF-16 to UTF-8. Lone surrogates are written in the generalized UTF-8 form
// (three bytes, as if they were characters), so every UTF-16 text, U+0000
// included, survives a round trip through FromUtf8.
std::string ToUtf8(std::u16string_view text);
// The encoder under ToUtf8, for callers that write into their own memory:
// text as UTF-8 at out, which has room for three bytes per code unit;
// returns the end of what it wrote. A lone surrogate is written as ToUtf8
// writes it, or, where `lone` is given, ends the encoding: the result is
// null and *lone the surrogate's offset in text. ASCII goes eight code units
// at a time where SSE2 is there.
char* EncodeUtf8(std::u16string_view text, char* out, size_t* lone = nullptr);

// UTF-8 to UTF-16. Accepts the generalized form for lone surrogates (a
// surrogate pair spelled as two such sequences joins into the pair again).
// Each byte that does not start a well-formed sequence (stray continuation
// bytes, overlong forms, values beyond U+10FFFF, truncated sequences) becomes
// one U+FFFD; decoding never fails.
String FromUtf8(std::string_view text);
// FromUtf8, appending to out. Decoding the pieces of a text cut just before
// ASCII bytes gives the same text as decoding the whole.
void AppendFromUtf8(String& out, std::string_view text);
// The decoder under FromUtf8, for callers that decode runs of a larger text
// into their own memory (the JSON parser): the bytes [s, s + n) decoded into
// `out`, which has room for n + kUtf8DecodeSlack code units; returns the
// code units written. `readable` (at least n) bytes from s on may be read:
// ASCII is widened 16 bytes at a time where that many are readable, and such
// a block may reach past the run, its code units there written but not
// counted. Bytes of 0x80 and above are decoded a sequence at a time, never
// past the run.
inline constexpr size_t kUtf8DecodeSlack = 16;
size_t DecodeUtf8(const unsigned char* s, size_t n, size_t readable, char16_t* out);

// Decimal text of an integer: digits with a leading minus when negative.
String IntToStr(int64_t value);

// Text of a double: the shortest text that reads back as the same value,
// at most 15 significant digits as the framework's general format, a full
// stop as decimal separator whatever the locale ("1.5", "100", "1E20").
String FloatToStr(double value);

// Parses a whole decimal number with an optional sign, blanks around it
// allowed. Gives nothing for any other text or a value out of range.
std::optional<int64_t> TryStrToInt64(std::u16string_view text);
// Parses a decimal number (optional sign, fraction, exponent), blanks around
// it allowed, always with a full stop. Gives nothing for any other text.
std::optional<double> TryStrToFloat(std::u16string_view text);

// Case mapping, not locale-sensitive, by the system's rules: on POSIX full
// Unicode mapping (ICU: "ß" upper is "SS", a final sigma lowers to "ς",
// "İ" lowers to "i" and a combining dot); on Windows the NLS functions,
// which map each code unit to one with the invariant locale's table ("ß"
// stays "ß", every sigma lowers to "σ", "İ" stays "İ"), as the framework
// does there.
String UpperCase(std::u16string_view text);
String LowerCase(std::u16string_view text);
// Compares without regard to letter case: < 0, 0, > 0. Unicode case
// folding on POSIX, the linguistic NLS comparison that ignores case on
// Windows; both take "STRASSE" for "straße".
int CompareText(std::u16string_view a, std::u16string_view b);
inline bool SameText(std::u16string_view a, std::u16string_view b) {
  return CompareText(a, b) == 0;
}

// True when text is an identifier: a letter or underscore, then letters,
// digits or underscores. Letters and digits beyond ASCII ("ç", "é") count.
bool IsValidIdent(std::u16string_view text);

// Removes characters up to U+0020 at both ends (the framework's Trim).
String Trim(std::u16string_view text);

}  // namespace nvk::rtl
