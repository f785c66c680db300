#include <gtest/gtest.h>
#include <nvk/rtl/string.h>

namespace nvk::rtl {
namespace {

TEST(Utf8, RoundTripKeepsEveryCodeUnit) {
  struct Case {
    const char* what;
    String text;
    std::string utf8;
  };
  const Case cases[] = {
      {"ascii", u"Pedido 42", "Pedido 42"},
      {"accents", u"Preço ação", "Pre\xC3\xA7o a\xC3\xA7\xC3\xA3o"},
      {"nul inside", String(u"a\0b", 3), std::string("a\0b", 3)},
      {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"lone high", String(1, char16_t(0xD83D)), "\xED\xA0\xBD"},
      {"lone low", String(1, char16_t(0xDE00)) + u"x", "\xED\xB8\x80x"},
      {"reversed pair", String{char16_t(0xDE00), char16_t(0xD83D)}, "\xED\xB8\x80\xED\xA0\xBD"},
      {"empty", u"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ToUtf8(c.text), c.utf8);
    EXPECT_EQ(FromUtf8(c.utf8), c.text);
  }
}

// Long texts go through ToUtf8 a piece at a time and ASCII eight code units
// at a time: a character or a pair placed across any such boundary (the
// pieces are 1024 code units) comes out whole, and lone surrogates stay as
// they are.
TEST(Utf8, LongTextsKeepEveryCharacterAcrossBlocksAndPieces) {
  const String pieces[] = {u"é", u"€", u"\U0001F600", String(1, char16_t(0xD83D)),
                           String(1, char16_t(0xDE00))};
  for (const String& piece : pieces) {
    for (size_t at : {size_t{0}, size_t{7}, size_t{8}, size_t{1022}, size_t{1023}, size_t{1024},
                      size_t{2047}}) {
      SCOPED_TRACE(testing::Message() << "at " << at << ", " << piece.size() << " units");
      const String text = String(at, u'a') + piece + String(40, u'b');
      const std::string utf8 = std::string(at, 'a') + ToUtf8(piece) + std::string(40, 'b');
      EXPECT_EQ(ToUtf8(text), utf8);
      std::string room(3 * text.size(), '\0');
      size_t lone = 0;
      char* end = EncodeUtf8(text, room.data(), &lone);
      if (piece.size() == 1 && piece[0] >= 0xD800 && piece[0] <= 0xDFFF) {
        EXPECT_EQ(end, nullptr);
        EXPECT_EQ(lone, at);
      } else {
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(std::string(room.data(), end), utf8);
      }
    }
  }
}

TEST(Utf8, InvalidBytesBecomeReplacementCharacters) {
  struct Case {
    std::string utf8;
    String text;
  };
  const Case cases[] = {
      {"\x80", u"\uFFFD"},
      {"a\xC3", u"a\uFFFD"},                              // truncated
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"\xE2\x82x", u"\uFFFD\uFFFDx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(FromUtf8(c.utf8), c.text);
  }
}

TEST(Identifiers, FollowTheFrameworkRules) {
  struct Case {
    String name;
    bool valid;
  };
  const Case cases[] = {
      {u"Pedido", true}, {u"_x1", true},  {u"Preço", true}, {u"é", true},
      {u"a_b_9", true},  {u"", false},    {u"1abc", false}, {u"Valor Total", false},
      {u"a-b", false},   {u"a.b", false}, {u"ação2", true}, {String(u"x\0", 2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.name));
    EXPECT_EQ(IsValidIdent(c.name), c.valid);
  }
}

TEST(Case, ComparesWithoutLetterCaseBeyondAscii) {
  EXPECT_TRUE(SameText(u"PREÇO", u"preço"));
  EXPECT_TRUE(SameText(u"Id", u"ID"));
  EXPECT_FALSE(SameText(u"Id", u"Ids"));
  EXPECT_LT(CompareText(u"abc", u"ABD"), 0);
  EXPECT_EQ(UpperCase(u"ação"), u"AÇÃO");
  EXPECT_EQ(LowerCase(u"ÁGUA"), u"água");
}

// Where the systems' case rules part: POSIX maps by Unicode's full rules
// (ICU), Windows one code unit to one with the invariant locale's table (its
// NLS functions, which leave "İ" as it is), as the framework does on each.
TEST(Case, WhereThePlatformsDifferEachFollowsItsOwnRules) {
  struct Case {
    const char* name;
    String (*map)(std::u16string_view);
    std::u16string_view text;
    std::u16string_view posix, windows;
  } cases[] = {
      {"sharp s upper", UpperCase, u"straße", u"STRASSE", u"STRAßE"},
      {"final sigma lower", LowerCase, u"ΟΔΟΣ", u"οδος", u"οδοσ"},
      {"dotted I lower", LowerCase, u"İ", u"i\u0307", u"İ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef _WIN32
    EXPECT_EQ(c.map(c.text), c.windows);
#else
    EXPECT_EQ(c.map(c.text), c.posix);
#endif
  }
  // Comparison agrees on both: Unicode folding, or the linguistic NLS
  // comparison, takes "SS" for "ß" and a final sigma for a sigma.
  EXPECT_EQ(CompareText(u"STRASSE", u"straße"), 0);
  EXPECT_EQ(CompareText(u"ΟΔΟΣ", u"οδος"), 0);
}

TEST(Numbers, TextFormsAreLocaleIndependent) {
  EXPECT_EQ(IntToStr(-42), u"-42");
  EXPECT_EQ(IntToStr(INT64_MIN), u"-9223372036854775808");
  EXPECT_EQ(FloatToStr(1.5), u"1.5");
  EXPECT_EQ(FloatToStr(100), u"100");
  EXPECT_EQ(FloatToStr(0.1 + 0.2), u"0.3");
  EXPECT_EQ(FloatToStr(1e20), u"1E20");
  EXPECT_EQ(FloatToStr(-2.5e-7), u"-2.5E-7");
  EXPECT_EQ(FloatToStr(1234567.5), u"1234567.5");  // fixed up to 15 digits before the point
  EXPECT_EQ(FloatToStr(123456789012345.0), u"123456789012345");
  EXPECT_EQ(FloatToStr(1e15), u"1E15");
  EXPECT_EQ(FloatToStr(0.00001), u"0.00001");
  EXPECT_EQ(FloatToStr(0.000001), u"1E-6");
  EXPECT_EQ(FloatToStr(4444444.444444444444), u"4444444.44444444");
  EXPECT_EQ(TryStrToInt64(u" 12 "), 12);
  EXPECT_EQ(TryStrToInt64(u"+7"), 7);
  EXPECT_EQ(TryStrToInt64(u"+-5"), std::nullopt);  // one sign at most
  EXPECT_EQ(TryStrToInt64(u"1.0"), std::nullopt);
  EXPECT_EQ(TryStrToInt64(u"99999999999999999999"), std::nullopt);
  EXPECT_EQ(TryStrToFloat(u"1.25e2"), 125.0);
  EXPECT_EQ(TryStrToFloat(u"1,5"), std::nullopt);
  EXPECT_EQ(TryStrToFloat(u"inf"), std::nullopt);
  EXPECT_EQ(TryStrToFloat(u"+-1.5"), std::nullopt);
}

TEST(Trim, RemovesBlanksAndControlsAtBothEnds) {
  EXPECT_EQ(Trim(u" \t a b \r\n"), u"a b");
  EXPECT_EQ(Trim(u"   "), u"");
}

}  // namespace
}  // namespace nvk::rtl
