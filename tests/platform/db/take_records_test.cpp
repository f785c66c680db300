// TDataSet::TakeRecords against appending the same records one by one: the
// records, their order, the cursor and later appends all agree, whatever the
// keys and wherever the records are cut in two.
#include <gtest/gtest.h>
#include <nvk/db/client_dataset.h>
#include <nvk/rtl/exception.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/db/test_util.h"

namespace nvk::db {
namespace {

using nvk::rtl::String;
using test_support::AddRows;
using test_support::StringDataSet;
using test_support::Walk;

using Rows = std::vector<std::vector<String>>;

// Rows of (K, J, V): keys from a few values, so that ties are many; V numbers
// the rows.
Rows RandomRows(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Rows rows;
  for (size_t i = 0; i < n; ++i) {
    const String k = rng() % 7 == 0 ? String() : nvk::rtl::IntToStr(static_cast<int>(rng() % 12));
    rows.push_back({k, nvk::rtl::IntToStr(static_cast<int>(rng() % 3)),
                    nvk::rtl::IntToStr(static_cast<int64_t>(i))});
  }
  return rows;
}

std::string State(TDataSet& ds) {
  return std::to_string(ds.RecNo()) + "/" + std::to_string(ds.RecordCount()) +
         (ds.Bof() ? "b" : "") + (ds.Eof() ? "e" : "") + " " +
         nvk::rtl::ToUtf8(ds.FieldByName(u"V")->AsString());
}

TEST(TakeRecords, GivesWhatAppendingTheRecordsGives) {
  struct Case {
    const char* index;
    size_t rows;
    size_t cut;      // the rows before it go into the first dataset
    size_t deleted;  // rows deleted from the second before it is taken
  };
  const Case cases[] = {
      {"", 40, 17, 0}, {"K", 40, 17, 0}, {"K;J", 60, 30, 0},
      {"K", 40, 0, 0}, {"K", 40, 39, 0}, {"K", 300, 150, 0},
      {"", 40, 20, 5}, {"K", 40, 20, 5}, {"J;K", 500, 100, 40},
  };
  for (const Case& c : cases) {
    for (uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(std::string(c.index) + " rows " + std::to_string(c.rows) + " cut " +
                   std::to_string(c.cut) + " seed " + std::to_string(seed));
      const Rows rows = RandomRows(c.rows, seed);
      const Rows first(rows.begin(), rows.begin() + static_cast<long>(c.cut));
      Rows second(rows.begin() + static_cast<long>(c.cut), rows.end());
      auto whole = StringDataSet({u"K", u"J", u"V"});
      auto into = StringDataSet({u"K", u"J", u"V"});
      auto from = StringDataSet({u"K", u"J", u"V"});
      for (TClientDataSet* ds : {whole.get(), into.get(), from.get()})
        ds->SetIndexFieldNames(nvk::rtl::FromUtf8(c.index));
      AddRows(*into, first);
      // Deleted rows leave holes in the second's store; the whole gets the
      // rows that stay.
      Rows kept = first;
      AddRows(*from, second);
      std::vector<String> gone;
      std::mt19937 rng(seed);
      for (size_t d = 0; d < c.deleted; ++d) {
        from->SetRecNo(1 + static_cast<int>(rng() % static_cast<size_t>(from->RecordCount())));
        gone.push_back(from->FieldByName(u"V")->AsString());
        from->Delete();
      }
      for (const auto& row : second)
        if (std::find(gone.begin(), gone.end(), row[2]) == gone.end()) kept.push_back(row);
      AddRows(*whole, kept);

      into->TakeRecords(*from);
      EXPECT_EQ(State(*into), State(*whole));
      EXPECT_EQ(from->RecordCount(), 0);
      const Rows more = RandomRows(5, seed + 10);
      AddRows(*into, more);
      AddRows(*whole, more);
      EXPECT_EQ(State(*into), State(*whole));
      EXPECT_EQ(Walk(*into, u"V"), Walk(*whole, u"V"));
      // The store is whole after the move: the order can be built again.
      into->SetIndexFieldNames(u"J;V");
      whole->SetIndexFieldNames(u"J;V");
      EXPECT_EQ(Walk(*into, u"V"), Walk(*whole, u"V"));
      // And the emptied dataset takes records again.
      AddRows(*from, more);
      EXPECT_EQ(from->RecordCount(), 5);
    }
  }
}

TEST(TakeRecords, RefusesOtherFieldsOrOrdersAndDatasetsNotBrowsing) {
  auto into = StringDataSet({u"K", u"V"});
  auto renamed = StringDataSet({u"K", u"W"});
  auto swapped = StringDataSet({u"V", u"K"});
  auto ordered = StringDataSet({u"K", u"V"});
  ordered->SetIndexFieldNames(u"K");
  AddRows(*renamed, {{u"1", u"a"}});
  AddRows(*swapped, {{u"1", u"a"}});
  AddRows(*ordered, {{u"1", u"a"}});
  for (TClientDataSet* other : {renamed.get(), swapped.get(), ordered.get()}) {
    EXPECT_THROW(into->TakeRecords(*other), nvk::rtl::EDatabaseError);
    EXPECT_EQ(other->RecordCount(), 1);
    EXPECT_EQ(into->RecordCount(), 0);
  }
  auto same = StringDataSet({u"K", u"V"});
  AddRows(*same, {{u"1", u"a"}});
  into->Append();
  EXPECT_THROW(into->TakeRecords(*same), nvk::rtl::EDatabaseError);
  into->Cancel();
  same->Close();
  EXPECT_THROW(into->TakeRecords(*same), nvk::rtl::EDatabaseError);
}

}  // namespace
}  // namespace nvk::db
