#pragma once
// Test helpers of the serialization tests: client datasets of string fields
// built in a line, and a description of a reader's result for comparisons.

#include <nvk/db/client_dataset.h>
#include <nvk/db/dataset.h>
#include <nvk/rtl/lists.h>
#include <nvk/rtl/string.h>
#include <nvk/rtl/variant.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace nvk::serialization::test_support {

struct FieldSpec {
  const char16_t* name;
  int size;
};

// An open client dataset of string fields with its data source, owned by the
// test. A detail is linked to its master's data source before it opens.
class Table {
 public:
  Table(const char16_t* name, std::initializer_list<FieldSpec> fields,
        const Table* master = nullptr, const char16_t* index_field_names = u"",
        const char16_t* master_fields = u"");

  nvk::db::TClientDataSet* ds() const { return ds_.get(); }
  nvk::db::TDataSource* src() const { return src_.get(); }
  // Appends and posts one record, values in field order.
  Table& Add(std::initializer_list<nvk::rtl::Variant> values);

 private:
  std::unique_ptr<nvk::db::TClientDataSet> ds_;
  std::unique_ptr<nvk::db::TDataSource> src_;
};

// A list of data sources that does not own them.
std::unique_ptr<nvk::rtl::TObjectList> ListOf(std::initializer_list<const Table*> tables);

// The text a test compares: UTF-8 of a UTF-16 document.
inline std::string U8(std::u16string_view text) { return nvk::rtl::ToUtf8(text); }

// A reader's result as text, one line per dataset, in list order: its class,
// name, fields (name, size, display width, label, component name), master
// link; then, for every dataset without a master, its records walked from the
// first with the records of its details nested inside each record.
std::string Describe(const nvk::rtl::TObjectList* list);

// The records of one dataset as "(a,b)[detail:(x)(y)]" with details nested,
// walked from the first record.
std::string Records(nvk::db::TDataSet* ds);

// Pieces of documents in the SuperObject form, to spell expected texts
// shortly: a field entry, a top-level dataset object, a detail entry.
namespace so {
inline std::string F(const std::string& name, const std::string& value, int size) {
  return "{\"Value\":\"" + value + "\",\"Type\":\"string\",\"Size\":" + std::to_string(size) +
         ",\"Name\":\"" + name + "\"}";
}
inline std::string Top(const std::string& name, const std::string& records) {
  return "{\"Items\":[" + records + "],\"Name\":\"" + name + "\"}";
}
inline std::string Detail(const std::string& name, const std::string& records,
                          const std::string& index_field_names = "Id",
                          const std::string& master_fields = "Id") {
  return "{\"Items\":[" + records + "],\"IndexFieldNames\":\"" + index_field_names +
         "\",\"MasterFields\":\"" + master_fields + "\",\"Type\":\"dataset\",\"Name\":\"" + name +
         "\"}";
}
}  // namespace so

}  // namespace nvk::serialization::test_support
