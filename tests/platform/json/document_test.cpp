#include <gtest/gtest.h>
#include <nvk/json/document.h>
#include <nvk/json/value.h>
#include <nvk/rtl/exception.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nvk::json {
namespace {

using namespace std::string_literals;

Document ParseAs(Syntax s, std::u16string_view text) {
  return s == Syntax::Lenient ? Document::Parse(text) : Document::ParseLkJSON(text);
}

// The parsed value in a canonical text (uLkJSON form: document order).
nvk::rtl::String Canonical(const Document& d) {
  return Value::FromNode(d.Root()).ToText(TextForm::LkJSON);
}

struct Accepted {
  const char* what;
  std::u16string text;
  std::u16string canonical;
};

struct Refused {
  const char* what;
  std::u16string text;
  size_t offset;
  const char* reason;
};

void ExpectAccepted(Syntax s, const Accepted* cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const Accepted& c = cases[i];
    SCOPED_TRACE(c.what);
    try {
      EXPECT_EQ(Canonical(ParseAs(s, c.text)), c.canonical);
    } catch (const EJSONError& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

void ExpectRefused(Syntax s, const Refused* cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const Refused& c = cases[i];
    SCOPED_TRACE(c.what);
    try {
      (void)ParseAs(s, c.text);
      ADD_FAILURE() << "parsed";
    } catch (const EJSONError& e) {
      EXPECT_EQ(e.Offset(), c.offset);
      EXPECT_EQ(e.Message(), u"Invalid JSON at offset " + nvk::rtl::IntToStr(c.offset) + u": " +
                                 nvk::rtl::FromUtf8(c.reason));
    }
  }
}

// `part` n times over.
std::u16string Times(std::u16string_view part, int n) {
  std::u16string out;
  for (int i = 0; i < n; ++i) out += part;
  return out;
}

// Strings whose escapes fall at every place of the blocks a string is read
// in, longer than the room first set aside for them, and at the text's end.
const std::u16string kManyEscapes = u"\"" + Times(u"abcdefg\\\"\\u00e9\\n", 40) + u"\"";
const std::u16string kManyEscapesUndone = u"\"" + Times(u"abcdefg\\\"é\\n", 40) + u"\"";
const std::u16string kEscapesToTheEnd = u"\"" + Times(u"abcdefghi\\t", 20);

const Accepted kLenientAccepted[] = {
    {"SuperObject form", u"[{\"Items\":[[{\"Value\":\"1\",\"Size\":10}]],\"Name\":\"M\"}]",
     u"[{\"Items\":[[{\"Value\":\"1\",\"Size\":10}]],\"Name\":\"M\"}]"},
    {"whitespace of JSON", u" \t\r\n[ 1 ,\n2 ] \n", u"[1,2]"},
    {"empty containers", u"[[],{},[[]]]", u"[[],{},[[]]]"},
    {"top-level scalars", u"\"x\"", u"\"x\""},
    {"raw controls in strings", u"[\"a\tb\x01\x1F\n\"]", u"[\"a\\tb\\u0001\\u001F\\n\"]"},
    {"raw U+0000 in a string", u"\"a\0b\""s, u"\"a\\u0000b\""},
    {"every escape undone", u"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0041\\u00e9\\u00C9\"",
     u"\"\\\"\\\\\\/\\b\\f\\n\\r\\tAéÉ\""},
    {"surrogate pair escapes", u"\"\\uD83D\\uDE00\"", u"\"\U0001F600\""},
    {"lone surrogate escape", u"\"\\uDC00\"", u"\"\xDC00\""s},
    {"raw characters beyond U+FFFF", u"\"\U0001F600ç\"", u"\"\U0001F600ç\""},
    {"numbers", u"[0,-0,12,1.5,-1.5e-3,2E+3]", u"[0,0,12,1.5,-0.0015,2000]"},
    {"integer limits", u"[9223372036854775807,-9223372036854775808]",
     u"[9223372036854775807,-9223372036854775808]"},
    {"beyond the limits: doubles", u"[9223372036854775808,-9223372036854775809]",
     u"[9.22337203685478E18,-9.22337203685478E18]"},
    {"literals", u"[true,false,null]", u"[true,false,null]"},
    {"member order kept", u"{\"b\":1,\"a\":2}", u"{\"b\":1,\"a\":2}"},
    {"long strings with many escapes", u"[" + kManyEscapes + u"," + kManyEscapes + u"]",
     u"[" + kManyEscapesUndone + u"," + kManyEscapesUndone + u"]"},
    {"keys met again, and keys that only look like them",
     u"[{\"Name\":1,\"Nam\":2},{\"Name\":3,\"Name \":4},{\"Na\\u006De\":5},{\"Name\" :6},"
     u"{\"Name\":7},{\"Size\":1,\"Situacao\":2},{\"Size\":\"\",\"\":3},{\"\":4}]",
     u"[{\"Name\":1,\"Nam\":2},{\"Name\":3,\"Name \":4},{\"Name\":5},{\"Name\":6},"
     u"{\"Name\":7},{\"Size\":1,\"Situacao\":2},{\"Size\":\"\",\"\":3},{\"\":4}]"},
    {"an escape as the last code unit", u"[\"" + Times(u"x", 30) + u"\\n\"]",
     u"[\"" + Times(u"x", 30) + u"\\n\"]"},
};

const Refused kLenientRefused[] = {
    {"empty text", u"", 0, "unexpected end of text"},
    {"whitespace only", u"  ", 2, "unexpected end of text"},
    {"unclosed array", u"[1", 2, "unexpected end of text"},
    {"unclosed string", u"[\"abc", 5, "unexpected end of text"},
    {"trailing comma in an array", u"[1,]", 3, "unexpected character"},
    {"missing comma", u"[1 2]", 3, "expected ',' or ']'"},
    {"trailing comma in an object", u"{\"a\":1,}", 7, "expected a string key"},
    {"missing comma between members", u"{\"a\":1 \"b\":2}", 7, "expected ',' or '}'"},
    {"missing colon", u"{\"a\" 1}", 5, "expected ':'"},
    {"unquoted key", u"{a:1}", 1, "expected a string key"},
    {"single quotes", u"['x']", 1, "unexpected character"},
    {"comment", u"/* c */[]", 0, "unexpected character"},
    {"leading zero", u"01", 1, "unexpected text after the value"},
    {"plus sign", u"+1", 0, "unexpected character"},
    {"fraction without digits", u"[1.]", 1, "invalid number"},
    {"exponent without digits", u"1e+", 0, "invalid number"},
    {"minus alone", u"-", 0, "invalid number"},
    {"upper-case literal", u"True", 0, "unexpected character"},
    {"cut literal", u"[nul]", 1, "invalid literal"},
    {"NaN", u"NaN", 0, "unexpected character"},
    {"unknown escape", u"\"a\\x\"", 2, "invalid escape"},
    {"escape of a letter beyond ASCII", u"\"\\\u016E\"", 1, "invalid escape"},
    {"apostrophe escape", u"\"\\'\"", 1, "invalid escape"},
    {"short \\u escape", u"\"\\u12G4\"", 1, "invalid escape"},
    {"\\u escape cut by the end", u"\"\\u12", 5, "unexpected end of text"},
    {"string with escapes cut by the end", kEscapesToTheEnd, kEscapesToTheEnd.size(),
     "unexpected end of text"},
    {"string cut after a backslash", kEscapesToTheEnd + u"\\", kEscapesToTheEnd.size() + 1,
     "unexpected end of text"},
    {"unknown escape after many", kEscapesToTheEnd + u"\\x\"", kEscapesToTheEnd.size(),
     "invalid escape"},
    {"\\u escape cut after many", kEscapesToTheEnd + u"\\u0", kEscapesToTheEnd.size() + 3,
     "unexpected end of text"},
    {"a key met again without its value", u"[{\"Name\":1},{\"Name\":}]", 20,
     "unexpected character"},
    {"text after the value", u"[1] x", 4, "unexpected text after the value"},
    {"two values", u"1 2", 2, "unexpected text after the value"},
    {"byte order mark", u"\uFEFF[]", 0, "unexpected character"},
    {"close without open", u"]", 0, "unexpected character"},
    {"mismatched close", u"[1}", 2, "expected ',' or ']'"},
};

TEST(LenientParser, AcceptsStrictJsonAndRawControls) {
  ExpectAccepted(Syntax::Lenient, kLenientAccepted, std::size(kLenientAccepted));
}

TEST(LenientParser, RefusesEverythingElseWithTheOffset) {
  ExpectRefused(Syntax::Lenient, kLenientRefused, std::size(kLenientRefused));
}

std::u16string Nested(int arrays, std::u16string_view inner) {
  return std::u16string(arrays, u'[') + std::u16string(inner) + std::u16string(arrays, u']');
}

TEST(LenientParser, RefusesAValueInsideMoreThan31Containers) {
  EXPECT_NO_THROW(Document::Parse(Nested(31, u"1")));
  EXPECT_NO_THROW(Document::Parse(Nested(32, u"")));  // the innermost [] stands inside 31
  const Refused refused[] = {
      {"a number inside 32 arrays", Nested(32, u"1"), 32, "nesting deeper than 31 levels"},
      {"33 empty arrays", Nested(33, u""), 32, "nesting deeper than 31 levels"},
      {"a member inside 32", Nested(31, u"{\"a\":1}"), 32, "nesting deeper than 31 levels"},
  };
  ExpectRefused(Syntax::Lenient, refused, std::size(refused));
  // Objects count as arrays do: 16 objects in 16 arrays around a value.
  std::u16string mixed;
  for (int i = 0; i < 16; ++i) mixed += u"[{\"k\":";
  mixed += u"1";
  for (int i = 0; i < 16; ++i) mixed += u"}]";
  EXPECT_THROW(Document::Parse(mixed), EJSONError);  // the 1 stands inside 32
  mixed = mixed.substr(6, mixed.size() - 8);         // one level less: inside 30
  EXPECT_NO_THROW(Document::Parse(mixed));
}

// The document of one dataset with one field entry and one detail, in the
// uLkJSON form (member order differs from the SuperObject form).
const std::u16string kDocument =
    u"[{\"Name\":\"M\",\"Items\":[[{\"Name\":\"Id\",\"Value\":\"1\",\"Size\":10,"
    u"\"Type\":\"string\"},{\"Name\":\"D\",\"Items\":[[{\"Name\":\"Note\",\"Value\":"
    u"\"a\\/b\",\"Size\":20,\"Type\":\"string\"}]],\"Type\":\"dataset\","
    u"\"IndexFieldNames\":\"Id\",\"MasterFields\":\"Id\"}]]}]";

TEST(Document, WalksByIndexAndKeyInEitherSyntax) {
  for (Syntax s : {Syntax::Lenient, Syntax::LkJSON}) {
    SCOPED_TRACE(s == Syntax::Lenient ? "lenient" : "uLkJSON");
    const Document doc = ParseAs(s, kDocument);
    const Node root = doc.Root();
    ASSERT_EQ(root.Kind(), NodeKind::Array);
    ASSERT_EQ(root.Length(), 1u);
    const Node master = root.At(0);
    EXPECT_EQ(master.Member(u"Name").StringView(), u"M");
    const Node record = master.Member(u"Items").At(0);
    ASSERT_EQ(record.Length(), 2u);
    const Node field = record.At(0);
    EXPECT_EQ(field.Member(u"Size").Kind(), NodeKind::Integer);
    EXPECT_EQ(field.Member(u"Size").Integer(), 10);
    EXPECT_EQ(field.Member(u"Type").Text(), u"string");
    const Node detail = record.At(1);
    EXPECT_EQ(detail.Member(u"MasterFields").Text(), u"Id");
    EXPECT_EQ(detail.Member(u"Items").At(0).At(0).Member(u"Value").Text(), u"a/b");
    // Absent, never an error.
    EXPECT_FALSE(field.Member(u"name"));  // letter case counts
    EXPECT_FALSE(record.At(2));
    EXPECT_FALSE(root.Member(u"Name"));  // an array has no members
    EXPECT_FALSE(field.At(0));           // an object has no elements
    EXPECT_EQ(field.Member(u"Missing").Text(), u"");
    EXPECT_EQ(field.Member(u"Missing").Integer(), 0);
    EXPECT_EQ(Node().Length(), 0u);
    // Members by position, in document order.
    ASSERT_EQ(field.Length(), 4u);
    EXPECT_EQ(field.KeyAt(3), u"Type");
    EXPECT_EQ(field.ValueAt(1).Text(), u"1");
    EXPECT_EQ(field.Child(2).Integer(), 10);
    EXPECT_EQ(record.Child(1).Member(u"Name").Text(), u"D");
    EXPECT_FALSE(field.ValueAt(4));
    EXPECT_EQ(field.KeyAt(4), u"");
  }
}

TEST(Document, StringsWithoutEscapesAreViewsIntoTheText) {
  const std::u16string text = u"[\"plain\",\"a\\/b\"]";
  const Document doc = Document::Parse(text);
  const std::u16string_view plain = doc.Root().At(0).StringView();
  EXPECT_EQ(plain.data(), text.data() + 2);
  const std::u16string_view decoded = doc.Root().At(1).StringView();
  EXPECT_EQ(decoded, u"a/b");
  EXPECT_FALSE(decoded.data() >= text.data() && decoded.data() < text.data() + text.size());
  EXPECT_EQ(doc.Source().data(), text.data());
}

TEST(Document, NodesSurviveAMoveOfTheDocument) {
  const std::u16string text = u"{\"k\":[\"v\\n\"]}";
  Document doc = Document::Parse(text);
  const Node v = doc.Root().Member(u"k").At(0);
  Document moved = std::move(doc);
  EXPECT_EQ(v.StringView(), u"v\n");
  EXPECT_EQ(moved.Root().Member(u"k").Length(), 1u);
}

TEST(Document, DuplicateKeysLetTheLastCount) {
  const Document doc = Document::Parse(u"{\"a\":1,\"b\":2,\"a\":3}");
  EXPECT_EQ(doc.Root().Member(u"a").Integer(), 3);
  EXPECT_EQ(doc.Root().Length(), 3u);
  // Two keys in one pass find what Member finds for each.
  const auto [a, b] = doc.Root().Members(u"a", u"b");
  EXPECT_EQ(a.Integer(), 3);
  EXPECT_EQ(b.Integer(), 2);
  const auto [c, a2] = doc.Root().Members(u"c", u"a");
  EXPECT_FALSE(c.Exists());
  EXPECT_EQ(a2.Integer(), 3);
  const Document array = Document::Parse(u"[1]");
  EXPECT_FALSE(array.Root().Members(u"a", u"b").first.Exists());
}

TEST(Document, ElementsOfALargeArrayAreReachedDirectly) {
  std::u16string text = u"[";
  for (int i = 0; i < 100000; ++i) text += (i ? u"," : u"") + nvk::rtl::IntToStr(i);
  text += u"]";
  const Document doc = Document::Parse(text);
  const Node root = doc.Root();
  ASSERT_EQ(root.Length(), 100000u);
  for (size_t i = 0; i < root.Length(); i += 9973) EXPECT_EQ(root.At(i).Integer(), int64_t(i));
  EXPECT_EQ(root.At(99999).Integer(), 99999);
  // Denser than the node array's first guess (one node per two code units).
  std::u16string dense = u"[";
  for (int i = 0; i < 50000; ++i) dense += u"0,";
  dense += u"[]]";
  const Document d = Document::Parse(dense);
  ASSERT_EQ(d.Root().Length(), 50001u);
  EXPECT_EQ(d.Root().At(49999).Kind(), NodeKind::Integer);
  EXPECT_EQ(d.Root().At(50000).Kind(), NodeKind::Array);
}

TEST(Document, TextsOfTensOfMegabytesReadWhole) {
  // From 32 MiB on, the node array and the arena are written into blocks
  // whose pages threads fault in a bounded distance ahead of the parse,
  // the room given out part by part. Records of a view, a string with an
  // escape (decoded into the arena) and a number, then a run of numbers
  // denser than the node array's first guess, so that it grows while the
  // threads run; in UTF-16 and UTF-8 text.
  constexpr int kRecords = 450000, kDense = 3000000;
  std::u16string text = u"[";
  for (int i = 0; i < kRecords; ++i) {
    const nvk::rtl::String n = nvk::rtl::IntToStr(i);
    text += u"[\"v" + n + u"\",\"a\\/b" + n + u"\"," + n + u"],";
  }
  for (int i = 0; i < kDense; ++i) text += u"7,";
  text += u"0]";
  ASSERT_GT(text.size() * sizeof(char16_t), size_t{32} << 20);
  auto check = [&](const Document& doc) {
    const Node root = doc.Root();
    ASSERT_EQ(root.Length(), size_t{kRecords} + kDense + 1);
    for (int i = 0; i < kRecords; ++i) {
      const nvk::rtl::String n = nvk::rtl::IntToStr(i);
      const Node r = root.At(static_cast<size_t>(i));
      ASSERT_EQ(r.Length(), 3u) << i;
      ASSERT_EQ(r.At(0).StringView(), u"v" + n) << i;
      ASSERT_EQ(r.At(1).StringView(), u"a/b" + n) << i;
      ASSERT_EQ(r.At(2).Integer(), i) << i;
    }
    for (size_t i = kRecords; i < root.Length() - 1; i += 7919) EXPECT_EQ(root.At(i).Integer(), 7);
    EXPECT_EQ(root.At(root.Length() - 1).Integer(), 0);
  };
  {
    SCOPED_TRACE("UTF-16");
    check(Document::Parse(text));
  }
  {
    SCOPED_TRACE("UTF-8");
    check(Document::ParseUtf8(nvk::rtl::ToUtf8(text)));
  }
}

TEST(Document, ValuesBecomeTextByOneRule) {
  const std::u16string text =
      u"[\"s\\t\",10,-0,1.50,2E3,true,false,null,[1,{\"Name\":\"n\",\"Items\":[]}],{}]";
  const Document doc = Document::Parse(text);
  const Node r = doc.Root();
  struct Case {
    size_t index;
    const char16_t* text;
  };
  const Case cases[] = {
      {0, u"s\t"},
      {1, u"10"},
      {2, u"-0"},
      {3, u"1.50"},
      {4, u"2E3"},
      {5, u"true"},
      {6, u"false"},
      {7, u""},
      // Containers: compact text in the SuperObject form (members by key hash).
      {8, u"[1,{\"Items\":[],\"Name\":\"n\"}]"},
      {9, u"{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(r.At(c.index).Text(), c.text);
    if (c.index < 8) {
      EXPECT_EQ(r.At(c.index).TextView(), c.text);
    } else {
      EXPECT_EQ(r.At(c.index).TextView(), u"");
    }
  }
  EXPECT_EQ(Node().Text(), u"");
}

TEST(Document, NumbersReadAsIntegerAndDouble) {
  const std::u16string text =
      u"[7,-7,2.9,-2.9,1e300,-1e300,1e-400,\"42\",\" 5 \",\"x\",true,false,null,"
      u"99999999999999999999,[]]";
  const Document doc = Document::Parse(text);
  const Node r = doc.Root();
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  const int64_t integers[] = {7, -7, 2, -2, kMax, kMin, 0, 42, 5, 0, 1, 0, 0, kMax, 0};
  for (size_t i = 0; i < std::size(integers); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.At(i).Integer(), integers[i]);
  }
  EXPECT_EQ(r.At(2).Double(), 2.9);
  EXPECT_EQ(r.At(0).Double(), 7.0);
  EXPECT_EQ(r.At(4).Double(), 1e300);
  EXPECT_EQ(r.At(6).Double(), 0.0);
  EXPECT_TRUE(r.At(10).Boolean());
  EXPECT_FALSE(r.At(0).Boolean());
  const Document big = Document::Parse(u"[1e999,-1e999,0.000e999,100000000000000000000000e-30]");
  EXPECT_EQ(big.Root().At(0).Double(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(big.Root().At(1).Double(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(big.Root().At(2).Double(), 0.0);
  EXPECT_DOUBLE_EQ(big.Root().At(3).Double(), 1e-7);
}

TEST(Document, OffsetsPointAtTheFirstCodeUnit) {
  const std::u16string text = u" [ \"a\" , {\"k\" : 12 } , [ ] , true ]";
  const Document doc = Document::Parse(text);
  const Node r = doc.Root();
  EXPECT_EQ(r.Offset(), 1u);
  EXPECT_EQ(r.At(0).Offset(), 3u);
  EXPECT_EQ(r.At(1).Offset(), 9u);
  EXPECT_EQ(r.At(1).Member(u"k").Offset(), 16u);
  EXPECT_EQ(r.At(2).Offset(), 23u);
  EXPECT_EQ(r.At(3).Offset(), 29u);
}

// Strings and numbers too long for the size a node keeps inline, beside
// short ones, read whole and where they stand, in every syntax and either
// kind of text (an ASCII text: offsets are the same in UTF-16 and UTF-8).
TEST(Document, ValuesOfAnySizeReadWholeAndWhereTheyStand) {
  const std::u16string key(70000, u'k'), value(70000, u'v'), digits(70000, u'1');
  const std::u16string escaped = std::u16string(40000, u'a') + u"\\n" + std::u16string(40000, u'b');
  const std::u16string decoded = std::u16string(40000, u'a') + u"\n" + std::u16string(40000, u'b');
  const std::u16string at_limit(65535, u'x'), past_limit(65536, u'y');
  std::u16string text;
  auto put = [&text](std::u16string_view piece) {
    const size_t at = text.size();
    text += piece;
    return at;
  };
  put(u"{\"" + key + u"\":");
  const size_t value_at = put(u"\"" + value + u"\"");
  put(u",\"after\":");
  const size_t array_at = put(u"[");
  const size_t escaped_at = put(u"\"" + escaped + u"\"");
  put(u",");
  const size_t digits_at = put(digits);
  put(u",");
  const size_t x_at = put(u"\"x\"");
  put(u",{\"" + key + u"\":7},true],\"k\":");
  const size_t at_limit_at = put(u"\"" + at_limit + u"\"");
  put(u",\"j\":");
  const size_t past_limit_at = put(u"\"" + past_limit + u"\"");
  put(u"}");
  const std::string utf8 = nvk::rtl::ToUtf8(text);

  auto check = [&](const Node& root) {
    ASSERT_EQ(root.Length(), 4u);
    EXPECT_EQ(root.KeyAt(0), key);
    EXPECT_EQ(root.KeyAt(3), u"j");
    EXPECT_EQ(root.Member(key).StringView(), value);
    EXPECT_EQ(root.Member(key).Offset(), value_at);
    const Node array = root.ValueAt(1);
    ASSERT_EQ(array.Length(), 5u);
    EXPECT_EQ(array.Offset(), array_at);
    EXPECT_EQ(array.At(0).StringView(), decoded);
    EXPECT_EQ(array.At(0).Offset(), escaped_at);
    EXPECT_EQ(array.At(1).Kind(), NodeKind::Double);
    EXPECT_EQ(array.At(1).TextView(), digits);
    EXPECT_EQ(array.At(1).Offset(), digits_at);
    EXPECT_EQ(array.At(2).StringView(), u"x");
    EXPECT_EQ(array.At(2).Offset(), x_at);
    EXPECT_EQ(array.At(3).Member(key).Integer(), 7);
    EXPECT_TRUE(array.At(4).Boolean());
    const auto [k, j] = root.Members(u"k", u"j");
    EXPECT_EQ(k.StringView(), at_limit);
    EXPECT_EQ(k.Offset(), at_limit_at);
    EXPECT_EQ(j.StringView(), past_limit);
    EXPECT_EQ(j.Offset(), past_limit_at);
  };
  for (const Syntax syntax : {Syntax::Lenient, Syntax::LkJSON}) {
    SCOPED_TRACE(syntax == Syntax::Lenient ? "lenient" : "uLkJSON");
    const Document utf16 = ParseAs(syntax, text);
    check(utf16.Root());
    const Document from_utf8 =
        syntax == Syntax::Lenient ? Document::ParseUtf8(utf8) : Document::ParseLkJSONUtf8(utf8);
    check(from_utf8.Root());
    // The array alone, as a value inside the object.
    ValueParser values16(text, syntax), values8(utf8, syntax);
    const nvk::rtl::String expected =
        Value::FromNode(utf16.Root().ValueAt(1)).ToText(TextForm::LkJSON);
    for (ValueParser* values : {&values16, &values8}) {
      EXPECT_EQ(values->ParseAt(array_at, 1), at_limit_at - 5);
      EXPECT_EQ(Value::FromNode(values->Root()).ToText(TextForm::LkJSON), expected);
      EXPECT_EQ(values->Root().At(1).Offset(), digits_at);
    }
  }
}

TEST(Document, GivesEachValueAVariantView) {
  const Document doc = ParseAs(Syntax::LkJSON, u"[\"t\",10,2.5,true,null,[],{}]");
  const Node r = doc.Root();
  EXPECT_EQ(r.At(0).AsVariant().VarType(), nvk::rtl::TVarType::varString);
  EXPECT_EQ(r.At(0).AsVariant().AsString(), u"t");
  EXPECT_EQ(r.At(1).AsVariant().VarType(), nvk::rtl::TVarType::varInt64);
  EXPECT_EQ(r.At(1).AsVariant().AsInteger(), 10);
  EXPECT_EQ(r.At(2).AsVariant().VarType(), nvk::rtl::TVarType::varDouble);
  EXPECT_EQ(r.At(3).AsVariant().VarType(), nvk::rtl::TVarType::varBoolean);
  EXPECT_TRUE(r.At(4).AsVariant().IsNull());
  EXPECT_TRUE(r.At(5).AsVariant().IsNull());
  EXPECT_TRUE(r.At(6).AsVariant().IsNull());
  EXPECT_TRUE(r.At(7).AsVariant().IsEmpty());  // absent
  // Compared as the framework compares variants.
  EXPECT_TRUE(r.At(0).AsVariant() == nvk::rtl::Variant(u"t"));
  EXPECT_TRUE(r.At(1).AsVariant() == nvk::rtl::Variant(10));
  EXPECT_THROW((void)r.At(4).AsVariant().AsString(), nvk::rtl::EVariantError);
}

const Accepted kLkAccepted[] = {
    {"byte order mark decoded byte by byte", u"\u00EF\u00BB\u00BF[1]", u"[1]"},
    {"any code unit up to U+0020 is whitespace",
     u"\x01[\x1F"
     u"1\0,\x7 2 ]"s,
     u"[1,2]"},
    {"missing commas", u"[1 2 \"a\"{\"k\":1 \"j\":2}]", u"[1,2,\"a\",{\"k\":1,\"j\":2}]"},
    {"trailing commas", u"[1,2,{\"k\":1,},]", u"[1,2,{\"k\":1}]"},
    {"apostrophe escape", u"\"it\\'s\"", u"\"it's\""},
    {"every other escape", u"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u001f\"",
     u"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u001F\""},
    {"raw controls", u"[\"a\tb\x01\"]", u"[\"a\\tb\\u0001\"]"},
    {"SuperObject form", u"[{\"Items\":[],\"Name\":\"M\"}]", u"[{\"Items\":[],\"Name\":\"M\"}]"},
    {"signs and leading zeros", u"[+5,-5,007,+1.5E+3]", u"[5,-5,7,1500]"},
    {"rest not examined", u"[1]garbage", u"[1]"},
    {"one value of several", u"5 6", u"5"},
    {"unclosed text after the value", u"\"x\"[", u"\"x\""},
};

const Refused kLkRefused[] = {
    {"empty text", u"", 0, "unexpected end of text"},
    {"byte order mark only", u"\u00EF\u00BB\u00BF", 3, "unexpected end of text"},
    {"leading comma", u"[,1]", 1, "unexpected character"},
    {"doubled comma", u"[1,,2]", 3, "unexpected character"},
    {"unclosed array", u"[1 2", 4, "unexpected end of text"},
    {"unquoted key", u"{k:1}", 1, "expected a string key"},
    {"single quotes", u"'x'", 0, "unexpected character"},
    {"upper-case literal", u"[TRUE]", 1, "unexpected character"},
    {"fraction without digits", u"1.", 0, "invalid number"},
    {"unknown escape", u"\"\\x\"", 1, "invalid escape"},
    {"escape of a letter beyond ASCII", u"\"\\\u00F4\"", 1, "invalid escape"},
    {"U+FEFF is no whitespace", u"\uFEFF1", 0, "unexpected character"},
    {"missing colon", u"{\"k\" 1}", 5, "expected ':'"},
};

TEST(LkJSONParser, AcceptsItsSyntax) {
  ExpectAccepted(Syntax::LkJSON, kLkAccepted, std::size(kLkAccepted));
}

TEST(LkJSONParser, RefusesWhatDoesNotParseWithTheOffset) {
  ExpectRefused(Syntax::LkJSON, kLkRefused, std::size(kLkRefused));
}

TEST(LkJSONParser, RefusesAValueInsideMoreThan512Containers) {
  EXPECT_NO_THROW(Document::ParseLkJSON(Nested(512, u"1")));
  EXPECT_NO_THROW(Document::ParseLkJSON(Nested(32, u"1")));  // the lenient limit does not apply
  const Refused refused[] = {
      {"a number inside 513 arrays", Nested(513, u"1"), 513, "nesting deeper than 512 levels"},
      {"a deep text that never closes", std::u16string(100000, u'['), 513,
       "nesting deeper than 512 levels"},
  };
  ExpectRefused(Syntax::LkJSON, refused, std::size(refused));
}

Document ParseUtf8As(Syntax s, std::string_view text) {
  return s == Syntax::Lenient ? Document::ParseUtf8(text) : Document::ParseLkJSONUtf8(text);
}

// The UTF-8 parsers take the UTF-8 form of every text of the tables above
// alike: the same value, or the same fault at the byte offset of the same
// place.
// Which numbers are Integer: no fraction or exponent and within 64 bits,
// leading zeros (uLkJSON) not counted; the text as the whole value too, so
// that nothing follows its last digit.
TEST(Document, NumbersAreIntegerUpTo64Bits) {
  struct Case {
    Syntax syntax;
    const char16_t* text;
    NodeKind kind;
  };
  const Case cases[] = {
      {Syntax::Lenient, u"9223372036854775807", NodeKind::Integer},
      {Syntax::Lenient, u"9223372036854775808", NodeKind::Double},
      {Syntax::Lenient, u"-9223372036854775808", NodeKind::Integer},
      {Syntax::Lenient, u"-9223372036854775809", NodeKind::Double},
      {Syntax::Lenient, u"999999999999999999", NodeKind::Integer},
      {Syntax::Lenient, u"1000000000000000000", NodeKind::Integer},
      {Syntax::Lenient, u"10000000000000000000", NodeKind::Double},
      {Syntax::Lenient, u"9223372036854775807.0", NodeKind::Double},
      {Syntax::Lenient, u"1e5", NodeKind::Double},
      {Syntax::Lenient, u"0", NodeKind::Integer},
      {Syntax::LkJSON, u"00000000000000000000009223372036854775807", NodeKind::Integer},
      {Syntax::LkJSON, u"-00000000000000000000009223372036854775808", NodeKind::Integer},
      {Syntax::LkJSON, u"00000000000000000000009223372036854775808", NodeKind::Double},
      {Syntax::LkJSON, u"0000000000000000000000", NodeKind::Integer},
      {Syntax::LkJSON, u"+9223372036854775807", NodeKind::Integer},
      {Syntax::LkJSON, u"000000000000000000001E2", NodeKind::Double},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(nvk::rtl::ToUtf8(c.text));
    const std::u16string whole = c.text, in_array = u"[" + whole + u"]";
    EXPECT_EQ(ParseAs(c.syntax, whole).Root().Kind(), c.kind);
    EXPECT_EQ(ParseAs(c.syntax, in_array).Root().At(0).Kind(), c.kind);
    EXPECT_EQ(ParseUtf8As(c.syntax, nvk::rtl::ToUtf8(whole)).Root().Kind(), c.kind);
    EXPECT_EQ(ParseAs(c.syntax, whole).Root().TextView(), whole);
  }
}

TEST(Utf8Parsers, ReadTheUtf8FormOfEveryTextAlike) {
  struct Table {
    Syntax syntax;
    const Accepted* accepted;
    size_t accepted_count;
    const Refused* refused;
    size_t refused_count;
  };
  const Table tables[] = {
      {Syntax::Lenient, kLenientAccepted, std::size(kLenientAccepted), kLenientRefused,
       std::size(kLenientRefused)},
      {Syntax::LkJSON, kLkAccepted, std::size(kLkAccepted), kLkRefused, std::size(kLkRefused)},
  };
  // In UTF-8 text the uLkJSON byte order mark is the three bytes
  // themselves, U+FEFF (TheLkJSONParserSkipsAByteOrderMark).
  auto bom = [](Syntax syntax, std::u16string_view t) {
    return syntax == Syntax::LkJSON &&
           (t.substr(0, 3) == u"\u00EF\u00BB\u00BF" || t.substr(0, 1) == u"\uFEFF");
  };
  for (const Table& t : tables) {
    for (size_t i = 0; i < t.accepted_count; ++i) {
      const Accepted& c = t.accepted[i];
      if (bom(t.syntax, c.text)) continue;
      SCOPED_TRACE(c.what);
      try {
        EXPECT_EQ(Canonical(ParseUtf8As(t.syntax, nvk::rtl::ToUtf8(c.text))), c.canonical);
      } catch (const EJSONError& e) {
        ADD_FAILURE() << e.what();
      }
    }
    for (size_t i = 0; i < t.refused_count; ++i) {
      const Refused& c = t.refused[i];
      if (bom(t.syntax, c.text)) continue;
      SCOPED_TRACE(c.what);
      const size_t offset = nvk::rtl::ToUtf8(c.text.substr(0, c.offset)).size();
      try {
        (void)ParseUtf8As(t.syntax, nvk::rtl::ToUtf8(c.text));
        ADD_FAILURE() << "parsed";
      } catch (const EJSONError& e) {
        EXPECT_EQ(e.Offset(), offset);
        EXPECT_EQ(e.Message(), u"Invalid JSON at offset " + nvk::rtl::IntToStr(offset) + u": " +
                                   nvk::rtl::FromUtf8(c.reason));
      }
    }
  }
}

// Bytes of any kind: the document of the text nvk::rtl::FromUtf8 gives.
TEST(Utf8Parsers, DecodeAsFromUtf8) {
  const std::pair<const char*, std::string> cases[] = {
      {"two-, three- and four-byte sequences", "[\"\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80\"]"},
      {"ill-formed bytes in strings", "[\"a\xC3(\xFF\xE2\x82\",\"\x80\"]"},
      {"a truncated sequence before the quotation mark", "\"\xF0\x9F\x98\""},
      {"lone surrogates in the generalized form",
       "[\"\xED\xB0\x80\",\"\xED\xA0\xBD\xED\xB8\x80\"]"},
      {"escapes among multi-byte runs", "\"\xC3\xA9\\n\xC3\xA9\\u00e9\\/\""},
      {"keys repeated, as decoded once",
       "[{\"Name\":\"\xC3\xA9\",\"Value\":1},{\"Name\":\"x\",\"Value\":2},{\"Name\":\"\xC3\xA9\"}"
       "]"},
      {"numbers and literals", "[-1.5e3,0,9223372036854775808,true,false,null]"},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    for (Syntax s : {Syntax::Lenient, Syntax::LkJSON}) {
      const nvk::rtl::String utf16 = nvk::rtl::FromUtf8(bytes);
      EXPECT_EQ(Canonical(ParseUtf8As(s, bytes)), Canonical(ParseAs(s, utf16)));
    }
  }
}

// A string's first byte of 0x80 or above at every place of a 16- and a
// 32-byte block, in a text that ends right after the string, in one that
// goes on past it (so that a block may reach beyond the string), and before
// an escape: decoded as nvk::rtl::FromUtf8 decodes the bytes.
TEST(Utf8Parsers, DecodeTheFirstNonAsciiByteAtEveryPlaceOfABlock) {
  const std::pair<const char*, std::string> runs[] = {
      {"a two-byte sequence", "\xC3\xA9"},
      {"a three-byte sequence", "\xE2\x82\xAC"},
      {"a four-byte sequence", "\xF0\x9F\x98\x80"},
      {"a surrogate pair in the generalized form", "\xED\xA0\xBD\xED\xB8\x80"},
      {"a stray continuation byte", "\x80"},
      {"an overlong form", "\xC0\xAF"},
      {"a byte that starts no sequence", "\xFF"},
      {"a sequence cut short", "\xE2\x82"},
      {"a two-byte lead before ASCII",
       "\xC3"
       "A"},
  };
  const std::string tails[] = {"", "xyz\xC3\xA9 and some more ASCII after it", "\xC3"};
  const std::string after = "\"\xC3\xA9t\xC3\xA9 with text long enough for a block \xE2\x82\xAC\"";
  for (const auto& [what, run] : runs) {
    SCOPED_TRACE(what);
    for (const std::string& tail : tails) {
      for (size_t at = 0; at <= 40; ++at) {
        SCOPED_TRACE(at);
        const std::string bytes = std::string(at, 'a') + run + tail;
        const nvk::rtl::String decoded = nvk::rtl::FromUtf8(bytes);
        EXPECT_EQ(Document::ParseUtf8("\"" + bytes + "\"").Root().StringView(), decoded);
        const Document list = Document::ParseLkJSONUtf8("[\"" + bytes + "\"," + after + "]");
        EXPECT_EQ(list.Root().At(0).StringView(), decoded);
        EXPECT_EQ(list.Root().At(1).StringView(),
                  nvk::rtl::FromUtf8(after.substr(1, after.size() - 2)));
        const Document escaped = Document::ParseUtf8("[\"" + bytes + "\\n" + bytes + "\", 1]");
        EXPECT_EQ(escaped.Root().At(0).StringView(), decoded + u"\n" + decoded);
      }
    }
  }
}

// An escape, and the closing quotation mark after it, at every place of a
// block of 16 code units of UTF-16 text, in a text that ends right after
// the string and in one that goes on past it (the parsed texts outlive
// their documents, whose plain strings view them).
TEST(Parsers, UnescapeWithTheEscapeAtEveryPlaceOfABlock) {
  for (size_t at = 0; at <= 40; ++at) {
    for (size_t rest = 0; rest <= 34; rest += 17) {
      SCOPED_TRACE(testing::Message() << at << " before, " << rest << " after");
      const std::u16string before(at, u'a'), after(rest, u'\u00E9');
      const std::u16string text = u"\"" + before + u"\\n" + after + u"\"";
      EXPECT_EQ(Document::Parse(text).Root().StringView(), before + u"\n" + after);  // decoded
      const std::u16string list_text = u"[" + text + u", \"" + before + u"\"]";
      const Document list = Document::Parse(list_text);  // its strings view the text
      EXPECT_EQ(list.Root().At(0).StringView(), before + u"\n" + after);
      EXPECT_EQ(list.Root().At(1).StringView(), before);
    }
  }
}

// Keys that repeat, and keys that share all but their last bytes or the
// blanks before their colon with one met before, or that follow one
// another in changing order: each reads as itself, in either encoding,
// wherever it stands (the text's last 16 bytes included).
TEST(Parsers, RepeatedAndLookAlikeKeysReadAsThemselves) {
  const std::u16string texts[] = {
      u"{\"ab\":1,\"abc\":2,\"ab\":3,\"a\":4,\"ab\" :5,\"ab\"\t:6,\"ab\":7}",
      u"{\"a\\\"b\":1,\"a\\\"b\":2,\"a\\\"c\":3,\"a\\u0041\":4,\"a\\u0041\":5,\"aA\":6}",
      u"{\"\u00F1x\":1,\"\u00F1x\":2,\"\u00F1y\":3,\"\u00F1\":4,\"\U0001F600\":5,\"\U0001F600\":6}",
      u"{\"abcdefghijkl\":1,\"abcdefghijkl\":2,\"abcdefghijkm\":3,\"abcdefghijklm\":4,"
      u"\"abcdefghijklmnopq\":5,\"abcdefghijklmnopq\":6,\"abcdefghijklmnopr\":7}",
      u"[{\"Name\":\"a\",\"Value\":\"b\"},{\"Name\":\"c\",\"Valu\":\"d\"},"
      u"{\"Name\":\"e\",\"Values\":\"f\"},{\"Nome\":\"g\",\"Value\":\"h\"}]",
      // Records whose keys change order, and keys of one first code unit:
      // the key that followed one last time is not the one that follows now.
      u"[{\"id\":1,\"to\":2},{\"to\":3,\"id\":4},{\"id\":5,\"to\":6},{\"to\":7,\"ix\":8},"
      u"{\"ix\":9,\"id\":10},{\"id\":11,\"ix\":12,\"id\":13}]",
      // The key that follows, with its comma, met again with a blank before
      // its colon, or longer.
      u"[{\"id\":1,\"to\":2},{\"id\":3,\"to\" :4},{\"id\":5,\"top\":6},{\"id\":7,\"to\":8},"
      u"{\"id\":9, \"to\":10}]",
  };
  // The keys of every object in document order, and their values.
  auto keys = [](const Document& d) {
    std::vector<std::pair<std::u16string, int64_t>> out;
    std::vector<Node> objects;
    const Node root = d.Root();
    if (root.IsArray())
      for (size_t i = 0; i < root.Length(); ++i) objects.push_back(root.At(i));
    else
      objects.push_back(root);
    for (const Node& o : objects)
      for (size_t i = 0; i < o.Length(); ++i)
        out.emplace_back(std::u16string(o.KeyAt(i)),
                         o.ValueAt(i).IsString() ? int64_t{-1} : o.ValueAt(i).Integer());
    return out;
  };
  for (Syntax syntax : {Syntax::Lenient, Syntax::LkJSON}) {
    for (const std::u16string& text : texts) {
      SCOPED_TRACE(nvk::rtl::ToUtf8(text));
      const Document utf16 = ParseAs(syntax, text);
      const Document utf8 = ParseUtf8As(syntax, nvk::rtl::ToUtf8(text));
      // The keys as written, escapes undone, read off the text itself.
      std::vector<std::u16string> written;
      for (size_t at = text.find(u'"'); at != std::u16string::npos;) {
        const size_t close = [&] {
          size_t q = at + 1;
          while (text[q] != u'"') q += text[q] == u'\\' ? 2 : 1;
          return q;
        }();
        size_t next = close + 1;
        while (text[next] == u' ' || text[next] == u'\t') ++next;
        if (text[next] == u':')
          written.push_back(
              std::u16string(Document::Parse(text.substr(at, close + 1 - at)).Root().StringView()));
        at = text.find(u'"', close + 1);
      }
      const auto got16 = keys(utf16), got8 = keys(utf8);
      ASSERT_EQ(got16.size(), written.size());
      for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(got16[i].first, written[i]) << i;
      EXPECT_EQ(got8, got16);
    }
  }
}

// Strings with escapes far longer than the room a parser starts with, in
// a parser that reuses its memory: each grows it while being decoded.
TEST(ValueParser, DecodesEscapedStringsLongerThanItsRoom) {
  std::u16string value;
  for (int i = 0; i < 3000; ++i) value += (i % 7 == 3) ? u"\\n" : (i % 11 == 5) ? u"\u00E9" : u"x";
  const std::u16string text = u"[\"" + value + u"\",\"" + value + value + u"\",\"" + value + u"\"]";
  const Document whole = Document::Parse(text);
  const std::string utf8_text = nvk::rtl::ToUtf8(text);
  for (Syntax syntax : {Syntax::Lenient, Syntax::LkJSON}) {
    ValueParser utf16(text, syntax);
    ValueParser utf8(utf8_text, syntax);
    for (size_t i = 0; i < 3; ++i) {
      const Node expected = whole.Root().At(i);
      utf16.ParseAt(expected.Offset(), 1);
      EXPECT_EQ(utf16.Root().StringView(), expected.StringView()) << i;
      utf8.ParseAt(nvk::rtl::ToUtf8(std::u16string_view(text).substr(0, expected.Offset())).size(),
                   1);
      EXPECT_EQ(utf8.Root().StringView(), expected.StringView()) << i;
    }
  }
}

TEST(Utf8Parsers, OffsetsCountBytesAndTheDocumentOutlivesTheText) {
  auto text = std::make_unique<std::string>("[\"\xC3\xA9t\xC3\xA9\", 12, {\"k\xC3\xA9\": true}]");
  const Document doc = Document::ParseUtf8(*text);
  text.reset();  // the document holds its own strings and numbers
  const Node r = doc.Root();
  EXPECT_TRUE(doc.Source().empty());
  EXPECT_EQ(r.At(0).StringView(), u"été");
  EXPECT_EQ(r.At(1).Offset(), 10u);
  EXPECT_EQ(r.At(1).Integer(), 12);
  EXPECT_EQ(r.At(1).Text(), u"12");
  EXPECT_EQ(r.At(2).Offset(), 14u);
  EXPECT_TRUE(r.At(2).Member(u"ké").Boolean());
  EXPECT_EQ(r.At(2).Member(u"ké").Text(), u"true");
  try {
    (void)Document::ParseUtf8("[\"\xC3\xA9\",\xC3\xA9]");
    ADD_FAILURE() << "parsed";
  } catch (const EJSONError& e) {
    EXPECT_EQ(e.Offset(), 6u);  // the byte after the comma
  }
}

TEST(Utf8Parsers, TheLkJSONParserSkipsAByteOrderMark) {
  EXPECT_EQ(Canonical(Document::ParseLkJSONUtf8("\xEF\xBB\xBF[1]")), u"[1]");
  // Once only, and the lenient parser refuses it as its UTF-16 form does.
  EXPECT_THROW((void)Document::ParseLkJSONUtf8("\xEF\xBB\xBF\xEF\xBB\xBF[1]"), EJSONError);
  EXPECT_THROW((void)Document::ParseUtf8("\xEF\xBB\xBF[1]"), EJSONError);
}

// --- one value at a time

// Every value of a tree, with the number of containers it stands inside.
void Collect(const Node& n, int depth, std::vector<std::pair<Node, int>>& out) {
  out.emplace_back(n, depth);
  for (size_t i = 0; i < n.Length(); ++i) Collect(n.Child(i), depth + 1, out);
}

// Each value of each accepted text, parsed alone at its offset and depth
// by one reused parser, is the value the whole parse gave, in both
// encodings.
TEST(ValueParser, ParsesEveryValueOfATextAloneAsTheWholeParseDoes) {
  const std::pair<Syntax, std::pair<const Accepted*, size_t>> tables[] = {
      {Syntax::Lenient, {kLenientAccepted, std::size(kLenientAccepted)}},
      {Syntax::LkJSON, {kLkAccepted, std::size(kLkAccepted)}},
  };
  for (const auto& [syntax, table] : tables) {
    for (size_t i = 0; i < table.second; ++i) {
      const Accepted& c = table.first[i];
      SCOPED_TRACE(c.what);
      const std::u16string texts[] = {c.text, kDocument};
      for (const std::u16string& text : texts) {
        const Document whole = ParseAs(syntax, text);
        std::vector<std::pair<Node, int>> nodes;
        Collect(whole.Root(), 0, nodes);
        ValueParser utf16(text, syntax);
        const std::string utf8_text = nvk::rtl::ToUtf8(text);
        const bool bom = text.substr(0, 3) == u"\u00EF\u00BB\u00BF";
        ValueParser utf8(utf8_text, syntax);
        for (const auto& [node, depth] : nodes) {
          const nvk::rtl::String expected = Value::FromNode(node).ToText(TextForm::LkJSON);
          utf16.ParseAt(node.Offset(), depth);
          EXPECT_EQ(Value::FromNode(utf16.Root()).ToText(TextForm::LkJSON), expected);
          EXPECT_EQ(utf16.Root().Offset(), node.Offset());
          if (bom) continue;  // the code units differ in UTF-8
          const size_t at =
              nvk::rtl::ToUtf8(std::u16string_view(text).substr(0, node.Offset())).size();
          utf8.ParseAt(at, depth);
          EXPECT_EQ(Value::FromNode(utf8.Root()).ToText(TextForm::LkJSON), expected);
          EXPECT_EQ(utf8.Root().Offset(), at);
        }
      }
    }
  }
}

TEST(ValueParser, StopsRightAfterTheValueAndLooksNoFurther) {
  const std::u16string text = u"[ \"a\\u0041\" , {\"k\":[1, 2]}  x";
  ValueParser values(text, Syntax::Lenient);
  EXPECT_FALSE(values.Root().Exists());
  EXPECT_EQ(values.ParseAt(1, 1), 11u);  // whitespace before the value is skipped
  EXPECT_EQ(values.Root().StringView(), u"aA");
  EXPECT_EQ(values.Root().Offset(), 2u);
  EXPECT_EQ(values.ParseAt(14, 1), 26u);
  EXPECT_EQ(values.Root().Member(u"k").At(1).Integer(), 2);
  // A fault raises as the whole parse does, and leaves no value.
  try {
    values.ParseAt(26, 1);
    ADD_FAILURE() << "parsed";
  } catch (const EJSONError& e) {
    EXPECT_EQ(e.Offset(), 28u);
    EXPECT_EQ(e.Message(), u"Invalid JSON at offset 28: unexpected character");
  }
  EXPECT_FALSE(values.Root().Exists());
  EXPECT_THROW(values.ParseAt(text.size(), 0), EJSONError);
  EXPECT_THROW(values.ParseAt(text.size() + 5, 0), EJSONError);
}

TEST(ValueParser, CountsTheNestingLimitFromTheTextsRoot) {
  struct Case {
    Syntax syntax;
    int limit;
  };
  for (const Case& c :
       {Case{Syntax::Lenient, kLenientMaxDepth}, Case{Syntax::LkJSON, kLkJSONMaxDepth}}) {
    // Five arrays around a number, and an object in an array: each fits
    // where its deepest value stands inside the limit, and no deeper.
    for (const std::u16string& value : {Nested(5, u"1"), std::u16string(u"[{\"a\":[]}]")}) {
      SCOPED_TRACE(nvk::rtl::ToUtf8(value));
      ValueParser values(value, c.syntax);
      const int nesting = value[1] == u'{' ? 2 : 5;
      EXPECT_EQ(values.ParseAt(0, c.limit - nesting), value.size());
      // Too deep by one: the fault the whole parse gives for the same value
      // inside one more array, one code unit further on.
      std::u16string deeper = Nested(c.limit - nesting + 1, value);
      size_t offset = 0;
      try {
        (void)ParseAs(c.syntax, deeper);
        ADD_FAILURE() << "parsed";
      } catch (const EJSONError& e) {
        offset = e.Offset() - static_cast<size_t>(c.limit - nesting + 1);
      }
      try {
        values.ParseAt(0, c.limit - nesting + 1);
        ADD_FAILURE() << "parsed";
      } catch (const EJSONError& e) {
        EXPECT_EQ(e.Offset(), offset);
        EXPECT_NE(e.Message().find(u"nesting deeper than"), std::u16string::npos);
      }
    }
  }
}

// Many values through one parser of UTF-8 text: its decoded keys are kept
// while the memory it reuses stays small, and start again after.
TEST(ValueParser, ReusesItsMemoryAcrossManyValuesOfUtf8Text) {
  std::string text = "[";
  const int kValues = 3000;
  for (int i = 0; i < kValues; ++i)
    text += std::string(i ? "," : "") + "{\"N\xC3\xA9\":\"v" + std::to_string(i) +
            " \xC3\xA7\xC3\xA7\xC3\xA7\xC3\xA7\xC3\xA7\xC3\xA7\xC3\xA7\",\"Key" +
            std::to_string(i % 7) + "\":" + std::to_string(i) + "}";
  text += "]";
  for (Syntax syntax : {Syntax::Lenient, Syntax::LkJSON}) {
    const Document whole = Document::ParseUtf8(text);
    ValueParser values(text, syntax);
    for (int i = 0; i < kValues; ++i) {
      const Node expected = whole.Root().At(static_cast<size_t>(i));
      values.ParseAt(expected.Offset(), 1);
      ASSERT_EQ(Value::FromNode(values.Root()).ToText(TextForm::LkJSON),
                Value::FromNode(expected).ToText(TextForm::LkJSON))
          << i;
    }
  }
}

}  // namespace
}  // namespace nvk::json
