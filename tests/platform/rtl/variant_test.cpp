/*
 * Pins how a Variant converts to text, numbers and booleans, and how two of them compare.
 * Conversions that have no meaning must raise EVariantError naming both the source and the target
 * type. Comparison follows the same conversions, so it can raise as well as give true or false.
 */
#include <gtest/gtest.h>
#include <nvk/rtl/exception.h>
#include <nvk/rtl/variant.h>

namespace nvk::rtl {
namespace {

TEST(Variant, ConvertsAsTheFrameworkDoes) {
  EXPECT_EQ(Variant().AsString(), u"");
  EXPECT_EQ(Variant(true).AsString(), u"True");
  EXPECT_EQ(Variant(int64_t{-5}).AsString(), u"-5");
  EXPECT_EQ(Variant(2.5).AsString(), u"2.5");
  EXPECT_EQ(Variant(u"42").AsInt64(), 42);
  EXPECT_EQ(Variant(u"2.5").AsInt64(), 2);  // half to even
  // 3.5 lies halfway between 3 and 4 and goes to the even 4, just as 2.5 above goes to 2.
  EXPECT_EQ(Variant(3.5).AsInt64(), 4);
  EXPECT_EQ(Variant().AsInt64(), 0);
  EXPECT_EQ(Variant(u"1e3").AsDouble(), 1000.0);
  EXPECT_TRUE(Variant(u"true").AsBoolean());
  EXPECT_FALSE(Variant(int64_t{0}).AsBoolean());
}

TEST(Variant, ImpossibleConversionsRaiseWithTheTypes) {
  struct Case {
    const char* what;
    Variant v;
    int to;  // 0 text, 1 integer, 2 float, 3 boolean
    const char16_t* message;
  };
  const Case cases[] = {
      {"null to text", Variant::Null(), 0,
       u"Could not convert variant of type (Null) into type (String)"},
      {"word to integer", Variant(u"abc"), 1,
       u"Could not convert variant of type (String) into type (Int64)"},
      {"word to float", Variant(u"abc"), 2,
       u"Could not convert variant of type (String) into type (Double)"},
      {"word to boolean", Variant(u"sim"), 3,
       u"Could not convert variant of type (String) into type (Boolean)"},
      {"array to text", VarArrayOf({1, 2}), 0,
       u"Could not convert variant of type (Array) into type (String)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      switch (c.to) {
        case 0:
          (void)c.v.AsString();
          break;
        case 1:
          (void)c.v.AsInt64();
          break;
        case 2:
          (void)c.v.AsDouble();
          break;
        default:
          (void)c.v.AsBoolean();
          break;
      }
      // FAIL returns from the whole test, so the cases after one that converts are not run.
      FAIL() << "converted";
    } catch (const EVariantError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  // 1 shifted by 40 is 1099511627776, too large for 32 bits; AsInteger raises rather than cutting
  // it down.
  EXPECT_THROW(Variant(int64_t{1} << 40).AsInteger(), EVariantError);
}

TEST(Variant, ComparesTextAndNumbersByTheFrameworkRules) {
  EXPECT_TRUE(Variant(u"string") == Variant(u"string"));
  EXPECT_FALSE(Variant(u"String") == Variant(u"string"));
  EXPECT_TRUE(Variant(int64_t{0}) == Variant(0));
  EXPECT_TRUE(Variant(u"10") == Variant(10));
  EXPECT_TRUE(Variant(10.0) == Variant(10));
  EXPECT_FALSE(Variant::Null() == Variant(u""));
  EXPECT_TRUE(Variant::Null() == Variant::Null());
  // An empty Variant equals empty text, while Null, two lines up, does not.
  EXPECT_TRUE(Variant() == Variant(u""));
  // Against a number, text is compared by its number, as "10" with 10 above; a word has none, so
  // the comparison itself raises.
  EXPECT_THROW((void)(Variant(5) == Variant(u"string")), EVariantError);
  EXPECT_TRUE(VarArrayOf({1, u"a"}) == VarArrayOf({1, u"a"}));
}

}  // namespace
}  // namespace nvk::rtl
