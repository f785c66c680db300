#pragma once
// nvkSerializer: the data-source list document in the uLkJSON form; the reader builds
// TClientDataSet objects.

#include <nvk/export/nvk_export.h>
#include <nvk/rtl/lists.h>
#include <nvk/rtl/string.h>
#include <nvk/serialization/data_source_list.h>

#include <string_view>

namespace nvkSerializer {

// Writes List as the data-source list document in the uLkJSON form: members
// in the order they are added ("Name", "Value", "Size", "Type"; "Name",
// "Items"; then "Type", "IndexFieldNames", "MasterFields" for a detail),
// \b \t \n \f \r and \u00XX (upper case) for control characters, and a
// backslash before quotation mark, solidus and backslash.
// Empty text for a null or empty list; "[]" when every dataset of the list is
// a detail of one of them. Only moves the datasets' cursors (each ends past
// its last record). Raises EInvalidCast for an item that is no data source
// and EDatabaseError for a data source without a dataset (both naming the
// list position, before any cursor moves), EInvalidCast for a detail that is
// no client dataset, and the dataset framework's errors as raised; no text
// is returned then.
NVK_EXPORT nvk::rtl::String SerializeTDataSourceList(const nvk::rtl::TObjectList* List);

// Reads the document with the uLkJSON syntax: a leading U+00EF U+00BB U+00BF
// is skipped; any character up to U+0020 is whitespace; commas between
// elements may be missing and one may trail; \' is an escape; raw control
// characters stand as they are; the text after the first value is not
// examined; at most nvk::json::kLkJSONMaxDepth levels of nesting. Every key that
// the reader reads must be present ("Name" and "Items" of every dataset
// object, "IndexFieldNames" and "MasterFields" of a detail, "Type", "Name"
// and "Size" of every entry of a first record, "Name" and "Value" of every
// field entry loaded): a missing one raises nvk::json::EJSONError naming the key
// and its path. Values convert by the framework's Variant rules ("Size" 0
// means the default size; EVariantError for a value that does not convert).
// A top-level number, string or literal gives an empty list; a top-level
// object raises nvk::json::EJSONError. Empty text gives an empty list.
//
// Gives a new list (ownership of items off, never null) with one new data
// source per dataset object, in this order: a dataset, then its details in
// reverse document order, each followed by its own; top-level objects in
// document order. Each dataset (no owner, named by "Name") holds one
// TStringField per field entry of its object's first record, in reverse
// order: size "Size" (20 when 0), DisplayWidth 20, FieldName and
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
NVK_EXPORT nvk::rtl::TObjectList* DeSerializeTDataSourceList(std::u16string_view Text);

}  // namespace nvkSerializer
