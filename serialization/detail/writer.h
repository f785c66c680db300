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
//
// The text is written once, into a string made room for from the first
// records' length (see DocumentWriter::Expect), never zero-filled, never
// copied in parts.
nvk::rtl::String WriteDataSourceList(const nvk::rtl::TObjectList* list, nvk::json::TextForm form);

// The same text, given to `sink` in pieces of at most nvk::json::Writer::kChunk
// code units as it is written; nothing for a null or empty list. The errors
// are the same; those of the walk (a detail that is no client dataset
// excepted: it is found before anything is written) may come after part of
// the text was given. An exception of the sink stops the writing.
void WriteDataSourceList(const nvk::rtl::TObjectList* list, nvk::json::TextForm form,
                         nvk::json::Sink& sink);

}  // namespace nvk::serialization::detail
