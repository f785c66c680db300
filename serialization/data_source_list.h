#pragma once
// What the six serializer units share: the contract of their two functions,
// and the release of the lists that their readers give.
//
// Each unit (namespace nvkSerializer, nvkSerializer2, ... nvkSerializer6)
// declares the same pair, SerializeTDataSourceList and
// DeSerializeTDataSourceList, and binds a text form of the document and the
// dataset class that its reader builds:
//
//   unit             text form     the reader builds
//   nvkSerializer    uLkJSON       nvk::db::TClientDataSet
//   nvkSerializer2   SuperObject   nvk::db::TClientDataSet
//   nvkSerializer3   SuperObject   nvkDataSet::TnvkDataSet components
//   nvkSerializer4   SuperObject   nvkDataSet::TnvkDataSet components
//   nvkSerializer5   SuperObject   nvkDataSet2::TnvkDataSet
//   nvkSerializer6   SuperObject   nvkDataSet2::TnvkDataSet
//
// nvk::rtl::String SerializeTDataSourceList(const nvk::rtl::TObjectList* List)
//
//   Writes List as the data-source list document in the unit's form:
//    - SuperObject form: members in descending key-hash order ("Value",
//      "Type", "Size", "Name"; "Items", "Name"; "Items", "IndexFieldNames",
//      "MasterFields", "Type", "Name"); U+0000 as \u0000, a backslash before
//      quotation mark, solidus and backslash, every other character as
//      itself.
//    - uLkJSON form: members in the order they are added ("Name", "Value",
//      "Size", "Type"; "Name", "Items"; then "Type", "IndexFieldNames",
//      "MasterFields" for a detail); \b \t \n \f \r and \u00XX (upper case)
//      for the other control characters, and a backslash before quotation
//      mark, solidus and backslash.
//   The units of one form give the same text for the same list. Empty text
//   for a null or empty list; "[]" when every dataset of the list is a
//   detail of one of them. Only moves the datasets' cursors (each ends past
//   its last record). Raises EInvalidCast for an item that is no data source
//   and EDatabaseError for a data source without a dataset (both naming the
//   list position, before any cursor moves), EInvalidCast for a detail that
//   is no client dataset, and the dataset framework's errors as raised; no
//   text is returned then. The same text as UTF-8, streamed to a callback
//   in bounded chunks: nvk::serialization::WriteDataSourceListUtf8
//   (<nvk/serialization/utf8_writer.h>).
//
// nvk::rtl::TObjectList* DeSerializeTDataSourceList(std::u16string_view Text)
//
//   Reads the document. The SuperObject units (2 to 6) read either text form
//   with the lenient parser (strict JSON plus raw control characters in
//   strings; at most nvk::json::kLenientMaxDepth levels of nesting). An
//   absent key reads as empty text (an entry without "Type" is a detail), an
//   absent "Size" as 0; a value that is no string reads as its text
//   (nvk::json::Node::Text). The top-level value must be an array.
//
//   nvkSerializer reads with the uLkJSON syntax: a leading U+00EF U+00BB
//   U+00BF is skipped; any character up to U+0020 is whitespace; commas
//   between elements may be missing and one may trail; \' is an escape; raw
//   control characters stand as they are; the text after the first value is
//   not examined; at most nvk::json::kLkJSONMaxDepth levels of nesting. Every
//   key that the reader reads must be present ("Name" and "Items" of every
//   dataset object, "IndexFieldNames" and "MasterFields" of a detail,
//   "Type", "Name" and "Size" of every entry of a first record, "Name" and
//   "Value" of every field entry loaded): a missing one raises
//   nvk::json::EJSONError naming the key and its path. Values convert by the
//   framework's Variant rules ("Size" 0 means the default size; EVariantError
//   for a value that does not convert). A top-level number, string or
//   literal gives an empty list; a top-level object raises
//   nvk::json::EJSONError.
//
//   Empty text gives an empty list. Otherwise: a new list (ownership of items
//   off, never null) with one new data source per dataset object, in this
//   order: a dataset, then its details in reverse document order, each
//   followed by its own; top-level objects in document order. Each dataset
//   (no owner, named by "Name") holds one TStringField per field entry of its
//   object's first record, in reverse order: size "Size" (20 when absent or
//   0), DisplayWidth 20, FieldName and DisplayLabel "Name" (the component
//   name too, when "Name" is an identifier; otherwise it stays empty). A
//   detail's MasterSource is its master's data source in the list, with
//   "IndexFieldNames" and "MasterFields". Every dataset is open and holds the
//   document's records; each detail holds the records of the detail entry it
//   was built from, in every master record.
//
//   In nvkSerializer3 and nvkSerializer4 the datasets are the wrapped client
//   datasets of new TnvkDataSet components of unit nvkDataSet, built with no
//   owner and driven through SetName, SetMasterDataSource,
//   SetIndexFieldNames, SetMasterFields and CreateDataSet. Each component is
//   handed to its own wrapped dataset as its one owned component
//   (Components(0)), so freeing the dataset frees the component too, nothing
//   twice (freeing a component instead frees its dataset with it).
//
//   The caller owns the list, every data source and every dataset:
//   FreeDataSourceList (or DataSourceListPtr) below frees them all. On any
//   error everything built is freed and nothing is returned:
//   nvk::json::EJSONError for a text that does not parse (with its offset)
//   or lacks the document's structure (with a path such as
//   $[0].Items[2][5]); the framework's errors (a field name the dataset
//   lacks, a "Name" that is no valid component name, a size a field cannot
//   take) as raised.

#include <nvk/export/nvk_export.h>
#include <nvk/rtl/lists.h>

#include <memory>

namespace nvk::serialization {

// Frees `List` and what it holds: first the dataset of every data source in
// it (each dataset once, from the last item to the first, so details go
// before their masters), then every item, then the list itself. For the
// results of nvkSerializer3 and nvkSerializer4, freeing a dataset also frees
// the dataset component that wraps it. Null does nothing. Raises nothing.
NVK_EXPORT void FreeDataSourceList(nvk::rtl::TObjectList* List) noexcept;

struct DataSourceListDeleter {
  void operator()(nvk::rtl::TObjectList* List) const noexcept { FreeDataSourceList(List); }
};

// Owns a reader's result and frees it as FreeDataSourceList does:
//   nvk::serialization::DataSourceListPtr list(nvkSerializer2::DeSerializeTDataSourceList(text));
using DataSourceListPtr = std::unique_ptr<nvk::rtl::TObjectList, DataSourceListDeleter>;

}  // namespace nvk::serialization
