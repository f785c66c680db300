/*
 * Checks how JSON text is turned into a list of linked datasets, and which inputs are refused with
 * which message. Most tests pass text through Read, which converts it and calls
 * ReadDataSourceList, then compare the result as compact text from Describe, Records or Names. The
 * first suite mainly covers the SuperObject form, where absent keys have defaults but the syntax
 * is strict. The second covers LkJSON, where the syntax is loose but the keys that are read must
 * be present. The order of the list matters throughout, because tests reach a dataset by its
 * index.
 */
#include <gtest/gtest.h>
#include <nvk/db/client_dataset.h>
#include <nvk/json/document.h>
#include <nvk/json/error.h>
#include <nvk/serialization/data_source_list.h>
#include <nvk/serialization/detail/dataset_classes.h>
#include <nvk/serialization/detail/reader.h>
#include <nvk/serialization/detail/writer.h>

#include <string>

#include "serialization/fixtures.h"

namespace nvk::serialization::detail {
namespace {

using nvk::json::TextForm;
using test_support::Describe;
using test_support::ListOf;
using test_support::Records;
using test_support::Table;
using test_support::U8;
using test_support::so::Detail;
using test_support::so::F;
using test_support::so::Top;

// Handed to the reader in every call here, and it decides the class of the datasets that get
// built. The unchecked casts in DataSetAt rely on it being TClientDataSet.
const ClientDataSetClass<nvk::db::TClientDataSet> kClientDataSet;

// Wraps the raw pointer returned by the reader at once, so that a failing assertion later in a
// test does not leave the result unheld. Tests that leave out the form get the SuperObject rules.
DataSourceListPtr Read(const std::string& utf8, TextForm form = TextForm::SuperObject) {
  return DataSourceListPtr(ReadDataSourceList(nvk::rtl::FromUtf8(utf8), form, kClientDataSet));
}

// Both casts are unchecked: the index must be below Count(), the item must be a data source and
// its dataset a TClientDataSet. Tests that depend on the number of items assert Count() or compare
// Names first.
nvk::db::TClientDataSet* DataSetAt(const DataSourceListPtr& list, int i) {
  return static_cast<nvk::db::TClientDataSet*>(
      static_cast<nvk::db::TDataSource*>(list->Items(i))->DataSet());
}

// Gives the list order as one string, such as "M,C,D,B,E". The comma goes before each name except
// the first, so an empty list gives an empty string.
std::string Names(const DataSourceListPtr& list) {
  std::string out;
  for (int i = 0; i < list->Count(); ++i) out += (i ? "," : "") + U8(DataSetAt(list, i)->Name());
  return out;
}

// The message of the exception of type E that `read` raises.
template <typename E, typename Fn>
std::string MessageOf(Fn read) {
  // Only E and types derived from it are caught. An exception of another type leaves this function
  // and fails the test, so a matching message also proves the exception type.
  try {
    read();
  } catch (const E& e) {
    return U8(e.Message());
  }
  // Returned when nothing was raised. It differs from the messages the tests expect, so a read
  // that wrongly succeeds shows up as a failed comparison.
  return "no error";
}

// Text of no length is accepted just like "[]", in both forms. The result must be a real list with
// no items rather than null, so callers can read Count() without a null check.
TEST(ReadDataSourceList, EmptyTextAndEmptyArrayGiveAnEmptyList) {
  for (TextForm form : {TextForm::SuperObject, TextForm::LkJSON}) {
    for (const char* text : {"", "[]"}) {
      SCOPED_TRACE(text);
      DataSourceListPtr list = Read(text, form);
      ASSERT_NE(list, nullptr);
      EXPECT_EQ(list->Count(), 0);
      EXPECT_FALSE(list->OwnsObjects());
    }
  }
}

// Fields are created from the last entry of the first record to the first, so A, B, C, D come out
// as D, C, B, A and the values as d, c, b, a. An absent Size (B) and a Size of 0 (C) both give 20,
// while 30 and 100 are kept.
TEST(ReadDataSourceList, BuildsStringFieldsInReverseOrderWithSizesAndNames) {
  DataSourceListPtr list = Read(R"([{"Items":[[
      {"Name":"A","Value":"a","Size":30,"Type":"string"},
      {"Name":"B","Value":"b","Type":"string"},
      {"Name":"C","Value":"c","Size":0,"Type":"string"},
      {"Name":"D","Value":"d","Size":100,"Type":"string"}]],"Name":"M"}])");
  ASSERT_EQ(list->Count(), 1);
  nvk::db::TClientDataSet* ds = DataSetAt(list, 0);
  EXPECT_EQ(Describe(list.get()),
            "TClientDataSet M {D/100/20/D/D C/20/20/C/C B/20/20/B/B A/30/20/A/A} (d,c,b,a)\n");
  // The dataset has no owning component and is already open when the read returns. The name "M"
  // goes to the dataset, while its data source stays unnamed.
  EXPECT_EQ(ds->Owner(), nullptr);
  EXPECT_TRUE(ds->Active());
  EXPECT_EQ(ds->Fields()->Fields(0)->DataType(), nvk::db::TFieldType::ftString);
  EXPECT_EQ(static_cast<nvk::db::TDataSource*>(list->Items(0))->Name(), u"");
}

