#pragma once
// Not part of the library interface: the writer of the data-source list
// document, shared by every serializer unit; each unit binds a text form.

#include <nvk/json/text.h>
#include <nvk/rtl/lists.h>
#include <nvk/rtl/string.h>

namespace nvk::serialization::detail {

// Writes the data-source list document of `list` in `form`: every dataset of
// the list that no dataset of the list reports as a detail, in list order,
// each with all its records and, inside every record, the records of its
// details, to any depth.
//
// Gives empty text for a null list or one without items, and "[]" when every
// dataset of the list is a detail of the list. Only moves the cursors of the
// datasets (each ends past its last record); changes nothing else and keeps
// nothing. Does not take ownership of anything.
//
// Raises, before any cursor moves: EInvalidCast when an item is no
// TDataSource ("List item 2 is not a data source (TStringList)"),
// EDatabaseError when a data source has no dataset ("Data source at list
// position 2 has no dataset"). EInvalidCast when a reported detail is no
// client dataset, EDatabaseError when a dataset is reported as a detail of
// itself further down; the dataset framework's errors (e.g. a closed dataset)
// pass as raised. No text is returned on any error.
nvk::rtl::String WriteDataSourceList(const nvk::rtl::TObjectList* list, nvk::json::TextForm form);

}  // namespace nvk::serialization::detail
