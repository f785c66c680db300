/*
 * Checks how dataset fields convert between text, numbers, dates and nulls, and how fields join,
 * leave and get freed with their datasets. The fixture's tests start with a pending record:
 * setters write to it, Post stores it and Cancel drops it, so the order of these calls decides
 * what a later read sees. The other tests build their own fields and datasets, adding fields or
 * definitions before CreateDataSet, because an open dataset refuses changes to its structure.
 * Errors are compared by class and exact message.
 */
#include <gtest/gtest.h>
#include <nvk/db/client_dataset.h>
#include <nvk/db/fields.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/test_util.h"

namespace nvk::db {
namespace {

using nvk::rtl::String;
using test_support::AddField;
using test_support::ExpectRaises;

// One open dataset with a field of every kind, in insert state.
class FieldKinds : public ::testing::Test {
 public:
  // The fields must join before CreateDataSet, which opens the dataset. Append then leaves a
  // record pending, without which the setters would raise "Dataset not in edit or insert mode".
  void SetUp() override {
    auto add = [&](TField* f, const char16_t* name) { return AddField(*ds_, f, name); };
    add(new TStringField, u"S");
    add(new TWideStringField, u"W");
    add(new TIntegerField, u"I");
    add(new TLargeintField, u"L");
    add(new TFloatField, u"F");
    add(new TBooleanField, u"B");
    add(new TDateField, u"D");
    add(new TTimeField, u"T");
    add(new TDateTimeField, u"DT");
    ds_->CreateDataSet();
    ds_->Append();
  }
  // Public because the lambdas in the table of conversion errors call it through a FieldKinds
  // reference, which C++ does not allow for a protected member from the derived test class.
  TField* F(const char16_t* name) { return ds_->FieldByName(name); }