// A component name must be an identifier, but a field name may be any text. The reader keeps the
// field name and label as given and leaves only the component name empty, instead of failing.
// "Preço" shows that letters outside ASCII count as identifier letters.
TEST(ReadDataSourceList, AFieldNameThatIsNoIdentifierLeavesTheComponentNameEmpty) {
  struct Case {
    const char* name;
    const char* component_name;
  };
  const Case cases[] = {
      {"Valor Total", ""}, {"1a", ""}, {"", ""}, {"Preço", "Preço"}, {"_x9", "_x9"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The name is pasted into the JSON without escaping, so a new case must not contain a quote, a
    // backslash or a control character.
    DataSourceListPtr list = Read(std::string(R"([{"Items":[[{"Name":")") + c.name +
                                  R"(","Value":"v","Type":"string"}]],"Name":"M"}])");
    nvk::db::TField* f = DataSetAt(list, 0)->Fields()->Fields(0);
    EXPECT_EQ(U8(f->Name()), c.component_name);
    EXPECT_EQ(U8(f->FieldName()), c.name);
    EXPECT_EQ(U8(f->DisplayLabel()), c.name);
    EXPECT_EQ(U8(f->AsString()), "v");
  }
}

// One read reverses the fields, so text written from that result differs from the first text. A
// second read reverses them again, which is why the final comparison is with `first` and not with
// `second`.
TEST(ReadDataSourceList, RoundTripReversesTheFieldsAndTheSecondGivesTheFirstOrderBack) {
  Table m(u"Pedido", {{u"Id", 10}, {u"Cliente", 40}, {u"Valor Total", 12}});
  Table d(u"Itens", {{u"Id", 10}, {u"Produto", 30}}, &m, u"Id", u"Id");
  // The values hold quotes, a slash, a tab, accented letters and an empty string, so that escaping
  // is tested in both directions.
  m.Add({u"1", u"Ana \"A\"", u"10,50"}).Add({u"2", u"José/Ltda", u""});
  d.Add({u"1", u"Café"}).Add({u"1", u"Pão\tquente"}).Add({u"2", u"Açúcar"});
  auto source = ListOf({&m, &d});
  const nvk::rtl::String first = WriteDataSourceList(source.get(), TextForm::SuperObject);

  DataSourceListPtr once(ReadDataSourceList(first, TextForm::SuperObject, kClientDataSet));
  // "10,50" is a single value with a comma in it, so "(10,50,Ana "A",1)" shows three fields, not
  // four. The part after the last slash of a field is its component name, which is empty for
  // "Valor Total" because of the space.
  EXPECT_EQ(Describe(once.get()),
            "TClientDataSet Pedido {Valor Total/12/20/Valor Total/ Cliente/40/20/Cliente/Cliente "
            "Id/10/20/Id/Id} (10,50,Ana \"A\",1)[Itens:(Café,1)(Pão\tquente,1)](,José/Ltda,2)"
            "[Itens:(Açúcar,2)]\n"
            "TClientDataSet Itens {Produto/30/20/Produto/Produto Id/10/20/Id/Id} master Pedido on "
            "Id=Id\n");

  const nvk::rtl::String second = WriteDataSourceList(once.get(), TextForm::SuperObject);
  DataSourceListPtr twice(ReadDataSourceList(second, TextForm::SuperObject, kClientDataSet));
  EXPECT_EQ(WriteDataSourceList(twice.get(), TextForm::SuperObject), first);
}

