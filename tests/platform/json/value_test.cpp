/*
 * Checks the mutable JSON tree: values are built by hand or copied from a parsed document, then
 * compared through their text, lookups, conversions and errors. FieldEntry supplies the inner
 * objects for the test that writes one nested tree in both forms. The tests share no state, since
 * each builds its own values.
 */
#include <gtest/gtest.h>
#include <nvk/json/value.h>

namespace nvk::json {
namespace {

using namespace std::string_literals;

// A field entry and a dataset object built as a caller would, in the order
// of the uLkJSON form.
Value FieldEntry(const char16_t* name, const char16_t* value, int size) {
  Value e = Value::Object();
  e.Put(u"Name", name);
  e.Put(u"Value", value);
  e.Put(u"Size", size);
  e.Put(u"Type", u"string");
  return e;
}

TEST(Value, WritesTheDetailEntryInBothForms) {
  Value record = Value::Array();
  // Each record is an array inside the items array, hence the double brackets in both expected
  // texts.
  record.Add(FieldEntry(u"Id", u"1", 10));
  record.Add(FieldEntry(u"Note", u"x", 20));
  Value items = Value::Array();
  items.Add(std::move(record));
  Value detail = Value::Object();
  detail.Put(u"Name", u"D");
  detail.Put(u"Items", std::move(items));
  detail.Put(u"Type", u"dataset");
  detail.Put(u"IndexFieldNames", u"Id");
  detail.Put(u"MasterFields", u"Id");

  // Members come out by descending key hash at both levels, whatever order they were put in: Value
  // 0x52BC2B02, Type 0x28DB73A6, Size 0x28B6A71F, Name 0x2810D105.
  EXPECT_EQ(detail.ToText(TextForm::SuperObject),
            u"{\"Items\":[[{\"Value\":\"1\",\"Type\":\"string\",\"Size\":10,\"Name\":\"Id\"},"
            u"{\"Value\":\"x\",\"Type\":\"string\",\"Size\":20,\"Name\":\"Note\"}]],"
            u"\"IndexFieldNames\":\"Id\",\"MasterFields\":\"Id\",\"Type\":\"dataset\","
            u"\"Name\":\"D\"}");
  // Writing the same tree a second time also shows that the first call left the held members in
  // Put order.
  EXPECT_EQ(detail.ToText(TextForm::LkJSON),
            u"{\"Name\":\"D\",\"Items\":[[{\"Name\":\"Id\",\"Value\":\"1\",\"Size\":10,"
            u"\"Type\":\"string\"},{\"Name\":\"Note\",\"Value\":\"x\",\"Size\":20,"
            u"\"Type\":\"string\"}]],\"Type\":\"dataset\",\"IndexFieldNames\":\"Id\","
            u"\"MasterFields\":\"Id\"}");
}

TEST(Value, PutReplacesInPlaceAndFindTellsAbsent) {
  Value o = Value::Object();
  o.Put(u"a", 1);
  o.Put(u"b", 2);
  // The value changes from integer to string, yet the member keeps index 0 and the length stays 2.
  o.Put(u"a", u"again");
  ASSERT_EQ(o.Length(), 2u);
  EXPECT_EQ(o.Members()[0].key, u"a");
  EXPECT_EQ(o.Members()[0].value, Value(u"again"));
  EXPECT_EQ(o.Find(u"b")->AsInteger(), 2);
  EXPECT_EQ(o.Find(u"A"), nullptr);  // letter case counts
  // On a value that is no object, Find gives null, where Add, Put and At raise.
  EXPECT_EQ(Value(5).Find(u"a"), nullptr);
  EXPECT_EQ(o.ToText(TextForm::LkJSON), u"{\"a\":\"again\",\"b\":2}");
}

TEST(Value, WrongKindRaisesEJSONError) {
  struct Case {
    const char* what;
    void (*op)();
    const char16_t* message;
  };
  const Case cases[] = {
      {"Add to an object", [] { Value::Object().Add(1); }, u"Value is not an array"},
      {"Put into an array", [] { Value::Array().Put(u"k", 1); }, u"Value is not an object"},
      {"At of a string", [] { (void)Value(u"s").At(0); }, u"Value is not an array"},
      {"At beyond the end", [] { (void)Value::Array().At(0); }, u"Array index out of bounds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.op();
      // Reached only when the operation returns without throwing.
      ADD_FAILURE() << "no error";
    } catch (const EJSONError& e) {
      EXPECT_EQ(e.Message(), c.message);
      // The error comes from using a tree, not from a position in parsed text.
      EXPECT_EQ(e.Offset(), EJSONError::kNoOffset);
    }
  }
}

TEST(Value, ScalarsReadAndWriteByTheirKind) {
  EXPECT_EQ(Value().ToText(TextForm::SuperObject), u"null");
  EXPECT_EQ(Value(true).ToText(TextForm::LkJSON), u"true");
  EXPECT_EQ(Value(int64_t{-7}).ToText(TextForm::LkJSON), u"-7");
  EXPECT_EQ(Value(2.5).ToText(TextForm::LkJSON), u"2.5");
  EXPECT_EQ(Value(u"a/b").ToText(TextForm::SuperObject), u"\"a\\/b\"");
  EXPECT_EQ(Value(u"a/b").AsString(), u"a/b");  // a string as it is held
  Value a = Value::Array();
  a.Add(u"x");
  // An array reads as its JSON text, quotes included, unlike a string.
  EXPECT_EQ(a.AsString(), u"[\"x\"]");
  EXPECT_EQ(Value(2.9).AsInteger(), 2);
  EXPECT_EQ(Value(3).AsDouble(), 3.0);
  // Digits in a string are not parsed, and below, the number 1 does not read as true.
  EXPECT_EQ(Value(u"5").AsInteger(), 0);
  EXPECT_FALSE(Value(1).AsBoolean());
}

TEST(Value, FromNodeCopiesAParsedTree) {
  const std::u16string text = u"{\"b\":[1,2.5,true,null,\"\\u00e9\"],\"a\":{\"x\":\"\\/\"}}";
  Value v;
  {
    const Document doc = Document::Parse(text);
    v = Value::FromNode(doc.Root());
  }  // the tree outlives the document
  EXPECT_EQ(v.ToText(TextForm::LkJSON), u"{\"b\":[1,2.5,true,null,\"é\"],\"a\":{\"x\":\"\\/\"}}");
  EXPECT_EQ(v.Find(u"b")->At(1).AsDouble(), 2.5);
  const Value copy = v;
  EXPECT_EQ(copy, v);
  // A default Node gives the null value.
  EXPECT_EQ(Value::FromNode(Node()), Value());
}

}  // namespace
}  // namespace nvk::json
