#pragma once
// Helpers shared by the dataset tests.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "platform/db/client_dataset.h"

namespace db::testing {

// Runs f and checks that it raises E with exactly that message.
template <typename E>
void ExpectRaises(const std::function<void()>& f, const rtl::String& message) {
  try {
    f();
    ADD_FAILURE() << "nothing raised, expected " << rtl::to_utf8(message);
  } catch (const E& e) {
    EXPECT_EQ(rtl::to_utf8(e.Message()), rtl::to_utf8(message));
  }
}

// A client dataset with string fields of those names, created (open).
inline std::unique_ptr<TClientDataSet> StringDataSet(std::vector<rtl::String> names,
                                                     rtl::TComponent* owner = nullptr) {
  auto ds = std::make_unique<TClientDataSet>(owner);
  for (const auto& n : names) {
    auto* f = new TStringField;
    f->SetFieldName(n);
    f->SetDataSet(ds.get());
  }
  ds->CreateDataSet();
  return ds;
}

// Appends one record per row (values in field order).
inline void AddRows(TDataSet& ds, const std::vector<std::vector<rtl::String>>& rows) {
  for (const auto& row : rows) {
    ds.Append();
    for (size_t i = 0; i < row.size(); ++i)
      ds.Fields()->Fields(static_cast<int>(i))->SetAsString(row[i]);
    ds.Post();
  }
}

// The values of one field from First to Eof, joined with ",".
inline std::string Walk(TDataSet& ds, const rtl::String& field) {
  std::string out;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    if (!out.empty()) out += ",";
    out += rtl::to_utf8(ds.FieldByName(field)->AsString());
  }
  return out;
}

}  // namespace db::testing