// Records of a master with details B (fields X) and C (fields Y, Z), in this
// document order, and C's own detail D.
const std::string kTwoDetails =
    "[" +
    Top("M", "[" + F("Id", "1", 5) + "," +
                 Detail("B", "[" + F("Id", "1", 5) + "," + F("X", "b1", 5) + "]") + "," +
                 Detail("C", "[" + F("Id", "1", 5) + "," + F("Y", "c1", 5) + "," +
                                 Detail("D", "[" + F("Id", "1", 5) + "," + F("W", "d1", 5) + "]") +
                                 "]") +
                 "],[" + F("Id", "2", 5) + "," +
                 Detail("B", "[" + F("Id", "2", 5) + "," + F("X", "b2", 5) + "],[" +
                                 F("Id", "2", 5) + "," + F("X", "b3", 5) + "]") +
                 "," +
                 Detail("C", "[" + F("Id", "2", 5) + "," + F("Y", "c2", 5) + "," + Detail("D", "") +
                                 "]") +
                 "]") +
    "," + Top("E", "[" + F("Id", "9", 5) + "]") + "]";

// The order is depth first: a dataset, then its details from the last entry to the first, each
// followed by its own details. M has B and then C in the text, and C has D, so the list is M, C,
// D, B, and then the next top-level dataset E.
TEST(ReadDataSourceList, ListsEachDataSetBeforeItsDetailsAndDetailsInReverseOrder) {
  DataSourceListPtr list = Read(kTwoDetails);
  EXPECT_EQ(Names(list), "M,C,D,B,E");
  // A detail points to the data source of its direct parent, which stands earlier in the list. D
  // therefore follows C at index 1 and not M at index 0, and the top-level E follows nothing.
  EXPECT_EQ(DataSetAt(list, 1)->MasterSource(), list->Items(0));
  EXPECT_EQ(DataSetAt(list, 2)->MasterSource(), list->Items(1));
  EXPECT_EQ(DataSetAt(list, 3)->MasterSource(), list->Items(0));
  EXPECT_EQ(DataSetAt(list, 4)->MasterSource(), nullptr);
  EXPECT_EQ(U8(DataSetAt(list, 3)->IndexFieldNames()), "Id");
  EXPECT_EQ(U8(DataSetAt(list, 3)->MasterFields()), "Id");
  EXPECT_EQ(U8(DataSetAt(list, 4)->IndexFieldNames()), "");
}

TEST(ReadDataSourceList, FillsEachDetailFromTheEntryItWasBuiltFrom) {
  DataSourceListPtr list = Read(kTwoDetails);
  // The master reports C and B in link order; each still gets its own records.
  EXPECT_EQ(Records(DataSetAt(list, 0)),
            "(1)[C:(c1,1)[D:(d1,1)]][B:(b1,1)](2)[C:(c2,2)[D:]][B:(b2,2)(b3,2)]");
  nvk::db::TClientDataSet* b = DataSetAt(list, 3);
  // Without its master, B is no longer filtered by the current Id, so its three records from both
  // master records become visible together and can be checked in order.
  b->SetMasterSource(nullptr);
  EXPECT_EQ(Records(b), "(b1,1)(b2,2)(b3,2)");
  EXPECT_EQ(Records(DataSetAt(list, 4)), "(9)");
}

// Right after the read, before any move: each master stands on its last
// record and each detail shows the records of its master's current record,
// from the first, on either path.
TEST(ReadDataSourceList, LeavesEachMasterOnItsLastRecordAndItsDetailsFollowingIt) {
  for (const ReadPath path : {ReadPath::Fast, ReadPath::Tree}) {
    SCOPED_TRACE(static_cast<int>(path));
    DataSourceListPtr list(ReadDataSourceList(nvk::rtl::FromUtf8(kTwoDetails),
                                              TextForm::SuperObject, kClientDataSet, path));
    // The count covers only the records visible under the master's current one. M stands on Id 2,
    // so B shows b2 and b3 of its three records and stands on the first. C shows c2, which has no
    // D records, so D has count 0, record number 0 and an empty field value.
    struct Expected {
      int count;
      int rec_no;
      const char* field;
      const char* value;
    };
    // M, C, D, B, E
    const Expected expected[] = {{2, 2, "Id", "2"},
                                 {1, 1, "Y", "c2"},
                                 {0, 0, "W", ""},
                                 {2, 1, "X", "b2"},
                                 {1, 1, "Id", "9"}};
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE(i);
      nvk::db::TClientDataSet* ds = DataSetAt(list, i);
      EXPECT_EQ(ds->RecordCount(), expected[i].count);
      EXPECT_EQ(ds->RecNo(), expected[i].rec_no);
      EXPECT_EQ(U8(ds->FieldByName(nvk::rtl::FromUtf8(expected[i].field))->AsString()),
                expected[i].value);
    }
  }
}

