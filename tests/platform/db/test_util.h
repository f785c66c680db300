#pragma once
// Helpers shared by the dataset tests.

#include <gtest/gtest.h>
#include <nvk/db/client_dataset.h>

#include <memory>
#include <vector>

#include "common/expect.h"

namespace nvk::db::test_support {

using nvk::rtl::test_support::ExpectRaises;

// Names f and joins it to ds, which frees it from then on; returns f.
template <typename F>
F* AddField(TDataSet& ds, F* f, const nvk::rtl::String& name) {
  f->SetFieldName(name);
  f->SetDataSet(&ds);
  return f;
}

// A client dataset with string fields of those names, created (open).
inline std::unique_ptr<TClientDataSet> StringDataSet(std::vector<nvk::rtl::String> names,
                                                     nvk::rtl::TComponent* owner = nullptr) {
  auto ds = std::make_unique<TClientDataSet>(owner);
  for (const auto& n : names) AddField(*ds, new TStringField, n);
  ds->CreateDataSet();
  return ds;
}

// Appends one record per row (values in field order).
inline void AddRows(TDataSet& ds, const std::vector<std::vector<nvk::rtl::String>>& rows) {
  for (const auto& row : rows) {
    ds.Append();
    for (size_t i = 0; i < row.size(); ++i)
      ds.Fields()->Fields(static_cast<int>(i))->SetAsString(row[i]);
    ds.Post();
  }
}

// The values of one field from First to Eof, joined with ",".
inline std::string Walk(TDataSet& ds, const nvk::rtl::String& field) {
  std::string out;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    if (!out.empty()) out += ",";
    out += nvk::rtl::ToUtf8(ds.FieldByName(field)->AsString());
  }
  return out;
}

}  // namespace nvk::db::test_support
