/*
 * Checks the text that WriteDataSourceList builds from a list of data sources, in the SuperObject
 * and LkJSON forms. A case fills datasets, links them as master and detail where needed, puts
 * their sources into a list and compares the result with literal JSON, with text joined from
 * fixture helpers or, for long documents, with a tree built from the same datasets. Tables, links
 * and lists refer to one another by pointer, so a master is declared before its details. Writing
 * moves the cursors of the datasets it walks, so a case that depends on a position sets it with
 * First beforehand.
 */
#include <gtest/gtest.h>
#include <nvk/db/client_dataset.h>
#include <nvk/db/fields.h>
#include <nvk/json/value.h>
#include <nvk/rtl/strings.h>
#include <nvk/serialization/detail/writer.h>

#include <string>

#include "serialization/fixtures.h"

namespace nvk::serialization::detail {
namespace {

using nvk::json::TextForm;
using test_support::ListOf;
using test_support::Table;
using test_support::U8;
using test_support::so::Detail;
using test_support::so::F;
using test_support::so::Top;
using namespace std::string_literals;

// Converts the result with U8 so that it can be compared with narrow string literals; the form
// defaults to SuperObject because the helpers F, Top and Detail are used for that member order.
std::string Write(const nvk::rtl::TObjectList* list, TextForm form = TextForm::SuperObject) {
  return U8(WriteDataSourceList(list, form));
}

// The two forms hold the same members in a different order: SuperObject puts Items before Name and
// Value first in a field entry, LkJSON puts Name first in both. The comparison is on raw text, so
// a change of order alone fails here.
TEST(WriteDataSourceList, WritesTheOneRecordExampleInBothForms) {
  Table m(u"M", {{u"Id", 10}});
  m.Add({u"1"});
  auto list = ListOf({&m});
  EXPECT_EQ(Write(list.get(), TextForm::SuperObject),
            R"([{"Items":[[{"Value":"1","Type":"string","Size":10,"Name":"Id"}]],"Name":"M"}])");
  EXPECT_EQ(Write(list.get(), TextForm::LkJSON),
            R"([{"Name":"M","Items":[[{"Name":"Id","Value":"1","Size":10,"Type":"string"}]]}])");
}

// A detail is one more entry in the master's record array, after the fields. It has its own Items
// and, unlike a top-level object, a Type of "dataset" and the two link properties.
TEST(WriteDataSourceList, WritesTheDetailEntryExampleInBothForms) {
  Table m(u"M", {{u"Id", 10}});
  Table d(u"D", {{u"Id", 10}, {u"Note", 20}}, &m, u"Id", u"Id");
  m.Add({u"1"});
  d.Add({u"1", u"x"});
  auto list = ListOf({&m, &d});
  EXPECT_EQ(
      Write(list.get(), TextForm::SuperObject),
      R"([{"Items":[[{"Value":"1","Type":"string","Size":10,"Name":"Id"},)"
      R"({"Items":[[{"Value":"1","Type":"string","Size":10,"Name":"Id"},)"
      R"({"Value":"x","Type":"string","Size":20,"Name":"Note"}]],)"
      R"("IndexFieldNames":"Id","MasterFields":"Id","Type":"dataset","Name":"D"}]],"Name":"M"}])");
  EXPECT_EQ(Write(list.get(), TextForm::LkJSON),
            R"([{"Name":"M","Items":[[{"Name":"Id","Value":"1","Size":10,"Type":"string"},)"
            R"({"Name":"D","Items":[[{"Name":"Id","Value":"1","Size":10,"Type":"string"},)"
            R"({"Name":"Note","Value":"x","Size":20,"Type":"string"}]],)"
            R"("Type":"dataset","IndexFieldNames":"Id","MasterFields":"Id"}]]}])");
}

// Compares UTF-16 text directly instead of going through Write, so the code units are checked as
// the writer gives them.
TEST(WriteDataSourceList, EscapesValuesAsEachFormDoes) {
  struct Case {
    const char* what;
    std::u16string value;
    std::u16string super_object, lk_json;  // the "Value" as written
  };
  // The forms differ in the first three rows: SuperObject leaves a tab, U+0001 and U+001F raw,
  // while LkJSON escapes them. Both escape U+0000, the solidus, the backslash and the quotation
  // mark. The s suffix on the U+0000 value keeps its full length of three; a plain literal would
  // be cut at the zero when converted to a string.
  const Case cases[] = {
      {"tab", u"a\tb", u"a\tb", u"a\\tb"},
      {"U+0001", u"\x01", u"\x01", u"\\u0001"},
      {"U+001F", u"\x1F", u"\x1F", u"\\u001F"},
      {"U+0000 in the middle", u"a\0b"s, u"a\\u0000b", u"a\\u0000b"},
      {"solidus", u"1/2", u"1\\/2", u"1\\/2"},
      {"backslash", u"C:\\x", u"C:\\\\x", u"C:\\\\x"},
      {"quotation mark", u"\"q\"", u"\\\"q\\\"", u"\\\"q\\\""},
      {"accented letters", u"Ação", u"Ação", u"Ação"},
      {"above U+FFFF", u"\U0001F600", u"\U0001F600", u"\U0001F600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Table m(u"M", {{u"Id", 10}});
    m.Add({c.value});
    auto list = ListOf({&m});
    EXPECT_EQ(WriteDataSourceList(list.get(), TextForm::SuperObject),
              u"[{\"Items\":[[{\"Value\":\"" + c.super_object +
                  u"\",\"Type\":\"string\",\"Size\":10,\"Name\":\"Id\"}]],\"Name\":\"M\"}]");
    EXPECT_EQ(WriteDataSourceList(list.get(), TextForm::LkJSON),
              u"[{\"Name\":\"M\",\"Items\":[[{\"Name\":\"Id\",\"Value\":\"" + c.lk_json +
                  u"\",\"Size\":10,\"Type\":\"string\"}]]}]");
  }
}

// The expected name is handed to F already escaped, so the field a/b has to appear as a\/b in the
// output.
TEST(WriteDataSourceList, NamesAndKeysAreEscapedLikeValues) {
  Table m(u"M", {{u"a/b", 5}});
  m.Add({u"v"});
  auto list = ListOf({&m});
  EXPECT_EQ(Write(list.get()), "[" + Top("M", "[" + F("a\\/b", "v", 5) + "]") + "]");
}

// The result here is no text at all, not "[]", which is kept for a list that has items but no
// top-level dataset.
TEST(WriteDataSourceList, MissingOrEmptyListGivesEmptyText) {
  nvk::rtl::TObjectList empty(false);
  for (TextForm form : {TextForm::SuperObject, TextForm::LkJSON}) {
    EXPECT_EQ(WriteDataSourceList(nullptr, form), u"");
    EXPECT_EQ(WriteDataSourceList(&empty, form), u"");
  }
}

// The fields are still listed with their names and sizes, each with an empty Value, so a reader of
// the text can learn the structure of an empty dataset.
TEST(WriteDataSourceList, DataSetWithoutRecordsGivesOneRecordOfEmptyValues) {
  Table m(u"M", {{u"Id", 10}, {u"Nome", 40}});
  auto list = ListOf({&m});
  EXPECT_EQ(Write(list.get()),
            "[" + Top("M", "[" + F("Id", "", 10) + "," + F("Nome", "", 40) + "]") + "]");
  EXPECT_EQ(Write(list.get(), TextForm::LkJSON),
            R"([{"Name":"M","Items":[[{"Name":"Id","Value":"","Size":10,"Type":"string"},)"
            R"({"Name":"Nome","Value":"","Size":40,"Type":"string"}]]}])");
}

// With no fields a record is written as "[]", so the number of such arrays shows how many records
// were walked: one for the empty dataset, two after two records are posted. The dataset is never
// named, hence the empty Name.
TEST(WriteDataSourceList, DataSetWithoutFieldsGivesEmptyRecords) {
  nvk::db::TClientDataSet ds;
  ds.CreateDataSet();
  nvk::db::TDataSource src;
  src.SetDataSet(&ds);
  // Created with false, the list does not own its items; src lives on the stack and must not be
  // deleted by the list.
  nvk::rtl::TObjectList list(false);
  list.Add(&src);
  EXPECT_EQ(Write(&list), "[" + Top("", "[]") + "]");  // no records: still one
  ds.Append();
  ds.Post();
  ds.Append();
  ds.Post();
  EXPECT_EQ(Write(&list), "[" + Top("", "[],[]") + "]");
}

// A link that reports any dataset as a detail of its data source's dataset,
// as the framework's own links never would.
class ForeignDetailLink : public nvk::db::TDataLink {
 public:
  explicit ForeignDetailLink(nvk::db::TDataSet* detail) : detail_(detail) {}
  nvk::db::TDataSet* GetDetailDataSet() const override { return detail_; }

 private:
  // Held but not owned; the dataset must outlive the link.
  nvk::db::TDataSet* detail_;
};

// A master M (Id) with detail D (Id, Note) linked on Id, and three master
// records: two with detail records, one without.
class MasterDetail : public ::testing::Test {
 protected:
  // The detail records go in as 1, 3, 1, so the two for master 1 are not adjacent. Correct output
  // needs the link to select them by Id rather than by position.
  MasterDetail() {
    m.Add({u"1"}).Add({u"2"}).Add({u"3"});
    d.Add({u"1", u"a"}).Add({u"3", u"b"}).Add({u"1", u"c"});
  }
  // m has to stay declared before d, because members are initialised in declaration order and d
  // takes the address of m.
  Table m{u"M", {{u"Id", 10}}};
  Table d{u"D", {{u"Id", 10}, {u"Note", 20}}, &m, u"Id", u"Id"};

  static std::string DRec(const char* id, const char* note) {
    return "[" + F("Id", id, 10) + "," + F("Note", note, 20) + "]";
  }
  // The document of M with its detail entries.
  std::string Expected() const {
    // Master 2 has no detail records, so its detail entry holds a single record of empty values,
    // as an empty dataset does at the top level.
    return "[" +
           Top("M", "[" + F("Id", "1", 10) + "," +
                        Detail("D", DRec("1", "a") + "," + DRec("1", "c")) + "],[" +
                        F("Id", "2", 10) + "," + Detail("D", DRec("", "")) + "],[" +
                        F("Id", "3", 10) + "," + Detail("D", DRec("3", "b")) + "]") +
           "]";
  }
};

// D is in the list but is also reported as a detail of M, so it appears inside M's records and not
// beside M, even when it comes first in the list.
TEST_F(MasterDetail, WritesOnlyTheMasterAtTheTopInEitherListOrder) {
  auto master_first = ListOf({&m, &d});
  auto detail_first = ListOf({&d, &m});
  EXPECT_EQ(Write(master_first.get()), Expected());
  EXPECT_EQ(Write(detail_first.get()), Expected());
}

TEST_F(MasterDetail, LeavesEveryCursorPastItsLastRecord) {
  auto list = ListOf({&m, &d});
  // Starts from record 1, so that the end position checked below can come only from the writer.
  m.ds()->First();
  Write(list.get());
  EXPECT_TRUE(m.ds()->Eof());
  EXPECT_EQ(m.ds()->RecNo(), 3);
  EXPECT_TRUE(d.ds()->Eof());  // on master record 3: its one detail record
  EXPECT_EQ(d.ds()->FieldByName(u"Note")->AsString(), u"b");
}

// Being in the list without M makes D a top-level object, without Type, IndexFieldNames or
// MasterFields. The link still limits its records: those with Id 1 are written, and the one with
// Id 3 is left out.
TEST_F(MasterDetail, DetailWithoutItsMasterInTheListIsAPlainObject) {
  auto list = ListOf({&d});
  m.ds()->First();  // master on record 1: the detail shows its records only
  EXPECT_EQ(Write(list.get()), "[" + Top("D", DRec("1", "a") + "," + DRec("1", "c")) + "]");
}

// M reports D and, through the extra link, D reports M. Both are therefore details of a listed
// dataset and neither is left for the top level. The circle raises no error here, since no
// top-level object leads into it.
TEST_F(MasterDetail, ListWhoseDataSetsAreAllDetailsOfTheListGivesAnEmptyArray) {
  ForeignDetailLink m_under_d(m.ds());
  m_under_d.SetDataSource(d.src());
  auto list = ListOf({&m, &d});
  EXPECT_EQ(Write(list.get()), "[]");
}

// Only T is listed, so writing goes from T to M to D and then meets M again while M is still being
// written. Without a check this descent would not end; the message names M, the dataset that comes
// round again.
TEST_F(MasterDetail, RefusesACircleOfReportedDetails) {
  Table top(u"T", {{u"Id", 10}});
  top.Add({u"1"});
  ForeignDetailLink m_under_top(m.ds()), m_under_d(m.ds());
  m_under_top.SetDataSource(top.src());
  m_under_d.SetDataSource(d.src());
  auto list = ListOf({&top});
  try {
    Write(list.get());
    ADD_FAILURE() << "no error";
  } catch (const nvk::rtl::EDatabaseError& e) {
    EXPECT_EQ(U8(e.Message()), "Circular master/detail link: dataset 'M' is a detail of itself");
  }
}

TEST_F(MasterDetail, SameDataSourceTwiceGivesTheSameObjectTwice) {
  auto list = ListOf({&m, &m});
  // Removes the outer brackets from the expected array, leaving the bare object. The second copy
  // is complete only if the writer goes back to the first record after the first copy has left the
  // cursors at the end.
  const std::string one = Expected().substr(1, Expected().size() - 2);
  EXPECT_EQ(Write(list.get()), "[" + one + "," + one + "]");
}

// The list order is C, B, M while the links were made in the order B, C. The output follows the
// links, so the position of details in the list has no effect on it.
TEST(WriteDataSourceList, TwoDetailsStandInTheOrderTheMasterReportsThem) {
  Table m(u"M", {{u"Id", 10}});
  Table b(u"B", {{u"Id", 10}}, &m, u"Id", u"Id");
  Table c(u"C", {{u"Id", 10}}, &m, u"Id", u"Id");
  m.Add({u"1"});
  b.Add({u"1"});
  c.Add({u"1"});
  nvk::rtl::TList reported;
  m.ds()->GetDetailDataSets(&reported);
  // Confirms the premise first: if the framework reported the details in another order, the
  // expected text below would mean nothing.
  ASSERT_EQ(reported.Count(), 2);
  ASSERT_EQ(reported.Items(0), b.ds());  // in link order
  auto list = ListOf({&c, &b, &m});
  const std::string rec = "[" + F("Id", "1", 10) + "]";
  EXPECT_EQ(Write(list.get()), "[" +
                                   Top("M", "[" + F("Id", "1", 10) + "," + Detail("B", rec) + "," +
                                                Detail("C", rec) + "]") +
                                   "]");
}

// Each step of D's cursor selects G's records anew. Item i1 has none and gets the empty G record,
// item i2 gets its one record, and both sit inside the same record of M.
TEST(WriteDataSourceList, ThreeLevelsNestInsideEachOther) {
  Table m(u"M", {{u"Id", 10}});
  Table d(u"D", {{u"Id", 10}, {u"Item", 10}}, &m, u"Id", u"Id");
  Table g(u"G", {{u"Item", 10}, {u"Tax", 10}}, &d, u"Item", u"Item");
  m.Add({u"1"});
  d.Add({u"1", u"i1"}).Add({u"1", u"i2"});
  g.Add({u"i2", u"t"});
  auto list = ListOf({&g, &d, &m});
  const std::string g_empty =
      Detail("G", "[" + F("Item", "", 10) + "," + F("Tax", "", 10) + "]", "Item", "Item");
  const std::string g_i2 =
      Detail("G", "[" + F("Item", "i2", 10) + "," + F("Tax", "t", 10) + "]", "Item", "Item");
  EXPECT_EQ(Write(list.get()),
            "[" +
                Top("M", "[" + F("Id", "1", 10) + "," +
                             Detail("D", "[" + F("Id", "1", 10) + "," + F("Item", "i1", 10) + "," +
                                             g_empty + "],[" + F("Id", "1", 10) + "," +
                                             F("Item", "i2", 10) + "," + g_i2 + "]") +
                             "]") +
                "]");
}

// The filter drops the record with Id 1, whose Grupo is b, and the index turns the insertion order
// 3, 2 into 2, 3.
TEST(WriteDataSourceList, WritesFilteredAndOrderedDataSetsAsTheCursorSeesThem) {
  Table m(u"M", {{u"Id", 10}, {u"Grupo", 10}});
  m.Add({u"3", u"a"}).Add({u"1", u"b"}).Add({u"2", u"a"});
  m.ds()->SetIndexFieldNames(u"Id");
  m.ds()->SetFilter(u"Grupo = 'a'");
  m.ds()->SetFiltered(true);
  auto list = ListOf({&m});
  EXPECT_EQ(Write(list.get()),
            "[" +
                Top("M", "[" + F("Id", "2", 10) + "," + F("Grupo", "a", 10) + "],[" +
                             F("Id", "3", 10) + "," + F("Grupo", "a", 10) + "]") +
                "]");
}

// An integer field is written with Type "string" and its value as the quoted text "42"; its Size
// is 0. Being invisible does not leave it out.
TEST(WriteDataSourceList, WritesEveryKindOfFieldAsItsTextHiddenFieldsIncluded) {
  nvk::db::TClientDataSet ds;
  ds.SetName(u"K");
  auto* n = new nvk::db::TIntegerField();
  n->SetFieldName(u"N");
  n->SetVisible(false);
  n->SetDataSet(&ds);
  ds.CreateDataSet();
  ds.AppendRecord({42});
  nvk::db::TDataSource src;
  src.SetDataSet(&ds);
  nvk::rtl::TObjectList list(false);
  list.Add(&src);
  EXPECT_EQ(Write(&list), "[" + Top("K", "[" + F("N", "42", 0) + "]") + "]");
}

// Positions in the messages count from 0, so "item 1" is the second entry. A null entry raises the
// same exception class as an object of the wrong type.
TEST(WriteDataSourceList, RefusesInputOutsideWhatItWrites) {
  Table m(u"M", {{u"Id", 10}});
  m.Add({u"1"});
  nvk::db::TDataSource empty_source;
  nvk::rtl::TStringList not_a_source;
  {
    nvk::rtl::TObjectList list(false);
    list.Add(m.src());
    list.Add(&not_a_source);
    // Puts the cursor on the single record, so that Eof becoming true would show that the writer
    // had moved it.
    m.ds()->First();
    try {
      WriteDataSourceList(&list, TextForm::SuperObject);
      ADD_FAILURE() << "no error";
    } catch (const nvk::rtl::EInvalidCast& e) {
      EXPECT_EQ(U8(e.Message()), "List item 1 is not a data source (TStringList)");
    }
    EXPECT_FALSE(m.ds()->Eof());  // refused before any cursor moved
  }
  {
    nvk::rtl::TObjectList list(false);
    list.Add(m.src());
    list.Add(nullptr);
    EXPECT_THROW(WriteDataSourceList(&list, TextForm::SuperObject), nvk::rtl::EInvalidCast);
  }
  {
    // The same source stands twice before the bad one, which shows that the position in the
    // message counts list entries, repeats included.
    nvk::rtl::TObjectList list(false);
    list.Add(m.src());
    list.Add(m.src());
    list.Add(&empty_source);
    try {
      WriteDataSourceList(&list, TextForm::LkJSON);
      ADD_FAILURE() << "no error";
    } catch (const nvk::rtl::EDatabaseError& e) {
      EXPECT_EQ(U8(e.Message()), "Data source at list position 2 has no dataset");
    }
  }
}

// A detail entry needs IndexFieldNames and MasterFields, which TreeOf too reads through
// TClientDataSet, so a plain TDataSet is refused. The message names both the detail and its
// master.
TEST(WriteDataSourceList, RefusesADetailThatIsNoClientDataSet) {
  Table m(u"M", {{u"Id", 10}});
  nvk::db::TDataSet foreign;
  foreign.SetName(u"F");
  ForeignDetailLink link(&foreign);
  link.SetDataSource(m.src());
  auto list = ListOf({&m});
  try {
    WriteDataSourceList(list.get(), TextForm::SuperObject);
    ADD_FAILURE() << "no error";
  } catch (const nvk::rtl::EInvalidCast& e) {
    EXPECT_EQ(U8(e.Message()), "Detail dataset 'F' of dataset 'M' is not a client dataset");
  }
}

// The writer neither opens the dataset nor replaces the error; class and message reach the caller
// as the framework raised them.
TEST(WriteDataSourceList, PassesTheFrameworkErrorOfAClosedDataSet) {
  Table m(u"M", {{u"Id", 10}});
  m.ds()->Close();
  auto list = ListOf({&m});
  try {
    WriteDataSourceList(list.get(), TextForm::SuperObject);
    ADD_FAILURE() << "no error";
  } catch (const nvk::rtl::EDatabaseError& e) {
    EXPECT_EQ(U8(e.Message()), "Cannot perform this operation on a closed dataset");
  }
}

// The document of one dataset as a tree, members added in the uLkJSON
// form's order (the SuperObject form orders them itself): an oracle for
// long documents, whose text the writer moves between buffers as it grows.
nvk::json::Value TreeOf(nvk::db::TDataSet& ds, bool detail) {
  nvk::json::Value items = nvk::json::Value::Array();
  nvk::rtl::TList details;
  ds.GetDetailDataSets(&details);
  ds.First();
  // The test comes after the body, so a dataset without records still gives one record, like the
  // writer's output for an empty dataset.
  do {
    nvk::json::Value record = nvk::json::Value::Array();
    for (int i = 0; i < ds.FieldCount(); ++i) {
      nvk::db::TField* f = ds.Fields()->Fields(i);
      nvk::json::Value entry = nvk::json::Value::Object();
      entry.Put(u"Name", f->FieldName());
      entry.Put(u"Value", f->AsString());
      entry.Put(u"Size", f->Size());
      entry.Put(u"Type", u"string");
      record.Add(std::move(entry));
    }
    // Runs inside the record loop because each detail shows the records of the master's current
    // one; reading them after Next would pair them with the wrong master. The recursion has no
    // check for circles, so TreeOf must be given datasets whose links form none.
    for (nvk::rtl::TObject* d : details)
      record.Add(TreeOf(*static_cast<nvk::db::TDataSet*>(d), true));
    items.Add(std::move(record));
    ds.Next();
  } while (!ds.Eof());
  nvk::json::Value obj = nvk::json::Value::Object();
  obj.Put(u"Name", ds.Name());
  obj.Put(u"Items", std::move(items));
  if (detail) {
    // The cast is unchecked: a dataset reached as a detail must really be a TClientDataSet, as the
    // Table D in the test below is.
    auto& cds = static_cast<nvk::db::TClientDataSet&>(ds);
    obj.Put(u"Type", u"dataset");
    obj.Put(u"IndexFieldNames", cds.IndexFieldNames());
    obj.Put(u"MasterFields", cds.MasterFields());
  }
  return obj;
}

TEST(WriteDataSourceList, WritesLongDocumentsWholeHoweverTheTextGrows) {
  // Value lengths by master record: even, growing (so that an estimate of
  // the length from the first records falls short), long master records,
  // or one master record with a very long detail.
  struct Case {
    const char* what;
    int masters;
    int details_per_master;
    // Gives the length in code units of Texto for a master index, used for the master record and
    // for its details. For example, 1 + m / 4 gives 1 for masters 0 to 3 and 2 for masters 4 to 7.
    int (*length)(int master);
    int top_level_copies;
  };
  const Case cases[] = {
      {"short", 3, 2, [](int) { return 5; }, 1},
      {"even records", 400, 3, [](int) { return 20; }, 1},
      {"records growing", 400, 3, [](int m) { return 1 + m / 4; }, 1},
      {"one long master record", 2, 4000, [](int) { return 8; }, 1},
      // A master record several thousand code units long: the text passes
      // the length it is projected from inside a detail's records.
      {"sample passed inside a detail record", 60, 40, [](int) { return 30; }, 1},
      {"two top-level objects", 300, 3, [](int m) { return 1 + m % 30; }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Table m(u"M", {{u"Id", 10}, {u"Texto", 40}});
    Table d(u"D", {{u"Id", 10}, {u"Seq", 5}, {u"Texto", 40}}, &m, u"Id", u"Id");
    // Master text is made of m, which is written as it is, and detail text of solidi, which double
    // in length when escaped: 8 of them take 16 code units. The length of the values therefore
    // does not give the length of the text.
    for (int i = 0; i < c.masters; ++i) {
      const nvk::rtl::String id = nvk::rtl::IntToStr(i);
      m.Add({id, nvk::rtl::String(static_cast<size_t>(c.length(i)), u'm')});
      for (int j = 0; j < c.details_per_master; ++j)
        d.Add(
            {id, nvk::rtl::IntToStr(j), nvk::rtl::String(static_cast<size_t>(c.length(i)), u'/')});
    }
    auto list = ListOf({&m, &d});
    // A second entry for M adds a second top-level object; D remains a detail.
    if (c.top_level_copies == 2) list->Add(m.src());
    nvk::json::Value expected = nvk::json::Value::Array();
    // TreeOf leaves the cursors at the end, and so does the first of the two writes below, so each
    // write has to start again from the first record.
    for (int i = 0; i < c.top_level_copies; ++i) expected.Add(TreeOf(*m.ds(), false));
    for (TextForm form : {TextForm::SuperObject, TextForm::LkJSON}) {
      const nvk::rtl::String text = WriteDataSourceList(list.get(), form);
      ASSERT_EQ(text, expected.ToText(form));
      // Bounds the spare memory left in the returned string: a text of 1000 code units must have a
      // capacity below 1000 + 250 + 64 = 1314. The constant 64 gives short texts some room, where
      // a quarter would be very little.
      EXPECT_EQ(text.capacity() < text.size() + text.size() / 4 + 64, true) << text.capacity();
    }
  }
}

}  // namespace
}  // namespace nvk::serialization::detail