// In a later record a field entry is matched by name, regardless of position and letter case: "b"
// fills B. Two fields need two entries, so the entry Z and the number 7 behind them are not
// examined, although 7 is no object. An entry without Value gives empty text.
TEST(ReadDataSourceList, MatchesLaterEntriesByNameAndIgnoresExtraEntries) {
  DataSourceListPtr list = Read(R"([{"Name":"M","Items":[
      [{"Name":"A","Value":"a1","Type":"string"},{"Name":"B","Value":"b1","Type":"string"}],
      [{"Name":"B","Value":"b2"},{"Name":"A","Value":"a2"},{"Name":"Z"},7],
      [{"Value":"b3","Name":"b"},{"Name":"A"}]]}])");
  EXPECT_EQ(Records(DataSetAt(list, 0)), "(b1,a1)(b2,a2)(b3,)");
}

// A record must not be dropped because its values are empty. "()" is one record with one empty
// value, and "(,)" is one with two.
TEST(ReadDataSourceList, RecordsOfEmptyValuesAreKept) {
  DataSourceListPtr list =
      Read("[" +
           Top("M", "[" + F("Id", "", 5) + "," +
                        Detail("D", "[" + F("Id", "", 5) + "," + F("N", "", 5) + "]") + "]") +
           "]");
  EXPECT_EQ(DataSetAt(list, 0)->RecordCount(), 1);
  EXPECT_EQ(Records(DataSetAt(list, 0)), "()[D:(,)]");
}

// The fields come from the first record alone. An empty one gives no fields, so the entry "x" in
// the third record is surplus, yet each of the three records is still added.
TEST(ReadDataSourceList, FirstRecordThatIsEmptyGivesADataSetWithoutFields) {
  DataSourceListPtr list = Read(R"([{"Name":"M","Items":[[],[],[{"Name":"x"}]]}])");
  nvk::db::TClientDataSet* ds = DataSetAt(list, 0);
  EXPECT_EQ(ds->FieldCount(), 0);
  EXPECT_TRUE(ds->Active());
  EXPECT_EQ(ds->RecordCount(), 3);
}

// Only the exact type "string" makes a field. "String" with a capital and an entry without Type
// are both read as details, so M has one field and the details follow in reverse order, N before
// S.
TEST(ReadDataSourceList, EntriesWithAnotherTypeOrNoneAreDetails) {
  DataSourceListPtr list = Read(R"([{"Name":"M","Items":[[
      {"Name":"Id","Value":"1","Type":"string"},
      {"Name":"S","Type":"String","Items":[[{"Name":"Id","Value":"1","Type":"string"}]]},
      {"Name":"N","Items":[[]]}]]}])");
  EXPECT_EQ(Names(list), "M,N,S");
  EXPECT_EQ(DataSetAt(list, 0)->FieldCount(), 1);
}

// An empty Items is accepted here because the fields of D are already known from the first master
// record. In the first record it would be an error, as there would be nothing to build them from.
TEST(ReadDataSourceList, DetailEntryWithEmptyItemsInALaterRecordAddsNoRecords) {
  DataSourceListPtr list =
      Read("[" +
           Top("M", "[" + F("Id", "1", 5) + "," + Detail("D", "[" + F("Id", "1", 5) + "]") + "],[" +
                        F("Id", "2", 5) + "," + Detail("D", "") + "]") +
           "]");
  EXPECT_EQ(Records(DataSetAt(list, 0)), "(1)[D:(1)](2)[D:]");
}

// Both texts are read under the SuperObject rules, although one was written in the LkJSON form.
// The explicit length 3 is needed, since the string would otherwise end at the embedded null
// character.
TEST(ReadDataSourceList, ReadsBothTextFormsAlike) {
  Table m(u"M", {{u"Id", 10}, {u"Texto", 10}});
  Table d(u"D", {{u"Id", 10}}, &m, u"Id", u"Id");
  m.Add({u"1", u"a\tb\x01/\"\\\u00e9\U0001F600"}).Add({u"2", nvk::rtl::String(u"x\0y", 3)});
  d.Add({u"2"});
  auto source = ListOf({&m, &d});
  DataSourceListPtr from_so(
      ReadDataSourceList(WriteDataSourceList(source.get(), TextForm::SuperObject),
                         TextForm::SuperObject, kClientDataSet));
  DataSourceListPtr from_lk(ReadDataSourceList(WriteDataSourceList(source.get(), TextForm::LkJSON),
                                               TextForm::SuperObject, kClientDataSet));
  EXPECT_EQ(Describe(from_so.get()), Describe(from_lk.get()));
  nvk::db::TDataSet* ds = DataSetAt(from_lk, 0);
  // A read leaves the master on its last record, so the cursor has to go back before the values
  // are checked in order.
  ds->First();
  EXPECT_EQ(ds->FieldByName(u"Texto")->AsString(), u"a\tb\x01/\"\\\u00e9\U0001F600");
  ds->Next();
  EXPECT_EQ(ds->FieldByName(u"Texto")->AsString(), nvk::rtl::String(u"x\0y", 3));
}

