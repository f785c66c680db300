#pragma once
// nvkSerializer3: the data-source list document in the SuperObject form; the reader builds
// nvkDataSet::TnvkDataSet components.

#include <nvk/export/nvk_export.h>
#include <nvk/rtl/lists.h>
#include <nvk/rtl/string.h>
#include <nvk/serialization/data_source_list.h>

#include <string_view>

namespace nvkSerializer3 {

// Writes List as the data-source list document in the SuperObject form:
// members in descending key-hash order ("Value", "Type", "Size", "Name";
// "Items", "Name"; "Items", "IndexFieldNames", "MasterFields", "Type",
// "Name"); U+0000 as \u0000, a backslash before quotation mark, solidus and
// backslash, every other character as itself.
// Empty text for a null or empty list; "[]" when every dataset of the list is
// a detail of one of them. Only moves the datasets' cursors (each ends past
// its last record). Raises EInvalidCast for an item that is no data source
// and EDatabaseError for a data source without a dataset (both naming the
// list position, before any cursor moves), EInvalidCast for a detail that is
// no client dataset, and the dataset framework's errors as raised; no text
// is returned then.
NVK_EXPORT nvk::rtl::String SerializeTDataSourceList(const nvk::rtl::TObjectList* List);

// Reads the document in either text form with the lenient parser (strict
// JSON plus raw control characters in strings; at most
// nvk::json::kLenientMaxDepth levels of nesting). An absent key reads as empty
// text (an entry without "Type" is a detail), an absent "Size" as 0; a value
// that is no string reads as its text (nvk::json::Node::Text). The top-level value
// must be an array; empty text gives an empty list.
//
// Gives a new list (ownership of items off, never null) with one new data
// source per dataset object, in this order: a dataset, then its details in
// reverse document order, each followed by its own; top-level objects in
// document order. Each dataset (no owner, named by "Name") holds one
// TStringField per field entry of its object's first record, in reverse
// order: size "Size" (20 when absent or 0), DisplayWidth 20, FieldName and
// DisplayLabel "Name" (the component name too, when "Name" is an identifier;
// otherwise it stays empty). A detail's MasterSource is its master's data
// source in the list, with "IndexFieldNames" and "MasterFields". Every
// dataset is open and holds the document's records; each detail holds the
// records of the detail entry it was built from, in every master record.
//
// The caller owns the list, every data source and every dataset:
// nvk::serialization::FreeDataSourceList (or DataSourceListPtr) frees them all.
// On any error everything built is freed and nothing is returned:
// nvk::json::EJSONError for a text that does not parse (with its offset) or lacks
// the document's structure (with a path such as $[0].Items[2][5]); the
// framework's errors (a field name the dataset lacks, a "Name" that is no
// valid component name, a size a field cannot take) as raised.
//
// The datasets are the wrapped client datasets of new TnvkDataSet
// components of unit nvkDataSet, built with no owner and driven through
// SetName, SetMasterDataSource, SetIndexFieldNames, SetMasterFields and
// CreateDataSet. Each component is handed to its own wrapped dataset as its
// one owned component (Components(0)), so freeing the dataset frees the
// component too, nothing twice (freeing a component instead frees its
// dataset with it).
NVK_EXPORT nvk::rtl::TObjectList* DeSerializeTDataSourceList(std::u16string_view Text);

}  // namespace nvkSerializer3
