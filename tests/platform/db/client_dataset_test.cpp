/*
 * Tests the in-memory client dataset: index order, edits and deletions, master/detail ranges, and
 * the freeing of linked objects. Most tests fill datasets through small helpers and then walk
 * them, comparing the joined values of one field with an expected string. The larger ones keep a
 * plain reference list or map beside the dataset and change both in step. In the master/detail
 * tests a data source joins the two datasets, and the master's current values, pending edits
 * included, decide which detail records are visible.
 */
#include <gtest/gtest.h>
#include <nvk/db/client_dataset.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/db/test_util.h"

namespace nvk::db {
namespace {

using nvk::rtl::String;
using test_support::AddField;
using test_support::AddRows;
using test_support::ExpectRaises;
using test_support::StringDataSet;
using test_support::Walk;

TEST(ClientDataSetIndex, OrdersByFieldsAndKeepsArrivalOrderAmongEqualKeys) {
  // V numbers the records in arrival order, so each walk below reads as a list of arrival numbers.
  auto ds = StringDataSet({u"K", u"J", u"V"});
  AddRows(*ds, {{u"b", u"2", u"1"},
                {u"a", u"9", u"2"},
                {u"b", u"1", u"3"},
                {u"a", u"9", u"4"},
                {u"", u"5", u"5"}});
  ds->SetIndexFieldNames(u"K");
  EXPECT_EQ(Walk(*ds, u"V"), "5,2,4,1,3");  // null first, ties in arrival order
  // Field names match without regard to case. J now breaks ties in K: the two b records come out
  // as 3 (J=1), then 1 (J=2), while 2 and 4 agree in both fields and keep arrival order.
  ds->SetIndexFieldNames(u"k;J");
  EXPECT_EQ(Walk(*ds, u"V"), "5,2,4,3,1");
  ds->SetIndexFieldNames(u"K");
  // A record whose key changes goes after the records of its new key.
  ASSERT_TRUE(ds->Locate(u"V", u"1", {}));
  ds->Edit();
  ds->FieldByName(u"K")->SetAsString(u"a");
  ds->Post();
  EXPECT_EQ(ds->FieldByName(u"V")->AsString(), u"1");  // the cursor follows the record
  // Record 1 now has key a and stands behind the null record 5 and the older a records 2 and 4,
  // hence position 4.
  EXPECT_EQ(ds->RecNo(), 4);
  EXPECT_EQ(Walk(*ds, u"V"), "5,2,4,1,3");
  AddRows(*ds, {{u"a", u"0", u"6"}});
  EXPECT_EQ(Walk(*ds, u"V"), "5,2,4,1,6,3");
  ds->Locate(u"V", u"4", {});
  ds->Delete();
  // An index with an unknown field is refused as a whole, and the one in force stays.
  ExpectRaises<nvk::rtl::EDatabaseError>([&] { ds->SetIndexFieldNames(u"K;X"); },
                                         u"Field 'X' not found");
  EXPECT_EQ(ds->IndexFieldNames(), u"K");
  ds->SetIndexFieldNames(u"");
  // Record 1 is back at the front: the change of its key moved it in the index, not in arrival
  // order.
  EXPECT_EQ(Walk(*ds, u"V"), "1,2,3,5,6");  // arrival order, without the deleted one
  // Without an index, Insert places the record before the current one.
  ds->First();
  ds->Next();
  ds->Insert();
  ds->FieldByName(u"V")->SetAsString(u"7");
  ds->Post();
  // The cursor stood on record 2 at position 2; the new record takes that position and record 2
  // moves to 3.
  EXPECT_EQ(ds->RecNo(), 2);
  EXPECT_EQ(Walk(*ds, u"V"), "1,7,2,3,5,6");
}

TEST(ClientDataSetIndex, CreateEmptyCloseAndOpen) {
  auto ds = StringDataSet({u"V"});
  AddRows(*ds, {{u"a"}, {u"b"}});
  ds->Close();
  ds->Open();
  EXPECT_EQ(ds->RecordCount(), 2);  // records stay while the fields stay
  // Unlike Close, this drops the records while the dataset stays open, so rows can be added
  // straight away.
  ds->EmptyDataSet();
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_EQ(ds->RecordCount(), 0);
  AddRows(*ds, {{u"c"}});
  ds->Close();
  ds->CreateDataSet();  // a new, empty dataset
  EXPECT_EQ(ds->RecordCount(), 0);
}

// Keys that agree on a long beginning, hold U+0000, units around 0x7f and
// above the BMP's first plane, or extend one another: the index orders them
// by code units exactly, and a master/detail range finds each key's records.
TEST(ClientDataSetIndex, TextKeysOrderByCodeUnitsWhateverTheirUnits) {
  const char16_t units[] = {u'\0', u'a', u'b', u'~', u'\x7f', u'\x80', u'é', u'\xffff', u'\xd800'};
  // The fixed seed gives the same keys in each run, so a failure can be repeated.
  std::mt19937 rng(11);
  std::vector<String> keys;
  for (int i = 0; i < 1500; ++i) {
    // Even i start with nine a's and odd i start empty, except that multiples of 7 start with
    // "abc". Keys thus share long beginnings, and some are the beginning of others.
    String key = i % 2 == 0 ? String(9, u'a') : String();
    if (i % 7 == 0) key = u"abc";
    // Adds 0 to 5 units, or 1 to 6 when the key is still empty, so no key is empty; an empty text
    // would count as null.
    const size_t extra = rng() % 6 + (key.empty() ? 1 : 0);
    for (size_t k = 0; k < extra; ++k) key += units[rng() % std::size(units)];
    keys.push_back(key);
  }
  auto m = StringDataSet({u"ID"});
  auto d = StringDataSet({u"ID_M", u"N"});
  // The index is set before the records arrive, so this part tests placing records one at a time.
  // Further down the index is removed and set again, which sorts them all at once; both ways must
  // give the same order.
  d->SetIndexFieldNames(u"ID_M");
  for (size_t i = 0; i < keys.size(); ++i) {
    d->Append();
    d->FieldByName(u"ID_M")->SetAsString(keys[i]);
    d->FieldByName(u"N")->SetAsString(nvk::rtl::IntToStr(static_cast<int64_t>(i)));
    d->Post();
  }
  std::vector<size_t> order(keys.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The reference order comes from the string comparison itself, and the stable sort keeps equal
  // keys in arrival order, as the index must.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  std::string want;
  for (size_t i : order) {
    if (!want.empty()) want += ',';
    want += std::to_string(i);
  }
  EXPECT_EQ(Walk(*d, u"N"), want);
  d->SetIndexFieldNames(u"");  // sorted again from arrival order
  d->SetIndexFieldNames(u"ID_M");
  EXPECT_EQ(Walk(*d, u"N"), want);

  std::map<String, int> count;
  for (const String& k : keys) ++count[k];
  // One master record for each distinct key, however many detail records carry it.
  for (const auto& [key, n] : count) AddRows(*m, {{key}});
  AddRows(*m, {{String(9, u'a') + u'\x7e'}, {String(u"ab\0", 3)}});  // keys no detail holds
  TDataSource src;
  src.SetDataSet(m.get());
  d->SetMasterSource(&src);
  d->SetMasterFields(u"ID");
  for (m->First(); !m->Eof(); m->Next()) {
    const String key = m->FieldByName(u"ID")->AsString();
    // count[key] is 0 for a key that no detail record carries, so the same check covers empty
    // ranges.
    ASSERT_EQ(d->RecordCount(), count[key]) << nvk::rtl::ToUtf8(key);
    for (d->First(); !d->Eof(); d->Next()) ASSERT_EQ(d->FieldByName(u"ID_M")->AsString(), key);
  }
  d->SetMasterSource(nullptr);
}

// Integer keys across the whole range, null among them.
TEST(ClientDataSetIndex, IntegerKeysOrderAcrossTheirRange) {
  auto ds = std::make_unique<TClientDataSet>();
  AddField(*ds, new TLargeintField, u"K");
  AddField(*ds, new TStringField, u"V");
  ds->SetIndexFieldNames(u"K");
  ds->CreateDataSet();
  // Holds both ends of the 64-bit range and their neighbours. A comparison that subtracts keys
  // would overflow here and misplace them.
  const std::vector<std::pair<const char16_t*, const char*>> rows = {
      {u"0", "a"},
      {u"-1", "b"},
      {u"9223372036854775807", "c"},
      {u"", "d"},
      {u"1", "e"},
      {u"-9223372036854775808", "f"},
      {u"-9223372036854775807", "g"},
      {u"0", "h"},
      {u"", "i"},
      {u"9223372036854775806", "j"},
  };
  for (const auto& [k, v] : rows) {
    ds->Append();
    // An empty text leaves the field untouched, so the record is posted with a null key.
    if (*k) ds->FieldByName(u"K")->SetAsString(k);
    ds->FieldByName(u"V")->SetAsString(nvk::rtl::FromUtf8(v));
    ds->Post();
  }
  // Nulls d and i come first, then the smallest value f and its neighbour g, then -1 (b), the two
  // zeros a and h in arrival order, 1 (e), and the two largest, j and c.
  EXPECT_EQ(Walk(*ds, u"V"), "d,i,f,g,b,a,h,e,j,c");
}

// Many edits and deletions of records with long values, in an indexed
// dataset and in one without index: every record keeps its values and its
// place throughout.
TEST(ClientDataSetEdits, RecordsKeepTheirValuesThroughManyEditsAndDeletions) {
  for (const bool indexed : {true, false}) {
    SCOPED_TRACE(indexed ? "indexed" : "arrival order");
    auto ds = StringDataSet({u"K", u"TEXT"});
    if (indexed) ds->SetIndexFieldNames(u"K");
    std::mt19937 rng(3);
    // Builds a text that names its number and round and has 200 to 499 x's: id 0 gives 200 of
    // them, id 299 gives 499, and id 300 gives 200 again.
    auto text_of = [](size_t id, int round) {
      return nvk::rtl::IntToStr(static_cast<int64_t>(id)) + u"/" + nvk::rtl::IntToStr(round) +
             String(200 + id % 300, u'x');
    };
    constexpr size_t kRecords = 3000;
    std::vector<std::pair<String, String>> ref;  // key and text, in the dataset's order
    // 3000 records share at most 500 keys, so many are equal and the order among ties is tested
    // too. Keys are text: "10" comes before "2".
    for (size_t i = 0; i < kRecords; ++i) {
      const String key = nvk::rtl::IntToStr(static_cast<int64_t>(rng() % 500));
      AddRows(*ds, {{key, text_of(i, 0)}});
      ref.emplace_back(key, text_of(i, 0));
    }
    // Keeps the reference list in the dataset's order: stable by key with an index, untouched
    // without one.
    auto sort_ref = [&] {
      if (indexed)
        std::stable_sort(ref.begin(), ref.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    };
    sort_ref();
    // Walks the whole dataset beside the reference list. The record count is asserted first, so
    // that p cannot run past the end of ref.
    auto check = [&](const char* when) {
      SCOPED_TRACE(when);
      ASSERT_EQ(ds->RecordCount(), static_cast<int>(ref.size()));
      size_t p = 0;
      for (ds->First(); !ds->Eof(); ds->Next(), ++p) {
        ASSERT_EQ(ds->FieldByName(u"K")->AsString(), ref[p].first) << p;
        ASSERT_EQ(ds->FieldByName(u"TEXT")->AsString(), ref[p].second) << p;
      }
    };
    check("appended");
    for (int round = 1; round <= 4; ++round) {
      // Texts change in place; keys stay, so the order does too.
      int p = 0;
      for (ds->First(); !ds->Eof(); ds->Next(), ++p) {
        ds->Edit();
        // The text is built from the position, not from the arrival number, so in the indexed
        // dataset an edit can also change the length of the stored value.
        String text = text_of(static_cast<size_t>(p), round);
        ds->FieldByName(u"TEXT")->SetAsString(text);
        ds->Post();
        ref[static_cast<size_t>(p)].second = text;
      }
      check("texts edited");
    }
    // Goes from the end downwards so that a deletion does not shift the positions still to be
    // visited. With 3000 records it takes p = 2999, 2996 and so on down to 2, and leaves 2000.
    for (int p = static_cast<int>(ref.size()) - 1; p >= 0; p -= 3) {
      // RecNo counts from 1, positions in ref from 0.
      ds->SetRecNo(p + 1);
      ds->Delete();
      ref.erase(ref.begin() + p);
    }
    check("every third deleted");
    // A record whose key changes moves (indexed) or stays (arrival order).
    for (int k = 0; k < 200; ++k) {
      const int p = static_cast<int>(rng() % ref.size());
      ds->SetRecNo(p + 1);
      ds->Edit();
      const String key = nvk::rtl::IntToStr(static_cast<int64_t>(rng() % 500));
      ds->FieldByName(u"K")->SetAsString(key);
      ds->Post();
      auto moved = ref[static_cast<size_t>(p)];
      moved.first = key;
      if (indexed) {
        // The old entry goes out before the new place is looked up, since the list must be sorted
        // for the search. upper_bound then puts the record behind all those with the same key, as
        // the dataset does on Post.
        ref.erase(ref.begin() + p);
        auto at = std::upper_bound(ref.begin(), ref.end(), key,
                                   [](const String& k2, const auto& r) { return k2 < r.first; });
        ref.insert(at, moved);
      } else {
        ref[static_cast<size_t>(p)] = moved;
      }
    }
    check("keys edited");
  }
}

// A field read again without moving gives the record current now, after
// each change that puts another record (or another version of it) at the
// same position: reads of one record share its lookup.
TEST(ClientDataSetEdits, FieldsReadTheRecordCurrentAfterEachChangeInPlace) {
  struct Case {
    const char* change;
    std::function<void(TClientDataSet&)> apply;
    const char* value;  // of V after the change, at the position the cursor is left at
  };
  // Each case starts on B, the first of the records B, A, C. Where the expected value is A,
  // another record has come to the first position: B was deleted, hidden by the filter, or sorted
  // behind A by the index.
  const Case cases[] = {
      {"edit and post",
       [](TClientDataSet& ds) {
         ds.Edit();
         ds.FieldByName(u"V")->SetAsString(u"B2");
         ds.Post();
       },
       "B2"},
      {"delete", [](TClientDataSet& ds) { ds.Delete(); }, "A"},
      {"insert before",
       [](TClientDataSet& ds) {
         ds.Insert();
         ds.FieldByName(u"K")->SetAsString(u"n");
         ds.FieldByName(u"V")->SetAsString(u"N");
         ds.Post();
       },
       "N"},
      {"filter",
       [](TClientDataSet& ds) {
         ds.SetFilter(u"K <> 'b'");
         ds.SetFiltered(true);
       },
       "A"},
      {"index", [](TClientDataSet& ds) { ds.SetIndexFieldNames(u"K"); }, "A"},
      {"emptied and refilled",
       [](TClientDataSet& ds) {
         ds.EmptyDataSet();
         AddRows(ds, {{u"z", u"Z"}});
       },
       "Z"},
      {"closed and opened",
       [](TClientDataSet& ds) {
         ds.Close();
         ds.Open();
       },
       "B"},
      {"records taken by another",
       [](TClientDataSet& ds) {
         // The taker is freed when this lambda returns, and the records go with it; ds must then
         // read as empty and not reach for them.
         auto other = StringDataSet({u"K", u"V"});
         other->TakeRecords(ds);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    auto ds = StringDataSet({u"K", u"V"});
    AddRows(*ds, {{u"b", u"B"}, {u"a", u"A"}, {u"c", u"C"}});
    ds->First();
    // This read matters: it makes the dataset look up the current record, and the read after the
    // change must not reuse that result.
    ASSERT_EQ(ds->FieldByName(u"V")->AsString(), u"B");
    c.apply(*ds);
    EXPECT_EQ(nvk::rtl::ToUtf8(ds->FieldByName(u"V")->AsString()), c.value);
  }
}

// Master M (ID, NOME) and detail D (ID_M, ITEM) linked by ID = ID_M.
class MasterDetail : public ::testing::Test {
 protected:
  void SetUp() override {
    src->SetDataSet(m.get());
    d->SetMasterSource(src.get());
    // The index comes before the master fields because a range may not have more fields than the
    // index. Without an index the master's field names would be used, and d has no field called
    // ID.
    d->SetIndexFieldNames(u"ID_M");
    d->SetMasterFields(u"ID");
  }
  std::string Items() { return Walk(*d, u"ITEM"); }

  // Members are destroyed in reverse order: the data source first, then the detail, then the
  // master.
  std::unique_ptr<TClientDataSet> m = StringDataSet({u"ID", u"NOME"});
  std::unique_ptr<TClientDataSet> d = StringDataSet({u"ID_M", u"ITEM"});
  std::unique_ptr<TDataSource> src = std::make_unique<TDataSource>();
};

TEST_F(MasterDetail, DetailFollowsEveryMoveOfTheMaster) {
  struct Move {
    const char* move;
    const char* items;
  };
  struct Case {
    const char* name;
    std::vector<std::vector<String>> masters, details;
    std::vector<Move> moves;
  };
  const Case cases[] = {
      {"follows scroll",
       {{u"1"}, {u"2"}, {u"3"}},
       {{u"1", u"a"}, {u"2", u"b"}, {u"1", u"c"}, {u"3", u"d"}, {u"3", u"e"}},
       {{"first", "a,c"},
        {"next", "b"},
        {"next", "d,e"},
        {"next", "d,e"},
        {"prior", "b"},
        {"last", "d,e"},
        {"recno1", "a,c"},
        {"locate3", "d,e"}}},
      {"master record without details",
       {{u"1"}, {u"2"}},
       {{u"1", u"a"}},
       {{"first", "a"}, {"next", ""}}},
      {"details without master", {{u"1"}}, {{u"9", u"z"}, {u"1", u"a"}}, {{"first", "a"}}},
      {"keys compared exactly",
       {{u"a"}, {u"A"}},
       {{u"a", u"x"}, {u"A", u"y"}, {u"a ", u"z"}},
       {{"first", "x"}, {"next", "y"}}},
      {"empty master shows no details, not even those without a link value",
       {},
       {{u"1", u"a"}, {u"", u"n"}},
       {{"first", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m->EmptyDataSet();
    d->EmptyDataSet();
    AddRows(*m, c.masters);
    for (const auto& row : c.details) {
      // Appending a detail takes the link value from the master; write it over.
      d->Append();
      d->FieldByName(u"ID_M")->SetAsString(row[0]);
      d->FieldByName(u"ITEM")->SetAsString(row[1]);
      d->Post();
    }
    for (const Move& mv : c.moves) {
      SCOPED_TRACE(mv.move);
      std::string s = mv.move;
      if (s == "first") m->First();
      // Next on the last master record stays there, which is why a case above can expect "d,e"
      // twice in a row.
      if (s == "next") m->Next();
      if (s == "prior") m->Prior();
      if (s == "last") m->Last();
      if (s == "recno1") m->SetRecNo(1);
      if (s == "locate3") m->Locate(u"ID", u"3", {});
      EXPECT_EQ(Items(), mv.items);
      // The expected count comes from the item list: commas plus one, or 0 for an empty list.
      // "a,c" gives 2.
      EXPECT_EQ(d->RecordCount(),
                static_cast<int>(std::count(mv.items, mv.items + std::strlen(mv.items), ',')) +
                    (*mv.items ? 1 : 0));
    }
  }
}

// The reader's way: append a master record, set its fields, append and post
// its details, then post the master record.
TEST_F(MasterDetail, RangeFollowsTheMasterWhileItInserts) {
  for (int i = 1; i <= 3; ++i) {
    m->Append();
    // The new master record has no ID yet, and no detail has a null link value, so nothing shows.
    EXPECT_EQ(d->RecordCount(), 0);
    m->FieldByName(u"ID")->SetAsString(nvk::rtl::IntToStr(i));
    m->FieldByName(u"NOME")->SetAsString(u"m" + nvk::rtl::IntToStr(i));
    // Master i gets i details, which gives each range its own size. The master is still unposted,
    // so its pending ID must already serve as the link value.
    for (int k = 0; k < i; ++k) {
      d->Append();
      EXPECT_EQ(d->FieldByName(u"ID_M")->AsString(), nvk::rtl::IntToStr(i));  // link field set
      d->FieldByName(u"ITEM")->SetAsString(nvk::rtl::IntToStr(i) + u"." + nvk::rtl::IntToStr(k));
      d->Post();
      EXPECT_EQ(d->RecordCount(), k + 1);
    }
    m->Post();
    EXPECT_EQ(d->RecordCount(), i);
  }
  std::string all;
  for (m->First(); !m->Eof(); m->Next()) all += Items() + ";";
  EXPECT_EQ(all, "1.0;2.0,2.1;3.0,3.1,3.2;");
  // Changing the master field while editing moves the range along.
  m->First();
  m->Edit();
  m->FieldByName(u"ID")->SetAsString(u"3");
  // The range follows the value in the edit buffer, before any Post; Cancel then brings back the
  // old value and the old range.
  EXPECT_EQ(Items(), "3.0,3.1,3.2");
  m->Cancel();
  EXPECT_EQ(Items(), "1.0");
}

// Details appended while their master record is being inserted, with master
// keys in and out of the detail's key order, and a stray detail of another
// key (below the current range, then above it) after each master's own.
TEST_F(MasterDetail, RangeFollowsAppendsInAnyKeyOrder) {
  // Pads to two digits, 5 to "05", so that text order and number order agree. Unpadded, "10" would
  // come before "2".
  auto padded = [](int i) { return String(i < 10 ? u"0" : u"") + nvk::rtl::IntToStr(i); };
  struct Case {
    const char* name;
    std::function<String(int)> key;
    bool filtered;
  };
  const Case cases[] = {
      {"keys in text order", padded, false},
      {"numbers, out of text order", [](int i) { return nvk::rtl::IntToStr(i); }, false},
      {"descending", [&](int i) { return padded(60 - i); }, false},
      {"a long shared beginning", [&](int i) { return u"customer-number-" + padded(i); }, false},
      {"keys in text order, filtered", padded, true},
      {"numbers, filtered", [](int i) { return nvk::rtl::IntToStr(i); }, true},
  };
  constexpr int kMasters = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m->EmptyDataSet();
    d->EmptyDataSet();
    d->SetFilter(u"ITEM <> 'skip'");
    d->SetFiltered(c.filtered);
    // The first master's key, used for strays later on. In the descending case it is "59", higher
    // than the keys that follow, so there both strays fall above the current range.
    const String first_key = c.key(1);
    // Items for each key in arrival order, with strays under the key they were written with.
    std::map<String, std::vector<std::string>> expected;
    for (int i = 1; i <= kMasters; ++i) {
      const String key = c.key(i);
      m->Append();
      m->FieldByName(u"ID")->SetAsString(key);
      int shown = 0;
      // Gives 0 to 4 details; masters 5, 10 and so on have none, so their ranges stay empty while
      // strays arrive.
      for (int k = 0; k < i % 5; ++k) {
        // The second detail of a master is the one the filter hides. It is stored, but must change
        // neither the record count nor the walk.
        const bool skipped = c.filtered && k == 1;
        const std::string item = skipped ? "skip" : std::to_string(i) + "." + std::to_string(k);
        d->Append();
        d->FieldByName(u"ITEM")->SetAsString(nvk::rtl::FromUtf8(item));
        d->Post();
        if (!skipped) {
          expected[key].push_back(item);
          ++shown;
        }
        ASSERT_EQ(d->RecordCount(), shown) << "master " << i << ", detail " << k;
      }
      for (const String& other : {first_key, String(u"~~~")}) {
        // For the first master the stray would carry its own key and be no stray, so only "~~~" is
        // added there.
        if (other == key) continue;
        d->Append();
        d->FieldByName(u"ID_M")->SetAsString(other);
        d->FieldByName(u"ITEM")->SetAsString(u"stray" + nvk::rtl::IntToStr(i));
        d->Post();
        expected[other].push_back("stray" + std::to_string(i));
        // A stray is posted outside the range and must leave the visible count as it was.
        ASSERT_EQ(d->RecordCount(), shown) << "master " << i;
      }
      m->Post();
      ASSERT_EQ(d->RecordCount(), shown);
    }
    for (m->First(); !m->Eof(); m->Next()) {
      const String key = m->FieldByName(u"ID")->AsString();
      std::string want;
      // For the first master this gives its own "1.0" followed by stray2 to stray40, since later
      // strays were filed under its key.
      for (const std::string& item : expected[key]) {
        if (!want.empty()) want += ',';
        want += item;
      }
      EXPECT_EQ(Items(), want) << nvk::rtl::ToUtf8(key);
    }
    d->SetFiltered(false);
  }
}

TEST_F(MasterDetail, LinkFieldsComeFromTheMasterInTheirKinds) {
  auto mt = std::make_unique<TClientDataSet>();
  AddField(*mt, new TIntegerField, u"EMP");
  AddField(*mt, new TStringField, u"NUM");
  mt->CreateDataSet();
  mt->AppendRecord({7, u"0042"});
  TDataSource ms;
  ms.SetDataSet(mt.get());
  auto dt = std::make_unique<TClientDataSet>();
  AddField(*dt, new TStringField, u"EMP_ID");
  AddField(*dt, new TIntegerField, u"NUM_ID");
  AddField(*dt, new TStringField, u"V");
  dt->SetMasterSource(&ms);
  dt->SetIndexFieldNames(u"EMP_ID;NUM_ID");
  // Master and index fields pair up by position: EMP with EMP_ID and NUM with NUM_ID. Their kinds
  // cross over, integer to text and text to integer, so 7 becomes "7" and "0042" becomes 42.
  dt->SetMasterFields(u"EMP;NUM");
  dt->CreateDataSet();
  dt->Append();
  EXPECT_EQ(dt->FieldByName(u"EMP_ID")->AsString(), u"7");
  EXPECT_EQ(dt->FieldByName(u"NUM_ID")->AsInteger(), 42);
  dt->FieldByName(u"V")->SetAsString(u"x");
  dt->Post();
  dt->Insert();
  dt->FieldByName(u"V")->SetAsString(u"y");
  dt->Post();
  // Insert does not choose the place when there is an index: y has the same key as x and arrived
  // later, so it comes second.
  EXPECT_EQ(Walk(*dt, u"V"), "x,y");
  mt->Edit();
  mt->FieldByName(u"NUM")->SetAsString(u"abc");  // matches no integer key
  EXPECT_EQ(dt->RecordCount(), 0);
  ExpectRaises<nvk::rtl::EConvertError>([&] { dt->Append(); },
                                        u"'abc' is not a valid value for field 'NUM_ID'");
  // The failed Append must leave no half-made record behind, so the dataset is back in browse
  // state.
  EXPECT_EQ(dt->State(), TDataSetState::dsBrowse);
}

TEST_F(MasterDetail, ThreeLevelsFollowDownTheChain) {
  TDataSource dsrc;
  dsrc.SetDataSet(d.get());
  auto g = StringDataSet({u"ITEM_ID", u"G"});
  // g hangs on d as d hangs on m. The records of all three levels are made while those above them
  // are still unposted.
  g->SetMasterSource(&dsrc);
  g->SetIndexFieldNames(u"ITEM_ID");
  g->SetMasterFields(u"ITEM");
  for (const char16_t* id : {u"1", u"2"}) {
    m->Append();
    m->FieldByName(u"ID")->SetAsString(id);
    for (const char16_t* it : {u"a", u"b"}) {
      d->Append();
      // ITEM is at once the detail's value and the key of its own details, so "1a" becomes the
      // ITEM_ID of the g records made next.
      d->FieldByName(u"ITEM")->SetAsString(String(id) + it);
      for (const char16_t* gv : {u"x", u"y"}) {
        g->Append();
        g->FieldByName(u"G")->SetAsString(String(id) + it + gv);
        g->Post();
      }
      d->Post();
    }
    m->Post();
  }
  std::string all;
  for (m->First(); !m->Eof(); m->Next())
    for (d->First(); !d->Eof(); d->Next()) all += Walk(*g, u"G") + ";";
  EXPECT_EQ(all, "1ax,1ay;1bx,1by;2ax,2ay;2bx,2by;");
  m->First();
  // Only the master moved; the detail must go to its first record of the new range and pass that
  // on to g.
  EXPECT_EQ(Walk(*g, u"G"), "1ax,1ay");  // the grand-detail follows the detail's first record
}

TEST_F(MasterDetail, DetailsAreReportedInTheOrderTheyWereLinked) {
  TDataSource second;
  second.SetDataSet(m.get());
  auto d2 = StringDataSet({u"ID_M"});
  auto d3 = StringDataSet({u"ID_M"});
  // The order follows the moment of linking, whichever data source is used, so d3 comes before d2
  // here.
  d3->SetMasterSource(&second);  // linked after d, before d2, through another source
  d2->SetMasterSource(src.get());
  nvk::rtl::TList list;
  list.Add(m.get());  // the list is cleared first
  m->GetDetailDataSets(&list);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Items(0), d.get());
  EXPECT_EQ(list.Items(1), d3.get());
  EXPECT_EQ(list.Items(2), d2.get());
  d->SetMasterSource(nullptr);
  d->SetMasterSource(src.get());  // linking again puts it last
  m->GetDetailDataSets(&list);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Items(2), d.get());
  // A freed detail drops out of its master's list by itself.
  d2.reset();
  m->GetDetailDataSets(&list);
  EXPECT_EQ(list.Count(), 2);
  d->GetDetailDataSets(&list);
  EXPECT_EQ(list.Count(), 0);
}

TEST_F(MasterDetail, IndexDefaultsToTheMasterFieldNames) {
  // No index is set on e, so the master field name ID also serves as its index; that works because
  // e has a field of the same name.
  auto e = StringDataSet({u"X", u"ID"});
  e->SetMasterSource(src.get());
  e->SetMasterFields(u"ID");
  AddRows(*m, {{u"1"}, {u"2"}});
  AddRows(*e, {{u"p", u"2"}, {u"q", u"1"}, {u"r", u"2"}});
  m->First();
  EXPECT_EQ(Walk(*e, u"X"), "q");
  m->Next();
  EXPECT_EQ(Walk(*e, u"X"), "p,r");
}

TEST_F(MasterDetail, ClosedMasterShowsAllAndDisabledControlsStopFollowing) {
  AddRows(*m, {{u"1"}, {u"2"}});
  // Leaves ID_M alone on purpose: the detail takes it from the current master record, so a and b
  // belong to 1, and c to 2.
  auto item = [&](const char16_t* v) {
    d->Append();
    d->FieldByName(u"ITEM")->SetAsString(v);
    d->Post();
  };
  m->First();
  item(u"a");
  item(u"b");
  m->Next();
  item(u"c");
  m->DisableControls();
  m->First();
  // The master is already on record 1, but with its controls disabled the detail keeps the range
  // of record 2. EnableControls makes it catch up.
  EXPECT_EQ(Items(), "c");  // not told
  m->EnableControls();
  EXPECT_EQ(Items(), "a,b");
  m->Close();
  // A closed master sets no range at all, unlike an open but empty one, which hides every detail.
  EXPECT_EQ(Items(), "a,b,c");
  m->Open();
  EXPECT_EQ(Items(), "a,b");
  ExpectRaises<nvk::rtl::EDatabaseError>([&] { d->SetMasterFields(u"NOPE"); },
                                         u"Field 'NOPE' not found");
  // The refused call leaves the earlier link fields in force.
  EXPECT_EQ(d->MasterFields(), u"ID");
}

TEST_F(MasterDetail, MasterWithoutRecordsShowsNoDetailRecords) {
  // Detail records with null link fields belong to no master record; an
  // empty master must not show them, nor any other.
  AddRows(*m, {{u"1"}});
  m->First();
  d->Append();
  // Append copied the master's "1" into the link field; clearing it makes a record that belongs to
  // no master key.
  d->FieldByName(u"ID_M")->Clear();
  d->FieldByName(u"ITEM")->SetAsString(u"orphan");
  d->Post();
  EXPECT_EQ(Items(), "");
  m->Delete();
  ASSERT_TRUE(m->IsEmpty());
  EXPECT_EQ(Items(), "");
  EXPECT_TRUE(d->Eof());
  m->Append();  // a pending master record is a current record again
  // The pending master record has a null ID, which equals the null link value, so the orphan shows
  // until the ID is filled in.
  EXPECT_EQ(Items(), "orphan");
  m->FieldByName(u"ID")->SetAsString(u"2");
  EXPECT_EQ(Items(), "");
  m->Cancel();
  EXPECT_EQ(Items(), "");
}

TEST_F(MasterDetail, MoreMasterFieldsThanIndexFieldsIsRefused) {
  ExpectRaises<nvk::rtl::EDatabaseError>(
      [&] { d->SetMasterFields(u"ID;NOME"); },
      u"A range of 2 fields needs as many index fields, and the index has 1");
  EXPECT_EQ(d->MasterFields(), u"ID");
  d->SetIndexFieldNames(u"ID_M;ITEM");
  // Here ID pairs with ID_M and NOME with ITEM; the same call failed above, when the index had one
  // field.
  d->SetMasterFields(u"ID;NOME");  // now the index has room
  EXPECT_EQ(d->MasterFields(), u"ID;NOME");
}

TEST_F(MasterDetail, CircularLinksAreRefused) {
  const char16_t* msg = u"Circular datalinks are not allowed";
  TDataSource over_d;
  over_d.SetDataSet(d.get());
  // d already follows m through src, so making m follow d would close a ring.
  ExpectRaises<nvk::rtl::EDatabaseError>([&] { m->SetMasterSource(&over_d); }, msg);
  TDataSource loose;
  // A data source without a dataset is a legal master source. The ring would close only when the
  // source is given d itself, so SetDataSet has to check as well as SetMasterSource.
  d->SetMasterSource(&loose);
  ExpectRaises<nvk::rtl::EDatabaseError>([&] { loose.SetDataSet(d.get()); }, msg);
  ExpectRaises<nvk::rtl::EDatabaseError>([&] { d->SetMasterSource(&over_d); }, msg);
}

// The reader's caller frees datasets and data sources in any order. Every
// order of the four objects of a link, checking after each step that no one
// holds the freed object.
TEST(MasterDetailRelease, AnyOrderLeavesNothingDangling) {
  // Must start sorted, because next_permutation returns false once it wraps round to this order;
  // that way all 24 orders are run.
  std::array<int, 4> order = {0, 1, 2, 3};  // M, DSM, D, DSD
  do {
    SCOPED_TRACE(::testing::PrintToString(order));
    auto m = StringDataSet({u"ID"});
    auto dsm = std::make_unique<TDataSource>();
    dsm->SetDataSet(m.get());
    auto d = StringDataSet({u"ID_M", u"V"});
    d->SetMasterSource(dsm.get());
    d->SetIndexFieldNames(u"ID_M");
    d->SetMasterFields(u"ID");
    auto dsd = std::make_unique<TDataSource>();
    dsd->SetDataSet(d.get());
    m->Append();
    m->FieldByName(u"ID")->SetAsString(u"1");
    AddRows(*d, {{u"1", u"a"}});
    m->Post();
    for (int which : order) {
      switch (which) {
        case 0:
          m.reset();
          // Each check is guarded because, depending on the order, the other object may already be
          // gone.
          if (dsm) {
            EXPECT_EQ(dsm->DataSet(), nullptr);
          }
          if (d) {
            EXPECT_EQ(d->RecordCount(), 1);
          }  // no master: all records
          break;
        case 1:
          dsm.reset();
          if (d) {
            EXPECT_EQ(d->MasterSource(), nullptr);
            // Moves the detail after its source is gone, so a link it still held would be used
            // here.
            d->First();
          }
          break;
        case 2:
          d.reset();
          if (dsd) {
            EXPECT_EQ(dsd->DataSet(), nullptr);
          }
          if (m) {
            nvk::rtl::TList list;
            m->GetDetailDataSets(&list);
            EXPECT_EQ(list.Count(), 0);
            // Moving the master would notify a detail link left over from the freed dataset.
            m->Next();
          }
          break;
        case 3:
          dsd.reset();
          if (d) {
            EXPECT_EQ(d->DataSourceCount(), 0);
          }
          break;
      }
    }
  } while (std::next_permutation(order.begin(), order.end()));
}

// Objects that note, as they are freed, what they still hold of the others:
// a freed object must have left every link of the survivors.
class NotedDataSet : public TClientDataSet {
 public:
  NotedDataSet(nvk::rtl::TComponent* owner, std::string name, std::vector<std::string>* log)
      : TClientDataSet(owner), name_(std::move(name)), log_(log) {}
  // Runs before the base class destructor, so it shows the links this object still has at that
  // moment: those that the freeing of others has not already removed.
  ~NotedDataSet() override {
    log_->push_back(name_ + " freed: master=" + (MasterSource() == nullptr ? "-" : "S") +
                    " sources=" + std::to_string(DataSourceCount()));
  }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

class NotedDataSource : public TDataSource {
 public:
  NotedDataSource(nvk::rtl::TComponent* owner, std::vector<std::string>* log)
      : TDataSource(owner), log_(log) {}
  ~NotedDataSource() override {
    // Counts the detail links still attached and tells whether the master is still there, before
    // the base destructor lets go of either.
    log_->push_back(std::string("S freed: dataset=") + (DataSet() == nullptr ? "-" : "M") +
                    " links=" + std::to_string(DataLinkCount()));
  }

 private:
  std::vector<std::string>* log_;
};

// An owner frees its components last made first; every order of making the
// master (M), its data source (S) and the detail (D) is tried.
TEST(MasterDetailRelease, AnOwnerFreesLinkedObjectsInItsOwnOrder) {
  struct Case {
    const char* made;  // creation order; the owner frees them in reverse
    std::vector<std::string> freed;
  };
  // Traced for "MDS": S is freed first and still sees M and one link. D then finds its master
  // source gone, and M has no source left.
  const Case cases[] = {
      {"MSD",
       {"D freed: master=S sources=0", "S freed: dataset=M links=0",
        "M freed: master=- sources=0"}},
      {"MDS",
       {"S freed: dataset=M links=1", "D freed: master=- sources=0",
        "M freed: master=- sources=0"}},
      {"SMD",
       {"D freed: master=S sources=0", "M freed: master=- sources=1",
        "S freed: dataset=- links=0"}},
      {"SDM",
       {"M freed: master=- sources=1", "D freed: master=S sources=0",
        "S freed: dataset=- links=0"}},
      {"DMS",
       {"S freed: dataset=M links=1", "M freed: master=- sources=0",
        "D freed: master=- sources=0"}},
      {"DSM",
       {"M freed: master=- sources=1", "S freed: dataset=- links=1",
        "D freed: master=- sources=0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.made);
    // The log is declared before the owner, so it is still there when the components write to it
    // while being freed.
    std::vector<std::string> log;
    auto owner = std::make_unique<nvk::rtl::TComponent>();
    NotedDataSet* m = nullptr;
    NotedDataSet* d = nullptr;
    NotedDataSource* src = nullptr;
    for (const char* k = c.made; *k != 0; ++k) {
      if (*k == 'M') m = new NotedDataSet(owner.get(), "M", &log);
      if (*k == 'D') d = new NotedDataSet(owner.get(), "D", &log);
      if (*k == 'S') src = new NotedDataSource(owner.get(), &log);
    }
    // The links are made only after all three objects exist, so the letters in made change the
    // order of freeing and nothing else.
    src->SetDataSet(m);
    d->SetMasterSource(src);
    // The detail has no fields and is closed at this point, so the name is accepted now and has to
    // be found only when the dataset opens.
    d->SetMasterFields(u"ID");
    for (auto* ds : {m, d}) AddField(*ds, new TStringField(owner.get()), u"ID");
    d->CreateDataSet();
    m->CreateDataSet();
    // Frees the components in the owner's own order; the destructors fill the log, which the next
    // line compares.
    owner.reset();
    EXPECT_EQ(log, c.freed);
  }
}

}  // namespace
}  // namespace nvk::db