// The unnamed field keeps an empty name and the default size 20. The detail has neither a name nor
// link fields, which is why its line reads "master  on =" with nothing around the equals sign.
TEST(ReadDataSourceList, ReadsAbsentKeysAsEmptyTextOrZero) {
  DataSourceListPtr list = Read(R"([{"Items":[[{"Type":"string"},{"Name":"V","Type":"string"},
      {"Items":[[{"Name":"Id","Value":"1","Type":"string"}]]}]]}])");
  ASSERT_EQ(list->Count(), 2);
  EXPECT_EQ(Describe(list.get()),
            "TClientDataSet  {V/20/20/V/V /20/20//} (,)[:(1)]\n"
            "TClientDataSet  {Id/20/20/Id/Id} master  on =\n");
}

// Numbers keep their spelling, so 1.50 stays "1.50". Null becomes empty text, and an array becomes
// its JSON text. A numeric Name is used as text, giving field "7" without a component name, and
// the Size "12" is accepted as 12.
TEST(ReadDataSourceList, ReadsValuesThatAreNoStringsAsTheirText) {
  DataSourceListPtr list = Read(R"([{"Name":"M","Items":[[{"Name":"A","Value":10,"Type":"string"},
      {"Name":"B","Value":1.50,"Type":"string"},{"Name":"C","Value":true,"Type":"string"},
      {"Name":"D","Value":null,"Type":"string"},{"Name":"E","Value":[1,{"k":"v"}],"Type":"string"},
      {"Name":7,"Value":"n","Size":"12","Type":"string"}]]}])");
  EXPECT_EQ(
      Describe(list.get()),
      "TClientDataSet M {7/12/20/7/ E/20/20/E/E D/20/20/D/D C/20/20/C/C B/20/20/B/B A/20/20/A/A} "
      "(n,[1,{\"k\":\"v\"}],,true,1.50,10)\n");
}

// A top-level dataset with `generations` generations of details below it,
// each with one field.
std::string Generations(int generations) {
  // Starts with the innermost record and wraps it once per pass, counting down, so that G1 ends up
  // directly below G0 and the highest number lies deepest.
  std::string text = "[" + F("Id", "1", 5) + "]";
  for (int g = generations; g > 0; --g)
    text = "[" + F("Id", "1", 5) + "," + Detail("G" + std::to_string(g), text) + "]";
  return "[" + Top("G0", text) + "]";
}

// The SuperObject limit shows as a parse error and not as a document error. The list holds one
// dataset more than there are generations, so 8 give 9. LkJSON still accepts nine generations and
// gives 10.
TEST(ReadDataSourceList, ReadsEightGenerationsOfDetailsAndRefusesANinth) {
  DataSourceListPtr list = Read(Generations(8));
  EXPECT_EQ(list->Count(), 9);
  const std::string message = MessageOf<nvk::json::EJSONError>([] { Read(Generations(9)); });
  // With a start position of 0, rfind can match only at the beginning, so this tests the prefix
  // and leaves the offset and the rest of the message open.
  EXPECT_EQ(message.rfind("Invalid JSON at offset ", 0), 0u) << message;
  EXPECT_EQ(Read(Generations(9), TextForm::LkJSON)->Count(), 10);
}

