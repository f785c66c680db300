// Tests of the tool's text rules: where UTF-8 goes wrong, and the escapes
// that keep names and values from steering a terminal.

#include <gtest/gtest.h>
#include <nvk/rtl/string.h>
#include <nvk/tools/text_rules.h>

#include <string>
#include <vector>

namespace {

using nvk::tool::EscapeControls;
using nvk::tool::EscapeControlsUtf8;
using nvk::tool::FindInvalidUtf8;

TEST(Utf8Check, FindsTheFirstByteOutOfPlace) {
  constexpr size_t kNone = std::string::npos;
  struct Case {
    std::string bytes;
    size_t strict, generalized;  // the offset each way
  };
  const Case cases[] = {
      {"", kNone, kNone},
      {"plain \x7F", kNone, kNone},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", kNone, kNone},  // é € 😀
      {"\xF4\x8F\xBF\xBF", kNone, kNone},                      // U+10FFFF
      {"ab\xFF", 2, 2},
      {"\xC0\x80", 0, 0},              // overlong U+0000
      {"\xC1\xBF", 0, 0},              // overlong U+007F
      {"\xE0\x9F\xBF", 0, 0},          // overlong U+07FF
      {"\xF0\x8F\xBF\xBF", 0, 0},      // overlong U+FFFF
      {"\xF4\x90\x80\x80", 0, 0},      // beyond U+10FFFF
      {"x\x80", 1, 1},                 // a stray continuation byte
      {"\xE2\x82\xAC\xE2\x82", 3, 3},  // cut short at the end
      {"\xE2\x82z", 0, 0},             // cut short before another character
      {"\xED\xA0\x80", 0, kNone},      // U+D800, the generalized form
      {"\xED\xBF\xBF", 0, kNone},      // U+DFFF
      {"\xED\x9F\xBF", kNone, kNone},  // U+D7FF, just below the surrogates
      // Long runs of ASCII before, between and after the other bytes.
      {"0123456789abcdef\xC3\xA9"
       "0123456789abcdefg",
       kNone, kNone},
      {"0123456789abcdef\xC3\xA9"
       "0123456789\xFF"
       "abcdefgh",
       28, 28},
      {"0123456789abcde\x80", 15, 15},
      {"01234567\xED\xA0\x80"
       "01234567\xE2\x82",
       8, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(FindInvalidUtf8(c.bytes, false), c.strict);
    EXPECT_EQ(FindInvalidUtf8(c.bytes, true), c.generalized);
  }
}

// Checked in pieces, a text gives the answer of a check from its start,
// wherever a piece boundary falls: inside a sequence, on a fault, just
// before or after one, or among stray continuation bytes.
TEST(Utf8Check, PiecesGiveTheAnswerOfTheWholeText) {
  // ASCII, two-, three- and four-byte characters and a surrogate in the
  // generalized form, so boundaries land on every byte of a sequence.
  const std::string body =
      "ab\xC3\xA9"
      "c\xE2\x82\xAC"
      "de\xF0\x9F\x98\x80"
      "f\xED\xA0\x80"
      "0123456789abcdefghij";
  const std::string faults[] = {"\xFF",        "\x80",     "\x80\x80\x80\x80\x80",
                                "\xC0\x80",    "\xE2\x82", "\xF4\x90\x80\x80",
                                "\xED\xBF\xBF"};
  std::vector<std::string> texts = {body + body + body};
  for (const std::string& fault : faults) {
    for (size_t at = 0; at <= body.size(); ++at) {
      texts.push_back(body.substr(0, at) + fault + body.substr(at) + body);
      // A second fault later on must not hide the first.
      texts.push_back(body.substr(0, at) + fault + body + "\xFF" + body);
    }
  }
  for (const std::string& text : texts) {
    for (const bool generalized : {false, true}) {
      const size_t whole = FindInvalidUtf8(text, generalized);
      for (size_t piece = 4; piece <= 12; ++piece) {
        SCOPED_TRACE(testing::PrintToString(text) + " in pieces of " + std::to_string(piece));
        EXPECT_EQ(FindInvalidUtf8(text, generalized, piece), whole);
      }
    }
  }
  // A text large enough to be split on its own, with its fault past the
  // first pieces, and the same text well-formed.
  std::string large;
  while (large.size() < (size_t{40} << 20)) large += body;
  EXPECT_EQ(FindInvalidUtf8(large, false), 15u);  // the generalized surrogate
  EXPECT_EQ(FindInvalidUtf8(large, true), std::string::npos);
  const size_t fault_at = large.size() - 3 * body.size() + 2;
  large.insert(fault_at, "\xC3");
  EXPECT_EQ(FindInvalidUtf8(large, true), fault_at);
}

TEST(TerminalText, EscapesWhatCouldSteerATerminalAndKeepsTheRest) {
  struct Case {
    std::u16string text;
    std::string shown;  // UTF-8
  };
  const Case cases[] = {
      {u"Café 😀 ação", "Café 😀 ação"},
      {u"a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {u"\x1b[2J\a\x7f", "\\x1b[2J\\x07\\x7f"},
      {std::u16string(u"a\0b", 3), "a\\x00b"},
      {u"\u0080\u0085\u009f\u00a0", "\\u0080\\u0085\\u009f\u00a0"},
      {u"\u202eevil\u202c \u2066x\u2069 \u200e\u200f\u061c",
       "\\u202eevil\\u202c \\u2066x\\u2069 "
       "\\u200e\\u200f\\u061c"},
      {u"\u2067\u2068\u202a\u202b\u202d", "\\u2067\\u2068\\u202a\\u202b\\u202d"},
      {std::u16string(u"x\xD800y\xDC00", 4), "x\\ud800y\\udc00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(nvk::rtl::ToUtf8(EscapeControls(c.text)), c.shown);
    // The UTF-8 form gives the same, but for lone surrogates, whose bytes
    // are not UTF-8 and show as bytes.
    if (c.text.find(u'\xD800') == std::u16string::npos) {
      EXPECT_EQ(EscapeControlsUtf8(nvk::rtl::ToUtf8(c.text)), c.shown);
    }
  }
  EXPECT_EQ(EscapeControlsUtf8("a\xFF\xED\xA0\x80z"), "a\\xff\\xed\\xa0\\x80z");
}

}  // namespace
