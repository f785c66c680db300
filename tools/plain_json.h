#pragma once
// Plain nested JSON, as web services and jq have it, for `nvk show --format
// json|ndjson` and `nvk convert --from-format json`.
//
// The shape: an object with a member per top-level dataset, named after it,
// holding an array of its records; a record is an object of field name to
// value, fields in the document's order, then a member per detail dataset,
// named after it, holding the array of that detail's records that belong to
// the record. Values are strings, as the document holds them.
//
//   {"orders":[
//   {"id":"1","customer":"Zé","items":[{"id":"10","order_id":"1"}]}
//   ]}
//
// A record in which no field has a value is how a document writes "no
// records", so it is left out. A field and a detail of one dataset that
// share a name give a record with that key twice (jq keeps the last).

#include <nvk/rtl/lists.h>
#include <nvk/serialization/data_source_list.h>

#include <string>
#include <vector>

namespace nvk::db {
class TDataSet;
}  // namespace nvk::db

namespace nvk::tool {

struct PlainJsonOptions {
  // A value is written as a JSON number when its field is of a numeric kind,
  // or when every value of the field (over all the records written) is a
  // JSON number as written ("10", "-2.5", "1e3"; not "007", "+1", " 1");
  // an empty value of such a field is null. Other values stay strings.
  bool typed = false;
};

// The escaping of a JSON string, with the quotation marks: '"' and '\' as
// \" and \\, every control character (U+0000-U+001F, U+007F-U+009F) and
// U+2028, U+2029 as \uXXXX (\b \t \n \f \r for those five), a lone surrogate
// as its \uXXXX escape; everything else as UTF-8.
void AppendJsonString(std::string& out, std::u16string_view text);

// The datasets (top-level datasets or details, each with its own details
// nested) as one JSON object, a record per line, ending in a line break.
// A detail among tops must have been unlinked from its master (all its
// records are written). Moves the datasets' cursors. UTF-8.
std::string RenderJson(const std::vector<nvk::db::TDataSet*>& tops,
                       const PlainJsonOptions& options);

// The records of data, one JSON object per line (details nested).
std::string RenderNdjson(nvk::db::TDataSet& data, const PlainJsonOptions& options);

// One link of the document to be made: DETAIL:MASTER:INDEXFIELDS:MASTERFIELDS.
struct PlainLink {
  std::string detail, master, index_fields, master_fields;
};

// Reads plain nested JSON (the shape above) into a list of linked client
// datasets, ready for a unit's writer. Every field is a string field as
// wide as its longest value (at least 1); a value may be a string, a
// number (its text as written), true, false or null (an empty value). A
// dataset's fields are the keys of its records, in the order they are first
// met; a member holding an array is a detail. Each detail needs its link:
// from links (by detail name), or else found in the data as the first
// detail field (in field order) and master field whose values agree in
// every nested record. A link must agree with the nesting. Raises ToolError
// naming label and where in the input ("orders[2].items[0]: ...").
nvk::serialization::DataSourceListPtr ReadPlainJson(const std::string& label,
                                                    std::u16string_view text,
                                                    const std::vector<PlainLink>& links);

}  // namespace nvk::tool
