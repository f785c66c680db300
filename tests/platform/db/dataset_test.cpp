/*
 * Runs TClientDataSet through scripted sequences of calls and checks the cursor, record count,
 * state and error texts after them. Datasets are built by StringDataSet or CreateDataSet, filled
 * through AddRows or AppendRecord, and read back with Walk or a field. Within a test the cursor
 * and state carry over from one call to the next, so reordering statements changes what later
 * expectations mean. The data source tests attach a recording link to a TDataSource and compare
 * the notifications it receives with an ordered list.
 */
#include <gtest/gtest.h>
#include <nvk/db/client_dataset.h>
#include <nvk/db/dataset.h>

#include "platform/db/test_util.h"

namespace nvk::db {
namespace {

using nvk::rtl::String;
using test_support::AddField;
using test_support::AddRows;
using test_support::ExpectRaises;
using test_support::StringDataSet;
using test_support::Walk;

// What a dataset should report after a move. An empty view is written as {true, true, 0, ""}: both
// ends at once, record number 0 and an empty field text.
struct Cursor {
  bool bof, eof;
  int recno;
  const char* value;
};

// Needs an open dataset with a field named V. The checks are EXPECT, not ASSERT, so one wrong move
// reports every part of the cursor that differs.
void ExpectCursor(TDataSet& ds, const Cursor& c) {
  EXPECT_EQ(ds.Bof(), c.bof);
  EXPECT_EQ(ds.Eof(), c.eof);
  EXPECT_EQ(ds.RecNo(), c.recno);
  EXPECT_EQ(nvk::rtl::ToUtf8(ds.FieldByName(u"V")->AsString()), c.value);
}

// The cursor after each move, on datasets of 0, 1 and 3 records and on a
// filter that leaves 2 of 5.
TEST(DataSetNavigation, BofEofAndRecNoAtTheEnds) {
  struct Step {
    // Must be one of the names tested in the loop below; another string would run no move and only
    // check the cursor again.
    const char* move;
    Cursor after;
  };
  struct Case {
    const char* name;
    std::vector<String> values;
    // Null leaves the dataset unfiltered.
    const char16_t* filter;
    std::vector<Step> steps;
  };
  // Eof and Bof turn true when a move runs past the end, not on reaching the end record. In
  // "three", the second next lands on "c" with Eof false, and the third stays on record 3 with Eof
  // true. Last and first set the flag at once, while a jump by record number to the middle sets
  // neither. Under a filter, record numbers count only what passes: "xd" is stored fourth but is
  // record 2.
  const Case cases[] = {
      {"empty",
       {},
       nullptr,
       {{"open", {true, true, 0, ""}},
        {"next", {true, true, 0, ""}},
        {"prior", {true, true, 0, ""}},
        {"last", {true, true, 0, ""}},
        {"first", {true, true, 0, ""}}}},
      {"one",
       {u"a"},
       nullptr,
       {{"open", {true, false, 1, "a"}},
        {"next", {false, true, 1, "a"}},
        {"next", {false, true, 1, "a"}},
        {"prior", {true, false, 1, "a"}},
        {"last", {false, true, 1, "a"}},
        {"first", {true, false, 1, "a"}}}},
      {"three",
       {u"a", u"b", u"c"},
       nullptr,
       {{"open", {true, false, 1, "a"}},
        {"next", {false, false, 2, "b"}},
        {"next", {false, false, 3, "c"}},
        {"next", {false, true, 3, "c"}},
        {"prior", {false, false, 2, "b"}},
        {"prior", {false, false, 1, "a"}},
        {"prior", {true, false, 1, "a"}},
        {"last", {false, true, 3, "c"}},
        {"recno2", {false, false, 2, "b"}}}},
      {"filtered",
       {u"a", u"xb", u"c", u"xd", u"e"},
       u"V LIKE 'x%'",
       {{"open", {true, false, 1, "xb"}},
        {"next", {false, false, 2, "xd"}},
        {"next", {false, true, 2, "xd"}},
        {"first", {true, false, 1, "xb"}},
        {"recno2", {false, false, 2, "xd"}}}},
      {"filtered to nothing",
       {u"a", u"b"},
       u"V = 'z'",
       {{"open", {true, true, 0, ""}}, {"next", {true, true, 0, ""}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ds = StringDataSet({u"V"});
    for (const String& v : c.values) AddRows(*ds, {{v}});
    // StringDataSet hands back an open dataset. Closing it lets the filter be in place before the
    // "open" step, and the records must survive the close for that step to find them.
    ds->Close();
    if (c.filter != nullptr) {
      ds->SetFilter(c.filter);
      ds->SetFiltered(true);
    }
    for (const Step& s : c.steps) {
      SCOPED_TRACE(s.move);
      // A std::string makes the comparisons below compare text; on the const char* they would
      // compare addresses.
      std::string m = s.move;
      if (m == "open") ds->Open();
      if (m == "next") ds->Next();
      if (m == "prior") ds->Prior();
      if (m == "first") ds->First();
      if (m == "last") ds->Last();
      if (m == "recno2") ds->SetRecNo(2);
      ExpectCursor(*ds, s.after);
    }
    EXPECT_EQ(ds->IsEmpty(), ds->RecordCount() == 0);
  }
}

TEST(DataSetNavigation, MoveByStopsAtTheEndsAndRecNoIsChecked) {
  auto ds = StringDataSet({u"V"});
  AddRows(*ds, {{u"a"}, {u"b"}, {u"c"}});
  ds->First();
  // MoveBy returns the signed number of records really passed, not the number asked for. From
  // record 1 of 3, a move of 5 covers 2, a further move at the end covers 0, and -10 covers -2.
  EXPECT_EQ(ds->MoveBy(5), 2);
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(ds->MoveBy(1), 0);
  EXPECT_EQ(ds->MoveBy(-10), -2);
  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(ds->MoveBy(0), 0);
  // Record numbers start at 1, so both 0 and count + 1 are refused.
  ExpectRaises<nvk::rtl::EDatabaseError>([&] { ds->SetRecNo(4); },
                                         u"Record number 4 is out of range (1 to 3)");
  ExpectRaises<nvk::rtl::EDatabaseError>([&] { ds->SetRecNo(0); },
                                         u"Record number 0 is out of range (1 to 3)");
  EXPECT_EQ(Walk(*ds, u"V"), "a,b,c");
}

TEST(DataSetState, OperationsOnAClosedDataSetRaise) {
  TClientDataSet ds;
  const char16_t* closed = u"Cannot perform this operation on a closed dataset";
  // The calls share one dataset, so a refused call must also leave it closed for the next one.
  // Locate names a field that doesn't exist, yet the closed error is expected: that check has to
  // come before the field lookup.
  const std::function<void()> ops[] = {
      [&] { ds.First(); },
      [&] { ds.Next(); },
      [&] { ds.Last(); },
      [&] { ds.Prior(); },
      [&] { ds.MoveBy(1); },
      [&] { ds.Append(); },
      [&] { ds.Insert(); },
      [&] { ds.Edit(); },
      [&] { ds.Post(); },
      [&] { ds.Delete(); },
      [&] { (void)ds.RecNo(); },
      [&] { ds.SetRecNo(1); },
      [&] { (void)ds.RecordCount(); },
      [&] { ds.AppendRecord({}); },
      [&] { ds.Locate(u"A", u"x", {}); },
      [&] { ds.EmptyDataSet(); },
  };
  for (size_t i = 0; i < std::size(ops); ++i) {
    // The lambdas have no names, so the index tells which call failed.
    SCOPED_TRACE(i);
    ExpectRaises<nvk::rtl::EDatabaseError>(ops[i], closed);
  }
  // These only report the closed state.
  EXPECT_TRUE(ds.Eof());
  EXPECT_TRUE(ds.Bof());
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_EQ(ds.State(), TDataSetState::dsInactive);
  // Cancel and Close are accepted on a closed dataset; an exception from either would fail the
  // test.
  ds.Cancel();
  ds.Close();
  ds.CreateDataSet();  // no fields: still opens
  ExpectRaises<nvk::rtl::EDatabaseError>([&] { ds.CreateDataSet(); },
                                         u"Cannot perform this operation on an open dataset");
}

TEST(DataSetState, EditInsertPostCancelAndTheirErrors) {
  auto ds = StringDataSet({u"V"});
  TField* v = ds->FieldByName(u"V");
  EXPECT_EQ(ds->State(), TDataSetState::dsBrowse);
  // In browse state, Post and field writes are refused for lack of an edit, while Delete needs no
  // edit mode and fails only because there is no record.
  ExpectRaises<nvk::rtl::EDatabaseError>([&] { ds->Post(); },
                                         u"Dataset not in edit or insert mode");
  ExpectRaises<nvk::rtl::EDatabaseError>([&] { v->SetAsString(u"x"); },
                                         u"Dataset not in edit or insert mode");
  ExpectRaises<nvk::rtl::EDatabaseError>([&] { ds->Delete(); },
                                         u"Cannot perform this operation on an empty dataset");

  ds->Edit();  // on an empty dataset, Edit inserts
  EXPECT_EQ(ds->State(), TDataSetState::dsInsert);
  // A new record that is not yet posted has number -1, distinct from the 0 of an empty dataset,
  // and it already makes IsEmpty false.
  EXPECT_EQ(ds->RecNo(), -1);
  EXPECT_FALSE(ds->IsEmpty());
  v->SetAsString(u"b");
  ds->Post();
  EXPECT_EQ(ds->State(), TDataSetState::dsBrowse);
  ds->Insert();  // before "b"
  v->SetAsString(u"a");
  ds->Next();  // moving posts a modified record
  EXPECT_EQ(ds->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(Walk(*ds, u"V"), "a,b");
  ds->Append();
  ds->Next();  // an untouched new record is dropped
  EXPECT_EQ(ds->RecordCount(), 2);

  // Puts the cursor back on "a", so that Cancel has a known stored value to restore.
  ds->First();
  ds->Edit();
  EXPECT_EQ(ds->State(), TDataSetState::dsEdit);
  v->SetAsString(u"changed");
  ds->Cancel();
  EXPECT_EQ(v->AsString(), u"a");
  ds->Edit();
  v->SetAsString(u"a2");
  ds->Post();
  EXPECT_EQ(v->AsString(), u"a2");

  ds->Append();
  v->SetAsString(u"c");
  // The count stays at 2 because only the pending record goes; no stored one is removed.
  ds->Delete();  // cancels the insert
  EXPECT_EQ(ds->RecordCount(), 2);
  ds->Last();
  // Removes "b", the last record, after which the cursor rests on the one before it, "a2".
  ds->Delete();
  EXPECT_EQ(ds->RecordCount(), 1);
  EXPECT_EQ(v->AsString(), u"a2");
  ds->Append();
  v->SetAsString(u"lost");
  // Unlike a move, which posts a modified record, closing throws it away, so "lost" is absent
  // after reopening.
  ds->Close();  // discards the pending record
  ds->Open();
  EXPECT_EQ(Walk(*ds, u"V"), "a2");
}

TEST(DataSetState, AppendRecordSetsFieldsInOrderAndCancelsOnError) {
  TClientDataSet ds;
  AddField(ds, new TStringField, u"N");
  AddField(ds, new TIntegerField, u"Q");
  ds.CreateDataSet();
  ds.AppendRecord({u"a", 1});
  ds.AppendRecord({u"b", nvk::rtl::Variant::Null()});
  // Values are matched to fields by position. The text "3" is converted for the integer field, and
  // the null Q of the row before shows as the gap in "1,,3".
  ds.AppendRecord({nvk::rtl::Variant(), u"3"});
  EXPECT_EQ(ds.RecordCount(), 3);
  EXPECT_EQ(Walk(ds, u"Q"), "1,,3");
  ExpectRaises<nvk::rtl::EConvertError>(
      [&] {
        // The first value is valid and the second fails to convert. Browse state afterwards shows
        // that the half-filled insert was cancelled, not left pending.
        ds.AppendRecord({u"c", u"x"});
      },
      u"'x' is not a valid integer value");
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  ExpectRaises<nvk::rtl::EDatabaseError>(
      [&] {
        ds.AppendRecord({u"c", 1, 2});
      },
      u"Too many values: the dataset has 2 fields");
  // Still 3, so neither failed call left a record behind.
  EXPECT_EQ(ds.RecordCount(), 3);
}

TEST(DataSetState, DataSetWithoutFieldsHoldsRecords) {
  TClientDataSet ds;
  ds.CreateDataSet();
  EXPECT_EQ(ds.FieldCount(), 0);
  ds.Append();
  // An explicit Post stores the record even though no field was set, whereas moving off an
  // untouched new record drops it.
  ds.Post();
  ds.AppendRecord({});
  EXPECT_EQ(ds.RecordCount(), 2);
  ds.Last();
  EXPECT_EQ(ds.RecNo(), 2);
  ds.Delete();
  EXPECT_EQ(ds.RecordCount(), 1);
}

TEST(DataSetLocate, KeysOptionsAndErrors) {
  TClientDataSet ds;
  AddField(ds, new TStringField, u"NOME");
  AddField(ds, new TStringField, u"CIDADE");
  AddField(ds, new TIntegerField, u"ID");
  ds.CreateDataSet();
  ds.AppendRecord({u"José", u"Recife", 1});
  ds.AppendRecord({u"joão", u"Natal", 2});
  ds.AppendRecord({u"João Pedro", u"Recife", 3});
  ds.AppendRecord({nvk::rtl::Variant::Null(), u"Natal", 4});

  struct Case {
    const char16_t* fields;
    nvk::rtl::Variant values;
    TLocateOptions options;
    int found;  // ID, 0 for none
  };
  using O = TLocateOption;
  // Matching is exact and case-sensitive unless options relax it. "João" as a partial key skips
  // "joão" and finds "João Pedro", ID 3; "jo" with both options stops at the first hit, "José", ID
  // 1. Field names are trimmed and matched without regard to case, so " nome ; cidade " finds its
  // fields, but "joão" lives in Natal, not Recife, and several keys must match in the same record.
  // The text "4" finds the integer 4, and null finds a null field.
  const Case cases[] = {
      {u"NOME", u"joão", {}, 2},
      {u"NOME", u"JOÃO", {}, 0},
      {u"NOME", u"JOÃO", {O::loCaseInsensitive}, 2},
      {u"NOME", u"João", {}, 0},
      {u"NOME", u"João", {O::loPartialKey}, 3},
      {u"NOME", u"JO", {O::loPartialKey}, 0},
      {u"NOME", u"jo", {O::loPartialKey, O::loCaseInsensitive}, 1},
      {u"NOME;CIDADE", nvk::rtl::VarArrayOf({u"João Pedro", u"Recife"}), {}, 3},
      {u" nome ; cidade ", nvk::rtl::VarArrayOf({u"joão", u"Recife"}), {}, 0},
      {u"ID", 3, {}, 3},
      {u"ID", u"4", {}, 4},
      {u"NOME", nvk::rtl::Variant::Null(), {}, 4},
      {u"CIDADE;ID", nvk::rtl::VarArrayOf({u"Natal", 4}), {}, 4},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(nvk::rtl::ToUtf8(k.fields));
    // Starting on the last record, ID 4, shows that the search covers earlier records too, and
    // that a miss leaves the cursor where it was.
    ds.Last();
    bool ok = ds.Locate(k.fields, k.values, k.options);
    EXPECT_EQ(ok, k.found != 0);
    EXPECT_EQ(ds.FieldByName(u"ID")->AsInteger(), k.found != 0 ? k.found : 4);
  }
  // Only one value is given for two names, yet the unknown field is what gets reported, so names
  // are resolved before values are counted.
  ExpectRaises<nvk::rtl::EDatabaseError>([&] { ds.Locate(u"NOME;X", u"a", {}); },
                                         u"Field 'X' not found");
  ExpectRaises<nvk::rtl::EDatabaseError>([&] { ds.Locate(u"NOME;CIDADE", u"a", {}); },
                                         u"Locate: 2 key fields, 1 key values");
  // A key that can't be converted raises instead of returning false as a plain miss does.
  ExpectRaises<nvk::rtl::EConvertError>([&] { ds.Locate(u"ID", u"abc", {}); },
                                        u"'abc' is not a valid value for field 'ID'");
  // Locate sees only what the filter lets through.
  ds.SetFilter(u"CIDADE = 'Natal'");
  ds.SetFiltered(true);
  EXPECT_FALSE(ds.Locate(u"ID", 1, {}));
  EXPECT_TRUE(ds.Locate(u"ID", 2, {}));
  // The filter keeps IDs 2 and 4, so ID 2 is now record 1.
  EXPECT_EQ(ds.RecNo(), 1);
}

// A link that records what its data source tells it.
class RecordingLink : public TDataLink {
 public:
  // Kept in order of arrival, since the tests compare the whole sequence.
  std::vector<std::string> events;

 protected:
  // Asks for the state during the call, so the text shows what the link sees at that moment.
  void ActiveChanged() override { events.push_back(Active() ? "active" : "inactive"); }
  void EditingChanged() override { events.push_back("editing"); }
  void DataSetChanged() override { events.push_back("changed"); }
  void DataSetScrolled(int d) override { events.push_back("scrolled " + std::to_string(d)); }
  // A null field is recorded as "field -".
  void RecordChanged(TField* f) override {
    events.push_back("field " + (f ? nvk::rtl::ToUtf8(f->FieldName()) : std::string("-")));
  }
};

TEST(DataSource, TellsLinksOfMovesAndChangesUnlessControlsAreDisabled) {
  auto ds = StringDataSet({u"V"});
  AddRows(*ds, {{u"a"}, {u"b"}});
  TDataSource src;
  RecordingLink link;
  // Attached before the dataset is assigned, so the assignment itself is recorded as "active".
  link.SetDataSource(&src);
  src.SetDataSet(ds.get());
  EXPECT_EQ(src.State(), TDataSetState::dsBrowse);
  ds->First();
  ds->Next();
  ds->Next();  // no move, no event
  ds->Edit();
  ds->FieldByName(u"V")->SetAsString(u"x");
  ds->Post();
  using V = std::vector<std::string>;
  // Edit gives "editing", the assignment "field V", and Post "editing" followed by "changed".
  EXPECT_EQ(link.events,
            (V{"active", "changed", "scrolled 1", "editing", "field V", "editing", "changed"}));
  link.events.clear();
  // Disabling nests: after two calls, the first EnableControls still lets nothing through. The
  // second sends a single "changed" in place of the notices for the two moves.
  ds->DisableControls();
  ds->DisableControls();
  ds->First();
  ds->Next();
  ds->EnableControls();
  EXPECT_TRUE(link.events.empty());
  ds->EnableControls();
  EXPECT_EQ(link.events, (V{"changed"}));
  link.events.clear();
  ds->Close();
  EXPECT_EQ(link.events, (V{"inactive"}));
}

TEST(DataSource, SurvivesItsDataSetAndLinksSurviveTheDataSource) {
  auto ds = StringDataSet({u"V"});
  auto src = std::make_unique<TDataSource>();
  src->SetDataSet(ds.get());
  RecordingLink link;
  link.SetDataSource(src.get());
  EXPECT_EQ(ds->DataSourceCount(), 1);
  // Destroying the dataset first must clear the pointer held by the source and tell the link,
  // which would otherwise keep reaching for a dead object.
  ds.reset();
  EXPECT_EQ(src->DataSet(), nullptr);
  EXPECT_FALSE(link.Active());
  EXPECT_EQ(link.events.back(), "inactive");
  // The source stays usable, and the link, still attached to it, becomes active again with the new
  // dataset.
  auto other = StringDataSet({u"W"});
  src->SetDataSet(other.get());
  EXPECT_TRUE(link.Active());
  // Destroying the source has to undo both connections: the link loses its source and the dataset
  // no longer counts it.
  src.reset();
  EXPECT_EQ(link.DataSource(), nullptr);
  EXPECT_EQ(other->DataSourceCount(), 0);
}

}  // namespace
}  // namespace nvk::db