  std::unique_ptr<TClientDataSet> ds_ = std::make_unique<TClientDataSet>();
};

TEST_F(FieldKinds, TextFormsRoundTripAndReadBackAsOtherTypes) {
  struct Case {
    const char16_t* field;
    const char16_t* in;
    const char16_t* out;  // AsString after setting `in`
  };
  // Reading back gives one fixed form for each kind, not the text as typed: blanks around a number
  // go, while those in a text field stay. A date field drops the time, a time gains its seconds,
  // and a fraction shows as three digits if there is one, so .5 becomes .500.
  const Case cases[] = {
      {u"S", u"Olá, ção 😀", u"Olá, ção 😀"},
      {u"W", u"  blanks kept  ", u"  blanks kept  "},
      {u"I", u"-42", u"-42"},
      {u"I", u" 7 ", u"7"},
      {u"L", u"9223372036854775807", u"9223372036854775807"},
      {u"F", u"1.5", u"1.5"},
      {u"F", u"-0.001", u"-0.001"},
      {u"F", u"1e20", u"1E20"},
      {u"B", u"true", u"True"},
      {u"B", u"FALSE", u"False"},
      {u"D", u"2024-02-29", u"2024-02-29"},
      {u"D", u"2024-02-29T23:59:59", u"2024-02-29"},
      {u"T", u"08:05", u"08:05:00"},
      {u"T", u"23:59:59.250", u"23:59:59.250"},
      {u"DT", u"1899-12-30", u"1899-12-30T00:00:00"},
      {u"DT", u"2024-02-29 13:45:07.5", u"2024-02-29T13:45:07.500"},
      {u"DT", u"0001-01-01T00:00:00", u"0001-01-01T00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(nvk::rtl::ToUtf8(String(c.field) + u" <- " + c.in));
    F(c.field)->SetAsString(c.in);
    EXPECT_EQ(F(c.field)->AsString(), c.out);
    // Matters most for 1899-12-30, day zero of the date count: a stored zero must not pass for
    // null.
    EXPECT_FALSE(F(c.field)->IsNull());
  }
  F(u"I")->SetAsString(u"12");
  EXPECT_EQ(F(u"I")->AsInteger(), 12);
  EXPECT_EQ(F(u"I")->AsFloat(), 12.0);
  EXPECT_EQ(F(u"I")->AsVariant().VarType(), nvk::rtl::TVarType::varInt64);
  // 2.5 lies midway between two integers, so it tells rounding to even, 2, from rounding up, 3.
  F(u"F")->SetAsFloat(2.5);
  EXPECT_EQ(F(u"F")->AsInteger(), 2);  // half to even
  F(u"S")->SetAsString(u"3.25");
  EXPECT_EQ(F(u"S")->AsFloat(), 3.25);
  // A string field keeps a date and time as its ISO text, and AsDateTime parses that text again.
  // That is why it compares equal below to a date and time field set from the same text.
  F(u"S")->SetAsDateTime(nvk::rtl::EncodeDate(2020, 1, 2) + nvk::rtl::EncodeTime(3, 4, 5, 0));
  EXPECT_EQ(F(u"S")->AsString(), u"2020-01-02T03:04:05");
  EXPECT_EQ(F(u"S")->AsDateTime(), F(u"S")->AsDateTime());
  F(u"DT")->SetAsString(u"2020-01-02T03:04:05");
  EXPECT_EQ(F(u"DT")->AsDateTime(), F(u"S")->AsDateTime());
  F(u"B")->SetAsVariant(nvk::rtl::Variant(true));
  EXPECT_TRUE(F(u"B")->AsBoolean());
  // Whole days are the date and the fraction is the time, so 0.5 is noon.
  F(u"T")->SetAsDateTime(nvk::rtl::EncodeDate(2020, 1, 2) + 0.5);
  EXPECT_EQ(F(u"T")->AsDateTime(), 0.5);  // the date part is dropped
}

// Text that cannot be read as the wanted kind raises EConvertError. An access the field's kind
// does not offer, or a number out of its range, raises EDatabaseError.
TEST_F(FieldKinds, ConversionErrorsNameTheTextAndTheKind) {
  struct Case {
    // The fixture comes in as an argument, so the lambdas need no captures.
    std::function<void(FieldKinds&)> op;
    bool convert;  // EConvertError, else EDatabaseError
    const char16_t* message;
  };
  const Case cases[] = {
      {[](FieldKinds& t) { t.F(u"I")->SetAsString(u"abc"); }, true,
       u"'abc' is not a valid integer value"},
      {[](FieldKinds& t) { t.F(u"I")->SetAsString(u"1.5"); }, true,
       u"'1.5' is not a valid integer value"},
      {[](FieldKinds& t) { t.F(u"F")->SetAsString(u"1,5"); }, true,
       u"'1,5' is not a valid floating point value"},
      {[](FieldKinds& t) { t.F(u"B")->SetAsString(u"yes"); }, true,
       u"'yes' is not a valid boolean value"},
      {[](FieldKinds& t) { t.F(u"D")->SetAsString(u"2023-02-29"); }, true,
       u"'2023-02-29' is not a valid date"},
      {[](FieldKinds& t) { t.F(u"T")->SetAsString(u"24:00"); }, true,
       u"'24:00' is not a valid time"},
      {[](FieldKinds& t) { t.F(u"DT")->SetAsString(u"29/02/2024"); }, true,
       u"'29/02/2024' is not a valid date and time"},
      {[](FieldKinds& t) {
         // Setting the text succeeds, as a string field takes any text; the error comes from the
         // read.
         t.F(u"S")->SetAsString(u"x1");
         (void)t.F(u"S")->AsInteger();
       },
       true, u"'x1' is not a valid integer value"},
      {[](FieldKinds& t) {
         // All digits, yet above 2147483647, so it is refused as an integer just like text that is
         // no number.
         t.F(u"S")->SetAsString(u"99999999999");
         (void)t.F(u"S")->AsInteger();
       },
       true, u"'99999999999' is not a valid integer value"},
      {[](FieldKinds& t) { (void)t.F(u"I")->AsBoolean(); }, false,
       u"Cannot access field 'I' as type Boolean"},
      {[](FieldKinds& t) { t.F(u"B")->SetAsFloat(1); }, false,
       u"Cannot access field 'B' as type Float"},
      {[](FieldKinds& t) { t.F(u"I")->SetAsLargeInt(int64_t{1} << 40); }, false,
       u"1099511627776 is not a valid value for field 'I'. The allowed range is -2147483648 "
       u"to 2147483647"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    auto run = [&] { cases[i].op(*this); };
    // The exception class is a template argument, fixed at compile time, so the flag has to pick
    // between two calls.
    if (cases[i].convert)
      ExpectRaises<nvk::rtl::EConvertError>(run, cases[i].message);
    else
      ExpectRaises<nvk::rtl::EDatabaseError>(run, cases[i].message);
  }
}

// The view gives AsString's text for every kind: the pending record's,
// the posted record's after a move, and empty text without a record.
TEST_F(FieldKinds, AsStringViewGivesTheTextOfAsString) {
  // W, L, D and T are left out on purpose of this list and stay null, so the check below, which
  // walks all the fields, also compares views of nulls.
  const std::pair<const char16_t*, const char16_t*> values[] = {{u"S", u"Preço \"x\""},
                                                                {u"I", u"-7"},
                                                                {u"F", u"1.5"},
                                                                {u"B", u"True"},
                                                                {u"DT", u"2024-06-02T13:45:00"}};
  for (auto [name, text] : values) F(name)->SetAsString(text);
  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    // A view may point into this buffer, so it has to outlive the view, and each view is compared
    // before the next call gets the same buffer.
    String scratch;
    for (TField* f : *ds_->Fields()) {
      SCOPED_TRACE(nvk::rtl::ToUtf8(f->FieldName()));
      EXPECT_EQ(f->AsStringView(scratch), f->AsString());
    }
  };
  check("pending");
  ds_->Post();
  // A second record makes First a real move, back to the record that holds the values.
  ds_->AppendRecord({u"outro"});
  ds_->First();
  check("posted, after a move");
  ds_->EmptyDataSet();
  check("no record");
}

// A moved-in text is the pending record's own: a string field keeps its
// buffer, every other kind converts it as the text it is.
TEST_F(FieldKinds, SetAsStringMovesTextIntoStringFieldsAndConvertsForOthers) {
  // Both texts are too long to be stored inside the String object itself. A short one would change
  // address when moved, and the comparison of buffers below would prove nothing.
  const std::pair<const char16_t*, const char16_t*> values[] = {
      {u"S", u"a text longer than any short-string buffer"},
      {u"W", u"another text longer than a short-string buffer"},
      {u"I", u"-7"},
      {u"F", u"1.5"},
      {u"B", u"True"},
      {u"DT", u"2024-06-02T13:45:00"}};
  for (auto [name, text] : values) {
    SCOPED_TRACE(nvk::rtl::ToUtf8(name));
    String moved(text);
    // Taken before the move, since the moved-from string no longer tells where its text was.
    const char16_t* buffer = moved.data();
    TField* f = F(name);
    f->SetAsString(std::move(moved));
    String scratch;
    EXPECT_EQ(f->AsStringView(scratch), text);
    if (f->DataType() == TFieldType::ftString || f->DataType() == TFieldType::ftWideString) {
      EXPECT_EQ(f->AsStringView(scratch).data(), buffer);
    }
  }
  ds_->Post();
  for (auto [name, text] : values) EXPECT_EQ(F(name)->AsString(), text);
  ds_->Append();
  F(u"S")->SetAsString(String());  // empty text stores null, moved or not
  EXPECT_TRUE(F(u"S")->IsNull());
}

// A text set from a view is copied at once: the view's buffer may change
// or die after the call. Records set one after another from views (a string
// field reuses the room of the previous record's text) each keep their own
// text, long or short, and empty text stores null.
TEST_F(FieldKinds, SetAsStringViewCopiesTheTextAndEachRecordKeepsItsOwn) {
  const String long_text(300, u'x');
  // The lengths go up and down from record to record: S takes 300, 2, 0 and 20 characters, W takes
  // 5, 301, 1 and 0. A field that reused its room but kept an old length or tail would give a
  // wrong text.
  const std::vector<std::pair<const char16_t*, String>> records[] = {
      {{u"S", long_text}, {u"W", u"short"}, {u"I", u"-7"}, {u"F", u"1.5"}, {u"B", u"True"}},
      {{u"S", u"ab"}, {u"W", long_text + u"y"}, {u"I", u"12"}, {u"F", u""}, {u"B", u"False"}},
      {{u"S", u""}, {u"W", u"z"}, {u"I", u""}, {u"F", u"-2"}, {u"B", u""}},
      {{u"S", long_text.substr(0, 20)}, {u"W", u""}, {u"I", u"0"}, {u"F", u"3"}, {u"B", u"True"}}};
  // Drops the record SetUp left pending, so that the dataset holds just the four records added
  // here.
  ds_->Cancel();
  for (const auto& record : records) {
    ds_->Append();
    for (const auto& [name, text] : record) {
      String buffer = text;
      F(name)->SetAsStringView(buffer);
      // Overwrites the characters without changing the length, so a field that had kept the view
      // would now read question marks.
      buffer.assign(buffer.size(), u'?');  // the field holds a copy
      String scratch;
      EXPECT_EQ(F(name)->AsStringView(scratch), text) << nvk::rtl::ToUtf8(name);
      EXPECT_EQ(F(name)->IsNull(), text.empty()) << nvk::rtl::ToUtf8(name);
    }
    ds_->Post();
  }
  ASSERT_EQ(ds_->RecordCount(), 4);
  // Reads everything again once all four are posted: a later record writing into the room of an
  // earlier one would show up here, not in the loop above.
  ds_->First();
  for (const auto& record : records) {
    for (const auto& [name, text] : record) {
      EXPECT_EQ(F(name)->AsString(), text) << nvk::rtl::ToUtf8(name);
      EXPECT_EQ(F(name)->IsNull(), text.empty()) << nvk::rtl::ToUtf8(name);
    }
    ds_->Next();
  }
  // The record being edited, set from a view of its own text.
  ds_->First();
  ds_->Edit();
  String scratch;
  // The source lies inside the very text being replaced: characters 1 to 5 of the 300. The setter
  // must cope with that overlap.
  F(u"S")->SetAsStringView(F(u"S")->AsStringView(scratch).substr(1, 5));
  EXPECT_EQ(F(u"S")->AsString(), u"xxxxx");
  ds_->Post();
  EXPECT_EQ(F(u"S")->AsString(), u"xxxxx");
  // What SetAsString refuses, the view form refuses alike, with the same
  // error.
  auto refusal = [](const std::function<void()>& set) -> std::string {
    // Turns the outcome into text, class and message together, so that two refusals can be
    // compared in one step.
    try {
      set();
    } catch (const nvk::rtl::EConvertError& e) {
      return "convert: " + nvk::rtl::ToUtf8(e.Message());
    } catch (const nvk::rtl::EDatabaseError& e) {
      return "database: " + nvk::rtl::ToUtf8(e.Message());
    }
    return "nothing raised";
  };
  auto expect_refused_alike = [&](const char16_t* name, const char16_t* text) {
    const std::string by_string = refusal([&] { F(name)->SetAsString(String(text)); });
    // Without this, two calls that both succeed would count as refused alike.
    EXPECT_NE(by_string, "nothing raised");
    EXPECT_EQ(refusal([&] { F(name)->SetAsStringView(text); }), by_string);
  };
  // In edit state the setters get as far as the conversion, so these refusals are about the text.
  ds_->Edit();
  expect_refused_alike(u"I", u"seven");
  expect_refused_alike(u"F", u"1.5.5");
  ds_->Cancel();
  expect_refused_alike(u"S", u"abc");  // not in edit or insert mode
  // Set while browsing. The Edit that follows rules out the wrong state as the reason, which
  // leaves the read-only field.
  F(u"S")->SetReadOnly(true);
  ds_->Edit();
  expect_refused_alike(u"S", u"abc");
}

TEST_F(FieldKinds, NullAndNoCurrentRecordReadAsEmpty) {
  F(u"S")->SetAsString(u"");  // empty text stores null, as client datasets do
  EXPECT_TRUE(F(u"S")->IsNull());
  EXPECT_TRUE(F(u"S")->AsVariant().IsNull());
  F(u"I")->SetAsInteger(5);
  F(u"I")->Clear();
  EXPECT_TRUE(F(u"I")->IsNull());
  EXPECT_EQ(F(u"I")->AsString(), u"");
  EXPECT_EQ(F(u"I")->AsInteger(), 0);
  // Discards the one pending record, which leaves the dataset open but empty.
  ds_->Cancel();
  ASSERT_TRUE(ds_->IsEmpty());
  for (TField* f : *ds_->Fields()) {
    SCOPED_TRACE(nvk::rtl::ToUtf8(f->FieldName()));
    EXPECT_EQ(f->AsString(), u"");
    EXPECT_TRUE(f->IsNull());
  }
  // These fields were added by hand, so they stay after Close and can still be read as empty; a
  // write raises.
  ds_->Close();
  EXPECT_EQ(F(u"S")->AsString(), u"");
  ExpectRaises<nvk::rtl::EDatabaseError>([&] { F(u"S")->SetAsString(u"x"); },
                                         u"Dataset not in edit or insert mode");
}

TEST(StringField, KeepsValuesLongerThanItsSizeWhole) {
  TClientDataSet ds;
  auto* f = new TStringField;
  f->SetFieldName(u"NOME");
  f->SetSize(5);
  f->SetDataSet(&ds);
  ds.CreateDataSet();
  String longer;
  // Each round adds five UTF-16 units, as the emoji takes two, so the text reaches 1000 units
  // against a size of 5. The second value, abcdef, is over by just one.
  for (int i = 0; i < 200; ++i) longer += u"ção😀";
  ds.Append();
  f->SetAsString(longer);
  ds.Post();
  ds.Append();
  f->SetAsString(u"abcdef");
  ds.Post();
  ds.First();
  EXPECT_EQ(f->AsString(), longer);
  ds.Next();
  EXPECT_EQ(f->AsString(), u"abcdef");
  EXPECT_EQ(f->Size(), 5);
}

TEST(Field, DefaultsAndNames) {
  // A field without a dataset is usable on its own: its index is -1 and it has no dataset. The
  // label follows the field name, and the width follows the size, until each is set explicitly.
  TStringField s;
  EXPECT_EQ(s.Size(), dsDefaultStringSize);
  EXPECT_EQ(s.Size(), 20);
  EXPECT_EQ(s.DisplayWidth(), 20);
  EXPECT_EQ(s.DataType(), TFieldType::ftString);
  EXPECT_TRUE(s.Visible());
  EXPECT_EQ(s.Index(), -1);
  EXPECT_EQ(s.DataSet(), nullptr);
  s.SetFieldName(u"CODIGO");
  EXPECT_EQ(s.DisplayLabel(), u"CODIGO");
  s.SetDisplayLabel(u"Código");
  EXPECT_EQ(s.DisplayLabel(), u"Código");
  s.SetSize(30);
  EXPECT_EQ(s.DisplayWidth(), 30);
  s.SetDisplayWidth(20);
  EXPECT_EQ(s.DisplayWidth(), 20);
  TIntegerField i;
  EXPECT_EQ(i.Size(), 0);
  EXPECT_EQ(i.DataType(), TFieldType::ftInteger);
}

TEST(Field, JoinsDataSetLastAndNamesAreUniqueIgnoringCase) {
  TClientDataSet ds;
  auto* a = new TStringField;
  a->SetFieldName(u"A");
  a->SetDataSet(&ds);
  auto* b = new TIntegerField;
  b->SetFieldName(u"B");
  b->SetDataSet(&ds);
  EXPECT_EQ(ds.FieldCount(), 2);
  EXPECT_EQ(ds.Fields()->Fields(1), b);
  EXPECT_EQ(b->Index(), 1);
  EXPECT_EQ(ds.FieldList()->Fields(0), a);
  EXPECT_EQ(ds.FieldByName(u"b"), b);
  EXPECT_EQ(ds.FindField(u"C"), nullptr);
  // FieldByName raises for an unknown name where FindField returns null.
  ExpectRaises<nvk::rtl::EDatabaseError>([&] { ds.FieldByName(u"C"); }, u"Field 'C' not found");

  // Held by a unique_ptr because the dataset refuses it each time and so never takes charge of
  // freeing it.
  auto dup = std::make_unique<TStringField>();
  dup->SetFieldName(u"a");
  ExpectRaises<nvk::rtl::EDatabaseError>([&] { dup->SetDataSet(&ds); },
                                         u"Duplicate field name 'a'");
  ExpectRaises<nvk::rtl::EDatabaseError>([&] { b->SetFieldName(u"a"); },
                                         u"Duplicate field name 'a'");
  b->SetIndex(0);
  EXPECT_EQ(ds.Fields()->Fields(0), b);

  ds.CreateDataSet();
  // The new name is free, so the refusal can only come from the dataset being open. The renaming
  // itself works, as the field belongs to no dataset.
  ExpectRaises<nvk::rtl::EDatabaseError>([&] { dup->SetFieldName(u"Z"), dup->SetDataSet(&ds); },
                                         u"Cannot perform this operation on an open dataset");
  ExpectRaises<nvk::rtl::EDatabaseError>([&] { a->SetFieldName(u"A2"); },
                                         u"Cannot perform this operation on an open dataset");
}

// Fields freed in any order with their dataset and a component owner: the
// sanitizers see every free exactly once.
TEST(Field, OwnershipWithDataSetAndComponentOwner) {
  {
    TClientDataSet ds;
    auto* f = new TStringField;
    f->SetDataSet(&ds);
    // The field must take itself off the dataset's list, or the dataset's destructor would free it
    // a second time.
    delete f;  // leaves the list
    EXPECT_EQ(ds.FieldCount(), 0);
  }
  {
    auto owner = std::make_unique<nvk::rtl::TComponent>();
    auto ds = std::make_unique<TClientDataSet>();
    auto* f = new TStringField(owner.get());
    f->SetFieldName(u"X");
    f->SetDataSet(ds.get());
    ds.reset();  // frees the field, which leaves its owner
    EXPECT_EQ(owner->ComponentCount(), 0);
  }
  {
    auto owner = std::make_unique<nvk::rtl::TComponent>();
    auto ds = std::make_unique<TClientDataSet>();
    auto* f = new TStringField(owner.get());
    f->SetDataSet(ds.get());
    ds->CreateDataSet();
    owner.reset();  // frees the field, which leaves the open dataset
    EXPECT_EQ(ds->FieldCount(), 0);
    // The dataset stays open with no fields left and must still take and count a record.
    ds->Append();
    ds->Post();
    EXPECT_EQ(ds->RecordCount(), 1);
  }
  {
    // The owner holds both the dataset and its field.
    auto owner = std::make_unique<nvk::rtl::TComponent>();
    // Whichever of the two the owner frees first, the other must learn of it: a freed dataset
    // takes its field along and out of the owner, and a freed field leaves the open dataset.
    auto* ds = new TClientDataSet(owner.get());
    auto* f = new TStringField(owner.get());
    f->SetDataSet(ds);
    ds->CreateDataSet();
  }
}

TEST(FieldDefs, DefaultFieldsComeFromDefinitionsAndRecordsSurviveReopen) {
  TClientDataSet ds;
  ds.FieldDefs()->Add(u"NOME", TFieldType::ftString, 40);
  // The last argument makes the field required, which Post enforces below.
  ds.FieldDefs()->Add(u"QTD", TFieldType::ftInteger, 0, true);
  ExpectRaises<nvk::rtl::EDatabaseError>(
      [&] { ds.FieldDefs()->Add(u"nome", TFieldType::ftString); }, u"Duplicate field name 'nome'");
  // No fields were added by hand, so they are made from the definitions.
  ds.CreateDataSet();
  ASSERT_EQ(ds.FieldCount(), 2);
  EXPECT_EQ(ds.FieldByName(u"NOME")->Size(), 40);
  EXPECT_EQ(ds.FieldByName(u"QTD")->DataType(), TFieldType::ftInteger);
  ds.Append();
  ds.FieldByName(u"NOME")->SetAsString(u"a");
  ExpectRaises<nvk::rtl::EDatabaseError>([&] { ds.Post(); }, u"Field 'QTD' must have a value");
  // The refused Post left the record pending, so setting the missing value and posting again
  // stores that same record.
  ds.FieldByName(u"QTD")->SetAsInteger(3);
  ds.Post();
  ds.Close();
  EXPECT_EQ(ds.FieldCount(), 0);  // default fields go with Close
  // The fields are made anew from the definitions, while the records were kept through Close.
  // Pointers to the earlier fields would be dangling by now.
  ds.Open();
  ASSERT_EQ(ds.RecordCount(), 1);
  EXPECT_EQ(ds.FieldByName(u"QTD")->AsInteger(), 3);

  TClientDataSet copy;
  copy.SetFieldDefs(ds.FieldDefs());
  EXPECT_EQ(copy.FieldDefs()->Count(), 2);
  // FieldNo counts from 1, so the second definition gives 2. Find ignores case, and raises for an
  // unknown name instead of returning null.
  EXPECT_EQ(copy.FieldDefs()->Find(u"qtd")->FieldNo(), 2);
  ExpectRaises<nvk::rtl::EDatabaseError>([&] { copy.FieldDefs()->Find(u"X"); },
                                         u"Field 'X' not found");
}

}  // namespace
}  // namespace nvk::db