// Each message names the faulty value by its path and by its zero-based offset in the text. In
// `[{"Items":[{}]}]` the record is the brace at offset 11, which is the path $[0].Items[0].
// Changing a case's text by one character before the faulty value means changing its offset too.
TEST(ReadDataSourceList, RefusesInputWithoutTheDocumentStructure) {
  struct Case {
    const char* text;
    const char* message;
  };
  const std::string p = "Invalid data-source list document: ";
  const Case cases[] = {
      {R"({"Name":"M"})", "the top-level value is not an array at $ (offset 0)"},
      {R"(5)", "the top-level value is not an array at $ (offset 0)"},
      {R"([[]])", "the dataset object is not an object at $[0] (offset 1)"},
      {R"([{"Name":"M"}])", "\"Items\" is missing at $[0] (offset 1)"},
      {R"([{"Name":"M","Items":{}}])", "\"Items\" is not an array at $[0].Items (offset 21)"},
      {R"([{"Name":"M","Items":[]}])",
       "\"Items\" is empty, and its first record is needed for the "
       "fields at $[0].Items (offset 21)"},
      {R"([{"Items":[{}]}])", "the record is not an array at $[0].Items[0] (offset 11)"},
      {R"([{"Items":[[{"Type":"string"},"x"]]}])",
       "the entry is not an object at $[0].Items[0][1] (offset 30)"},
      {R"([{"Items":[[{"Type":"string"}],5]}])",
       "the record is not an array at $[0].Items[1] (offset 31)"},
      {R"([{"Items":[[{"Type":"string"},{"Items":[[]]}],[{}]]}])",
       "the record holds 1 of the 2 entries that its fields and details need at $[0].Items[1] "
       "(offset 46)"},
      {R"([{"Items":[[{"Type":"string"}],[[]]]}])",
       "the entry is not an object at $[0].Items[1][0] (offset 32)"},
      {R"([{"Items":[[{"Items":[[]]}],[[]]]}])",
       "the entry is not an object at $[0].Items[1][0] (offset 29)"},
      {R"([{"Items":[[{"Items":[[]]}],[{}]]}])",
       "\"Items\" is missing at $[0].Items[1][0] (offset 29)"},
      {R"([{"Items":[[{"Items":[[]]}],[{"Items":7}]]}])",
       "\"Items\" is not an array at $[0].Items[1][0].Items (offset 38)"},
      {R"([{"Items":[[{"Items":[]}]]}])",
       "\"Items\" is empty, and its first record is needed for the fields at "
       "$[0].Items[0][0].Items (offset 21)"},
      {R"([{"Items":[[{"Type":"string"},{"Items":[[{"Type":"string"}],8]}]]}])",
       "the record is not an array at $[0].Items[0][1].Items[1] (offset 60)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MessageOf<nvk::json::EJSONError>([&] { Read(c.text); }), p + c.message);
  }
}

TEST(ReadDataSourceList, GivesTheOffsetOfATextThatDoesNotParse) {
  try {
    Read(R"([{"Name":"M",}])");
    // Reached only if the read raised nothing. Without it the test would pass when the trailing
    // comma is accepted.
    ADD_FAILURE() << "no error";
  } catch (const nvk::json::EJSONError& e) {
    EXPECT_EQ(e.Offset(), 13u);  // the closing brace after the comma
    EXPECT_EQ(U8(e.Message()).rfind("Invalid JSON at offset 13: ", 0), 0u) << U8(e.Message());
  }
}

// Errors raised while datasets are built or filled arrive with their own type and message, not
// turned into EJSONError.
TEST(ReadDataSourceList, PassesTheFrameworkErrors) {
  EXPECT_EQ(MessageOf<nvk::rtl::EDatabaseError>([] {
              Read(R"([{"Items":[[{"Name":"A","Type":"string"}],[{"Name":"B","Value":"x"}]]}])");
            }),
            "Field 'B' not found");
  EXPECT_EQ(MessageOf<nvk::rtl::EDatabaseError>([] {  // a detail entry among the first F entries
              Read(R"([{"Items":[[{"Name":"A","Type":"string"},{"Name":"D","Items":[[]]}],
                                 [{"Name":"D","Items":[[]]},{"Name":"A"}]]}])");
            }),
            "Field 'D' not found");
  // Field names are compared without regard to case. The message names 'A' and not 'a', which fits
  // the reverse build order: the second entry is created first, and the first one then collides
  // with it.
  EXPECT_EQ(MessageOf<nvk::rtl::EDatabaseError>([] {
              Read(R"([{"Items":[[{"Name":"A","Type":"string"},{"Name":"a","Type":"string"}]]}])");
            }),
            "Duplicate field name 'A'");
  // Unlike a field, a dataset with a name that is no identifier is refused; its name is not
  // silently left empty.
  EXPECT_EQ(MessageOf<nvk::rtl::EComponentError>([] {
              Read(R"([{"Name":"Valor Total","Items":[[{"Name":"A","Type":"string"}]]}])");
            }),
            "'Valor Total' is not a valid component name");
  EXPECT_EQ(
      MessageOf<nvk::rtl::EComponentError>([] {  // a detail's name, after its master was built
        Read(R"([{"Name":"M","Items":[[{"Name":"2x","Items":[[]]}]]}])");
      }),
      "'2x' is not a valid component name");
}

