#pragma once
// The data-source list document as UTF-8, streamed: the serializer units'
// writer gives its text to a callback chunk by chunk as it walks the
// datasets, so that a document of any size can go to a file without the
// whole text in memory:
//
//   std::ofstream file("pedidos.json", std::ios::binary);
//   nvk::serialization::WriteDataSourceListUtf8(
//       &list, nvk::json::TextForm::SuperObject,
//       [&](std::string_view chunk) { file.write(chunk.data(), chunk.size()); });

#include <nvk/export/nvk_export.h>
#include <nvk/json/text.h>
#include <nvk/rtl/lists.h>

#include <cstddef>
#include <functional>
#include <string_view>

namespace nvk::serialization {

// The largest chunk that WriteDataSourceListUtf8 gives at once, in bytes.
inline constexpr size_t kUtf8ChunkBytes = 3 * (nvk::json::Writer::kChunk + 1);

// Takes the next chunk of the text; the view is valid during the call only.
using Utf8Sink = std::function<void(std::string_view chunk)>;

// Writes the data-source list document of `list` in `form` into `sink` as
// UTF-8: the bytes, chunk after chunk, are nvk::rtl::ToUtf8 of the text that
// SerializeTDataSourceList of a unit of that form returns (nvkSerializer:
// TextForm::LkJSON; nvkSerializer2 to nvkSerializer6: TextForm::SuperObject),
// so a lone surrogate in a value comes out in the generalized three-byte
// form and a surrogate pair stays one four-byte character even when the
// writer cuts the text between its halves. Each chunk is at most
// kUtf8ChunkBytes bytes and never empty; a null or empty list gives none.
// Beside the chunk being converted, the call holds only what the writer
// keeps per dataset (its fields' pre-escaped members), however long the
// document.
//
// Raises what SerializeTDataSourceList raises. The list's own faults (an
// item that is no data source, a data source without a dataset, a detail
// that is no client dataset) come before any chunk; a fault found during the
// walk (a dataset reported as a detail of itself, the framework's errors)
// may come after some chunks were given. An exception of `sink` stops the
// writing and reaches the caller as raised. The datasets' cursors move as
// SerializeTDataSourceList moves them.
NVK_EXPORT void WriteDataSourceListUtf8(const nvk::rtl::TObjectList* list, nvk::json::TextForm form,
                                        const Utf8Sink& sink);

}  // namespace nvk::serialization
