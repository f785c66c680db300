#pragma once
// Huge pages for large blocks that are about to be written for the first
// time: the parser's node array and arena.
//
// On Linux the first touches of a long text's 4 KiB pages
// cost several times its writing, and huge pages make them several times
// cheaper, but only when the kernel has them at hand: the first ones a
// process takes, or the first after a pause of a few seconds on a virtual
// machine whose host takes back free memory, may have to be brought in
// whole and cost more than the small pages of a text written once (on a
// 400 MB text 0.8 to 1.6 s against about 0.2 s). So huge pages go only to a
// large block taken within kLargeBlocksInARow of the one before it (a
// process writing or parsing large texts one after another), and a single
// large text, or one after a pause, takes 4 KiB pages.

#include <chrono>
#include <cstddef>

namespace nvk::json::detail {

// What counts as a large block: 32 MiB.
inline constexpr size_t kLargeBlock = size_t{32} << 20;
inline constexpr std::chrono::milliseconds kLargeBlocksInARow{1000};

// Notes that a large block is being taken now; true when the one before it
// was taken less than kLargeBlocksInARow ago. Thread-safe.
bool LargeBlockInARow();

// Asks for huge pages over the 2 MiB-aligned part of [data, data + bytes)
// when the block is kLargeBlock or more and the kernel holds free 2 MiB
// blocks for twice its size (so that no first touch waits for memory to be
// compacted); they are faulted in as the block is written. Does nothing
// otherwise, and nothing off Linux; true when it asked. A parse decides
// with LargeBlockInARow; the writer's PageFill finds out whether they pay.
bool AdviseHugePages(void* data, size_t bytes);

}  // namespace nvk::json::detail
