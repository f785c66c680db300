#pragma once
// The data-source list document read from UTF-8 text, with no UTF-16 copy
// of it and no parse tree of the whole of it: beside the text and the
// datasets it builds, the call holds the tree of one piece at a time (each
// top-level dataset's first record, then one entry), as every unit's reader
// does for a document the writer wrote. Other texts (the missing commas of
// the uLkJSON syntax, say), and texts that fail, are read again through the
// tree of the whole text: the result or error is the same either way.
//
//   std::string text = ...;  // the bytes of a file, say
//   nvk::serialization::DataSourceListPtr list(nvk::serialization::ReadDataSourceListUtf8(
//       text, nvk::json::TextForm::SuperObject));

#include <nvk/export/nvk_export.h>
#include <nvk/json/text.h>
#include <nvk/rtl/lists.h>
#include <nvk/serialization/data_source_list.h>

#include <string_view>

namespace nvk::serialization {

// Reads `text` as DeSerializeTDataSourceList of the unit of `form` reads
// nvk::rtl::FromUtf8(text): nvkSerializer for TextForm::LkJSON,
// nvkSerializer2 for TextForm::SuperObject; the datasets are
// nvk::db::TClientDataSet objects, as those units build. The result, its
// release and its errors are theirs (<nvk/serialization/data_source_list.h>),
// but for these:
//  - offsets, in an error's message and EJSONError::Offset, count bytes;
//  - a byte that starts no well-formed UTF-8 sequence reads as U+FFFD, as
//    nvk::rtl::FromUtf8 reads it;
//  - with TextForm::LkJSON, the byte order mark skipped at the start is the
//    three bytes EF BB BF.
// The text may be freed as soon as the call returns.
NVK_EXPORT nvk::rtl::TObjectList* ReadDataSourceListUtf8(std::string_view text,
                                                         nvk::json::TextForm form);

// Reads `text` as DeSerializeTDataSourceList of one unit reads
// nvk::rtl::FromUtf8(text), building that unit's dataset class: `unit` 1 is
// nvkSerializer, 2 to 6 are nvkSerializer2 to nvkSerializer6. The
// differences above hold. Raises std::out_of_range for any other unit
// number.
NVK_EXPORT nvk::rtl::TObjectList* ReadDataSourceListUtf8(std::string_view text, int unit);

}  // namespace nvk::serialization