// 2147483648 is one more than a signed 32-bit integer can hold. The lowest 64-bit value has 32
// zero low bits, so cutting it down would give 0 and wrongly select the default size. The last
// value does not fit in 64 bits at all.
TEST(ReadDataSourceList, RefusesSizesThatAFieldCannotTake) {
  for (const char* size : {"-1", "2147483648", "-9223372036854775808", "99999999999999999999"}) {
    SCOPED_TRACE(size);
    EXPECT_THROW(
        Read(std::string(R"([{"Items":[[{"Name":"A","Type":"string","Size":)") + size + "}]]}]"),
        nvk::rtl::EDatabaseError);
  }
}

// --- the uLkJSON dialect

TEST(ReadDataSourceListLkJSON, SkipsTheByteOrderMarkCharacters) {
  const std::string doc =
      R"([{"Name":"M","Items":[[{"Name":"A","Value":"1","Size":5,"Type":"string"}]]}])";
  DataSourceListPtr plain = Read(doc, TextForm::LkJSON);
  DataSourceListPtr marked = Read("\u00EF\u00BB\u00BF" + doc, TextForm::LkJSON);
  EXPECT_EQ(Describe(marked.get()), Describe(plain.get()));
  EXPECT_EQ(Describe(plain.get()), "TClientDataSet M {A/5/20/A/A} (1)\n");
}

// A scalar counts as a document without datasets, whereas the SuperObject form refuses "5". An
// object is refused even though this one has the keys of a dataset, and the wording differs from
// the SuperObject message.
TEST(ReadDataSourceListLkJSON, TopLevelScalarGivesAnEmptyListAndAnObjectIsRefused) {
  for (const char* text : {"5", "-1.5e3", "\"x\"", "true", "null"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Read(text, TextForm::LkJSON)->Count(), 0);
  }
  EXPECT_EQ(
      MessageOf<nvk::json::EJSONError>(
          [] { Read(R"({"Name":"M","Items":[[]]})", TextForm::LkJSON); }),
      "Invalid data-source list document: the top-level value is an object, not an array at $ "
      "(offset 0)");
}

// Each case leaves out one key, where the SuperObject form would fill in empty text or zero for
// most of them. The first record needs the keys that describe a field or a link. Later records
// need fewer: Name and Value for a field, as Type and Size are already known, and Items for a
// detail.
TEST(ReadDataSourceListLkJSON, NeedsEveryKeyThatItReads) {
  struct Case {
    const char* text;
    const char* message;
  };
  const std::string p = "Invalid data-source list document: missing key ";
  const Case cases[] = {
      {R"([{"Items":[[]]}])", R"("Name" at $[0] (offset 1))"},
      {R"([{"Name":"M"}])", R"("Items" at $[0] (offset 1))"},
      {R"([{"Name":"M","Items":[[{"Name":"D","Type":"dataset","Items":[[]],"MasterFields":""}]]}])",
       R"("IndexFieldNames" at $[0].Items[0][0] (offset 23))"},
      {R"([{"Name":"M","Items":[[{"Name":"D","Type":"dataset","Items":[[]],"IndexFieldNames":""}]]}])",
       R"("MasterFields" at $[0].Items[0][0] (offset 23))"},
      {R"([{"Name":"M","Items":[[{"Type":"dataset","Items":[[]],"IndexFieldNames":"","MasterFields":""}]]}])",
       R"("Name" at $[0].Items[0][0] (offset 23))"},
      {R"([{"Name":"M","Items":[[{"Name":"A","Value":"1","Size":5}]]}])",
       R"("Type" at $[0].Items[0][0] (offset 23))"},
      {R"([{"Name":"M","Items":[[{"Name":"A","Value":"1","Type":"string"}]]}])",
       R"("Size" at $[0].Items[0][0] (offset 23))"},
      {R"([{"Name":"M","Items":[[{"Value":"1","Size":5,"Type":"string"}]]}])",
       R"("Name" at $[0].Items[0][0] (offset 23))"},
      {R"([{"Name":"M","Items":[[{"Name":"A","Size":5,"Type":"string"}]]}])",
       R"("Value" at $[0].Items[0][0] (offset 23))"},
      {R"([{"Name":"M","Items":[[{"Name":"A","Value":"1","Size":5,"Type":"string"}],[{"Value":"2"}]]}])",
       R"("Name" at $[0].Items[1][0] (offset 75))"},
      {R"([{"Name":"M","Items":[[{"Name":"D","Type":"dataset","Items":[[]],"IndexFieldNames":"",)"
       R"("MasterFields":""}],[{"Name":"D"}]]}])",
       R"("Items" at $[0].Items[1][0] (offset 107))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MessageOf<nvk::json::EJSONError>([&] { Read(c.text, TextForm::LkJSON); }),
              p + c.message);
  }
}

