#pragma once
// Appending to a long text without reading its memory back. A long text is
// written into fresh memory: its pages were faulted in (zeroed by the
// kernel) when its room was made, and those zeroed lines have left the cache
// long before the text reaches them, so an ordinary store would first read
// each line back from memory. Streaming (non-temporal) stores write whole
// lines without reading them, and leave the cache to the text still being
// composed.

#include <nvk/rtl/string.h>

#include <cstddef>
#include <string_view>

namespace nvk::json::detail {

// Appends `more` to `text` with streaming stores where the target is aligned
// for them, ordinary stores for the few code units at either end; the text
// is complete and visible to any thread that synchronizes with this one
// when it returns. Meant for texts far larger than the cache: the appended
// code units are not left in the cache. A build whose standard library
// cannot lengthen a string without initializing it appends plainly.
// REQUIRES: text.capacity() - text.size() >= more.size(), and `more` does not
// overlap the text's storage.
void AppendStreaming(nvk::rtl::String& text, std::u16string_view more);

}  // namespace nvk::json::detail
