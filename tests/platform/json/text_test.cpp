#include <gtest/gtest.h>
#include <nvk/json/text.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace nvk::json {
namespace {

using namespace std::string_literals;

TEST(KeyHash, GivesTheHashesOfTheDocumentKeys) {
  struct Case {
    const char16_t* key;
    uint32_t hash;
  };
  const Case cases[] = {
      {u"Items", 0x7E952287},
      {u"Value", 0x52BC2B02},
      {u"IndexFieldNames", 0x47D0AB5F},
      {u"MasterFields", 0x2AE5F5CF},
      {u"Type", 0x28DB73A6},
      {u"Size", 0x28B6A71F},
      {u"Name", 0x2810D105},
      {u"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(nvk::rtl::ToUtf8(c.key));
    EXPECT_EQ(KeyHash(c.key), c.hash);
  }
}

TEST(MemberOrder, OrdersTheDocumentObjectsAsEachFormWrites) {
  static constexpr std::u16string_view kField[] = {u"Name", u"Value", u"Size", u"Type"};
  static constexpr std::u16string_view kDetail[] = {u"Name", u"Items", u"Type", u"IndexFieldNames",
                                                    u"MasterFields"};
  constexpr auto kFieldOrder = MemberOrder(TextForm::SuperObject, kField);
  constexpr auto kDetailOrder = MemberOrder(TextForm::SuperObject, kDetail);
  static_assert(kFieldOrder == std::array<size_t, 4>{1, 3, 2, 0});  // Value, Type, Size, Name
  EXPECT_EQ(kDetailOrder, (std::array<size_t, 5>{1, 3, 4, 2, 0}));  // Items, IndexFieldNames, ...
  EXPECT_EQ(MemberOrder(TextForm::SuperObject, {u"Name", u"Items"}), (std::array<size_t, 2>{1, 0}));
  EXPECT_EQ(MemberOrder(TextForm::LkJSON, kDetail), (std::array<size_t, 5>{0, 1, 2, 3, 4}));
}

TEST(MemberOrder, EqualHashesStandInAscendingCodeUnitOrder) {
  // ('A' + K) * 129 + 0xC2 == ('B' + K) * 129 + 'A': the same hash.
  const std::u16string_view a = u"A\u00C2", b = u"BA";
  ASSERT_EQ(KeyHash(a), KeyHash(b));
  EXPECT_TRUE(KeyPrecedes(a, b));
  EXPECT_FALSE(KeyPrecedes(b, a));
  EXPECT_FALSE(KeyPrecedes(a, a));
  EXPECT_EQ(MemberOrder(TextForm::SuperObject, {b, a}), (std::array<size_t, 2>{1, 0}));
}

struct EscapeCase {
  const char* what;
  std::u16string value;
  std::u16string super_object;  // the quoted text in each form
  std::u16string lk_json;
};

const EscapeCase kEscapes[] = {
    {"tab", u"a\tb", u"\"a\tb\"", u"\"a\\tb\""},
    {"U+0001", u"\x01", u"\"\x01\"", u"\"\\u0001\""},
    {"U+001F", u"\x1F", u"\"\x1F\"", u"\"\\u001F\""},
    {"U+001B", u"\x1B", u"\"\x1B\"", u"\"\\u001B\""},
    {"U+0000 in the middle", u"a\0b"s, u"\"a\\u0000b\"", u"\"a\\u0000b\""},
    {"backspace, form feed, line feed, carriage return", u"\b\f\n\r", u"\"\b\f\n\r\"",
     u"\"\\b\\f\\n\\r\""},
    {"solidus", u"a/b", u"\"a\\/b\"", u"\"a\\/b\""},
    {"backslash", u"a\\b", u"\"a\\\\b\"", u"\"a\\\\b\""},
    {"quotation mark", u"say \"hi\"", u"\"say \\\"hi\\\"\"", u"\"say \\\"hi\\\"\""},
    {"apostrophe and DEL stay raw", u"'\x7F", u"\"'\x7F\"", u"\"'\x7F\""},
    {"accented letters", u"Ação é", u"\"Ação é\"", u"\"Ação é\""},
    {"above U+FFFF", u"\U0001F600", u"\"\U0001F600\"", u"\"\U0001F600\""},
    {"lone surrogate", u"\xD800x"s, u"\"\xD800x\""s, u"\"\xD800x\""s},
    {"empty", u"", u"\"\"", u"\"\""},
    // Longer than one 8-unit block, escapes on and around block edges.
    {"escapes at block edges", u"0123456/89abcde\\ghijklmnop\"",
     u"\"0123456\\/89abcde\\\\ghijklmnop\\\"\"", u"\"0123456\\/89abcde\\\\ghijklmnop\\\"\""},
    {"control at block edge", u"01234567\t9abcdef\x01", u"\"01234567\t9abcdef\x01\"",
     u"\"01234567\\t9abcdef\\u0001\""},
};

TEST(Escaping, EachFormEscapesItsTableAndNothingElse) {
  for (const EscapeCase& c : kEscapes) {
    SCOPED_TRACE(c.what);
    nvk::rtl::String so, lk;
    AppendQuoted(so, c.value, TextForm::SuperObject);
    AppendQuoted(lk, c.value, TextForm::LkJSON);
    EXPECT_EQ(so, c.super_object);
    EXPECT_EQ(lk, c.lk_json);

    Writer w(TextForm::SuperObject);
    w.String(c.value);
    EXPECT_EQ(w.Take(), c.super_object);
    Writer l(TextForm::LkJSON);
    l.String(c.value);
    EXPECT_EQ(l.Take(), c.lk_json);
  }
}

TEST(Escaping, LongValuesKeepEveryCodeUnit) {
  // A pattern whose length is no multiple of 8, repeated past the writer's
  // slice size, so every block offset and slice boundary is crossed.
  const std::u16string pattern = u"ab/cd\u00e9\t\x01\"fgh\\\0"s;
  const std::u16string so_pattern = u"ab\\/cd\u00e9\t\x01\\\"fgh\\\\\\u0000";
  const std::u16string lk_pattern = u"ab\\/cd\u00e9\\t\\u0001\\\"fgh\\\\\\u0000";
  std::u16string value, so, lk;
  for (int i = 0; i < 1000; ++i) value += pattern, so += so_pattern, lk += lk_pattern;
  Writer w(TextForm::SuperObject);
  w.String(value);
  EXPECT_EQ(w.Take(), u"\"" + so + u"\"");
  Writer l(TextForm::LkJSON);
  l.Key(value);
  EXPECT_EQ(l.Take(), u"\"" + lk + u"\":");
}

TEST(Writer, WritesTheExampleDocumentsOfBothForms) {
  // One dataset M with a field Id (size 10) holding 1, written member by
  // member in the order MemberOrder gives, as a streaming writer does.
  static constexpr std::u16string_view kField[] = {u"Name", u"Value", u"Size", u"Type"};
  static constexpr std::u16string_view kDataset[] = {u"Name", u"Items"};
  auto write = [](TextForm form) {
    Writer w(form);
    w.BeginArray();
    w.BeginObject();
    for (size_t d : MemberOrder(form, kDataset)) {
      w.Key(kDataset[d]);
      if (d == 0) {
        w.String(u"M");
        continue;
      }
      w.BeginArray();
      w.BeginArray();
      w.BeginObject();
      for (size_t f : MemberOrder(form, kField)) {
        w.Key(kField[f]);
        switch (f) {
          case 0:
            w.String(u"Id");
            break;
          case 1:
            w.String(u"1");
            break;
          case 2:
            form == TextForm::LkJSON ? w.Double(10) : w.Integer(10);
            break;
          default:
            w.String(u"string");
            break;
        }
      }
      w.EndObject();
      w.EndArray();
      w.EndArray();
    }
    w.EndObject();
    w.EndArray();
    return w.Take();
  };
  EXPECT_EQ(write(TextForm::SuperObject),
            u"[{\"Items\":[[{\"Value\":\"1\",\"Type\":\"string\",\"Size\":10,\"Name\":\"Id\"}]],"
            u"\"Name\":\"M\"}]");
  EXPECT_EQ(write(TextForm::LkJSON),
            u"[{\"Name\":\"M\",\"Items\":[[{\"Name\":\"Id\",\"Value\":\"1\",\"Size\":10,"
            u"\"Type\":\"string\"}]]}]");
}

TEST(Writer, PutsCommasBetweenSiblingsOnly) {
  Writer w(TextForm::SuperObject);
  w.BeginArray();
  w.BeginArray();
  w.EndArray();
  w.BeginObject();
  w.EndObject();
  w.Raw(u"{\"Type\":\"string\"}");
  w.Boolean(true);
  w.Boolean(false);
  w.Null();
  w.BeginObject();
  w.Key(u"a");
  w.BeginArray();
  w.Integer(1);
  w.Integer(2);
  w.EndArray();
  w.Key(u"b");
  w.String(u"");
  w.EndObject();
  w.EndArray();
  EXPECT_EQ(w.View(), u"[[],{},{\"Type\":\"string\"},true,false,null,{\"a\":[1,2],\"b\":\"\"}]");
  EXPECT_EQ(w.Length(), w.View().size());
}

TEST(Writer, WritesIntegersAndDoublesInTheirForms) {
  struct Case {
    const char* what;
    bool integer;
    int64_t i;
    double d;
    const char16_t* text;
  };
  const Case cases[] = {
      {"zero", true, 0, 0, u"0"},
      {"negative", true, -5, 0, u"-5"},
      {"largest", true, std::numeric_limits<int64_t>::max(), 0, u"9223372036854775807"},
      {"smallest", true, std::numeric_limits<int64_t>::min(), 0, u"-9223372036854775808"},
      {"size through a double", false, 0, 10, u"10"},
      {"32-bit extremes", false, 0, 2147483647.0, u"2147483647"},
      {"32-bit extremes, negative", false, 0, -2147483648.0, u"-2147483648"},
      {"15 digits stay digits", false, 0, 999999999999999.0, u"999999999999999"},
      {"10^15 takes an exponent", false, 0, 1e15, u"1E15"},
      {"fraction, full stop", false, 0, 1.5, u"1.5"},
      {"15 significant digits", false, 0, 0.1 + 0.2, u"0.3"},
      {"negative exponent", false, 0, 1e-7, u"1E-7"},
      {"not a number", false, 0, std::nan(""), u"null"},
      {"infinity", false, 0, std::numeric_limits<double>::infinity(), u"null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Writer w(TextForm::LkJSON);
    c.integer ? w.Integer(c.i) : w.Double(c.d);
    EXPECT_EQ(w.Take(), c.text);
    if (!c.integer) {
      nvk::rtl::String s = u"x";
      AppendDouble(s, c.d);
      EXPECT_EQ(s, u"x" + nvk::rtl::String(c.text));
    }
  }
}

TEST(Writer, TakeHandsTheTextOverAndStartsAfresh) {
  Writer w(TextForm::SuperObject, 4);
  w.BeginArray();
  for (int i = 0; i < 100000; ++i) w.Integer(i);
  w.EndArray();
  const nvk::rtl::String text = w.Take();
  EXPECT_EQ(text.substr(0, 8), u"[0,1,2,3");
  EXPECT_EQ(text.substr(text.size() - 7), u",99999]");
  EXPECT_EQ(w.Length(), 0u);
  w.Integer(7);  // no comma: a new text
  EXPECT_EQ(w.Take(), u"7");
  w.String(u"x");
  w.Clear();
  w.String(u"y");
  EXPECT_EQ(w.View(), u"\"y\"");
}

// Keeps every piece a writer gives it.
class Pieces final : public Sink {
 public:
  void Put(std::u16string_view text) override { pieces.emplace_back(text); }
  std::u16string Joined() const {
    std::u16string all;
    for (const std::u16string& p : pieces) all += p;
    return all;
  }
  std::vector<std::u16string> pieces;
};

// The same calls on any writer: many short values, a value and a fragment
// each longer than a piece, escapes everywhere.
void WriteMixed(Writer& w) {
  const std::u16string long_value(Writer::kChunk + 7, u'/');
  const std::u16string long_fragment = u"\"" + std::u16string(Writer::kChunk * 2, u'x') + u"\"";
  w.BeginArray();
  for (int i = 0; i < 5000; ++i) {
    w.BeginObject();
    w.Key(u"k\"" + nvk::rtl::IntToStr(i));
    w.String(u"a/b\t\x01");
    w.EndObject();
    w.Integer(-i);
  }
  w.String(long_value);
  w.Raw(long_fragment);
  w.Framed(u"{\"Value\":\"", long_value, u"\"}");
  w.Double(2.5);
  w.Boolean(true);
  w.Null();
  w.EndArray();
}

TEST(Writer, WithASinkGivesTheSameTextInBoundedPieces) {
  for (TextForm form : {TextForm::SuperObject, TextForm::LkJSON}) {
    SCOPED_TRACE(form == TextForm::SuperObject ? "SuperObject" : "LkJSON");
    Writer own(form);
    WriteMixed(own);
    const nvk::rtl::String expected = own.Take();

    Pieces sink;
    Writer w(form, sink);
    WriteMixed(w);
    EXPECT_EQ(w.Length(), expected.size());
    const std::u16string unflushed(w.View());
    w.Flush();
    ASSERT_GT(sink.pieces.size(), 2u);
    EXPECT_EQ(sink.pieces.back(), unflushed);  // View shows only what the sink lacks
    for (const std::u16string& p : sink.pieces) {
      EXPECT_FALSE(p.empty());
      EXPECT_LE(p.size(), Writer::kChunk);
    }
    EXPECT_EQ(sink.Joined(), expected);
    w.Flush();  // nothing new: no empty piece
    EXPECT_FALSE(sink.pieces.back().empty());
  }
}

TEST(Writer, FramedWritesItsValueEscapedBetweenFixedText) {
  struct Case {
    const char* what;
    TextForm form;
    std::u16string value;
    const char16_t* text;  // after a first element 1
  };
  const Case cases[] = {
      {"plain", TextForm::SuperObject, u"abc", u"[1,<\"abc\">]"},
      {"empty", TextForm::LkJSON, u"", u"[1,<\"\">]"},
      {"SuperObject escapes", TextForm::SuperObject, u"/\"\t\0"s, u"[1,<\"\\/\\\"\t\\u0000\">]"},
      {"uLkJSON escapes", TextForm::LkJSON, u"/\"\t\x1f"s, u"[1,<\"\\/\\\"\\t\\u001F\">]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Writer w(c.form);
    w.BeginArray();
    w.Integer(1);
    w.Framed(u"<\"", c.value, u"\">");
    w.EndArray();
    EXPECT_EQ(w.Take(), c.text);
  }
  // Fixed text longer than a piece goes through whole, and counts as one
  // value: the next one gets its comma.
  const std::u16string open = u"\"" + std::u16string(Writer::kChunk + 3, u'o');
  Writer w(TextForm::SuperObject);
  w.BeginArray();
  w.Framed(open, u"v/", u"\"");
  w.Integer(2);
  w.EndArray();
  EXPECT_EQ(w.Take(), u"[" + open + u"v\\/\",2]");
}

TEST(Writer, TextsOfTensOfMegabytesKeepEveryCodeUnit) {
  // From 32 MiB on, the writer's text is written into a block whose pages
  // threads of the writer's fault in, front first, while the text is
  // written into it (huge pages where the kernel has them, small ones when
  // those are dear): one reserved ahead, one that the text grows into, one
  // whose room is made again part-way (a new block, the text so far moved
  // into it, the threads of the old one stopped), and one dropped part-way
  // and written anew into the same block.
  struct Case {
    const char* what;
    size_t reserve;  // code units
    size_t values;   // of about 1,000 code units each
    size_t again;    // room made again after half the values (0: none)
    bool clear;      // Clear after half the values, then all of them anew
  };
  const Case cases[] = {{"reserved ahead", size_t{17} << 20, 16000, 0, false},
                        {"grown into", 0, 9000, 0, false},
                        {"room made again", size_t{17} << 20, 30000, size_t{33} << 20, false},
                        {"cleared and written anew", size_t{17} << 20, 16000, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Writer w(TextForm::LkJSON);
    if (c.reserve > 0) w.ReserveText(c.reserve);
    std::u16string value(1000, u'x');
    value[500] = u'/';
    std::u16string expected;
    auto write = [&](size_t from, size_t to) {
      for (size_t i = from; i < to; ++i) {
        value[i % 499] = static_cast<char16_t>(u'a' + i % 26);
        value[999] = static_cast<char16_t>(0x400 + i);  // a different last unit every time
        if (i > 0) expected += u',';
        AppendQuoted(expected, value, TextForm::LkJSON);
        w.String(value);
      }
    };
    expected = u"[";
    w.BeginArray();
    write(0, c.values / 2);
    if (c.again > 0) w.ReserveText(c.again);
    if (c.clear) {
      w.Clear();
      expected = u"[";
      w.BeginArray();
      write(0, c.values / 2);
    }
    write(c.values / 2, c.values);
    w.EndArray();
    expected += u']';
    const nvk::rtl::String text = w.Take();
    ASSERT_EQ(text.size(), expected.size());
    EXPECT_TRUE(text == expected);  // no dump of the whole text on failure
    EXPECT_GE(text.capacity(), std::max(c.reserve, c.again));
  }
}

}  // namespace
}  // namespace nvk::json