// Several of these texts break the JSON grammar, such as the trailing commas, which the
// SuperObject form rejects with an offset. Reading stops after the first complete value, so " and
// more" has no effect.
TEST(ReadDataSourceListLkJSON, AcceptsTheLooserSyntax) {
  struct Case {
    const char* what;
    std::string text;
    std::string records;
  };
  const Case cases[] = {
      {"missing commas",
       R"([{"Name":"M" "Items":[[{"Name":"A" "Value":"1" "Size":5 "Type":"string"}] [{"Name":"A" "Value":"2"}]]}])",
       "(1)(2)"},
      {"trailing commas",
       R"([{"Name":"M","Items":[[{"Name":"A","Value":"1","Size":5,"Type":"string",},],],},])",
       "(1)"},
      {"apostrophe escape",
       R"([{"Name":"M","Items":[[{"Name":"A","Value":"it's","Size":5,"Type":"string"}]]}])",
       "(it's)"},
      {"raw control characters",
       "[{\"Name\":\"M\",\"Items\":[[{\"Name\":\"A\",\"Value\":\"a\tb\x01\",\"Size\":5,\"Type\":"
       "\"string\"}]]}]",
       "(a\tb\x01)"},
      {"control characters as whitespace",
       "\x01[{\"Name\":\"M\",\x1F\"Items\":[[{\"Name\":\"A\",\"Value\":\"1\",\"Size\":5,\"Type\":"
       "\"string\"}]]}]",
       "(1)"},
      {"text after the value",
       R"([{"Name":"M","Items":[[{"Name":"A","Value":"1","Size":5,"Type":"string"}]]}] and more)",
       "(1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DataSourceListPtr list = Read(c.text, TextForm::LkJSON);
    ASSERT_EQ(list->Count(), 1);
    EXPECT_EQ(Records(DataSetAt(list, 0)), c.records);
  }
}

// Values are converted rather than copied as text, so results differ from the SuperObject form:
// 2.50 becomes "2.5" and true becomes "True". The Size "30" gives 30, 10.5 gives 10 and 0 gives
// the default 20. A null Type is not "string", so D is a detail.
TEST(ReadDataSourceListLkJSON, ConvertsValuesByTheVariantRules) {
  DataSourceListPtr list = Read(R"([{"Name":"M","Items":[[
      {"Name":"A","Value":7,"Size":"30","Type":"string"},
      {"Name":"B","Value":true,"Size":10.5,"Type":"string"},
      {"Name":9,"Value":2.50,"Size":0,"Type":"string"},
      {"Name":"D","Value":"x","Size":+010,"Type":null,"Items":[[]],"IndexFieldNames":"","MasterFields":""}]]}])",
                                TextForm::LkJSON);
  // Keeps only the first line of the description, which is the master's. "[D:()]" shows that the
  // detail has one record without fields.
  EXPECT_EQ(Describe(list.get()).substr(0, Describe(list.get()).find('\n')),
            "TClientDataSet M {9/20/20/9/ B/10/20/B/B A/30/20/A/A} (2.5,True,7)[D:()]");
  // A null Value and a Size that is no number both raise a conversion error here. The SuperObject
  // form reads the null as empty text.
  EXPECT_THROW(
      Read(R"([{"Name":"M","Items":[[{"Name":"A","Value":null,"Size":1,"Type":"string"}]]}])",
           TextForm::LkJSON),
      nvk::rtl::EVariantError);
  EXPECT_THROW(
      Read(R"([{"Name":"M","Items":[[{"Name":"A","Value":"","Size":"abc","Type":"string"}]]}])",
           TextForm::LkJSON),
      nvk::rtl::EVariantError);
}

// The brackets are balanced, so depth is the only reason to refuse this text. It is built from the
// constant and so follows a change of the limit.
TEST(ReadDataSourceListLkJSON, RefusesNestingBeyondItsLimit) {
  const int depth = nvk::json::kLkJSONMaxDepth + 2;
  const std::string deep = std::string(depth, '[') + std::string(depth, ']');
  const std::string message =
      MessageOf<nvk::json::EJSONError>([&] { Read(deep, TextForm::LkJSON); });
  EXPECT_EQ(message.rfind("Invalid JSON at offset ", 0), 0u) << message;
}

}  // namespace
}  // namespace nvk::serialization::detail
