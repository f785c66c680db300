#pragma once
// Huge pages for large blocks that are about to be written for the first
// time: the writer's text and the parser's node array.

#include <cstddef>

namespace nvk::json::detail {

// Asks for huge pages over the 2 MiB-aligned part of [data, data + bytes)
// when the block is 32 MiB or more and the kernel holds free 2 MiB blocks
// for twice its size (so that no first touch waits for memory to be
// compacted); does nothing otherwise, and nothing off Linux.
void AdviseHugePages(void* data, size_t bytes);

}  // namespace nvk::json::detail
