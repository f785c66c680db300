#pragma once
// Faulting in the pages of a large block ahead of the code that writes it:
// the writer's text, the parser's node array and arena.
//
// A long text is written into fresh memory, and the first touch of each
// 4 KiB page (a page fault: the kernel takes a page and zeroes it, and on a
// virtual machine the host may have to back it too) costs more than the
// writing: some 2 us a page, 300 ms for 564 MB on one core. Those faults
// run side by side on other cores, so a few threads that fault the block
// in, front first, ahead of the writing take them off the writer's path.
//
// Huge pages make the faults cheaper still (564 MB in about 30 ms), but
// only while the host of a virtual machine still backs the memory: after
// a pause of a couple of seconds it has taken free memory back, and then a
// huge page costs far more than its 512 small ones (1.3 s against 0.3 s
// for 564 MB). So the block gets huge pages where the kernel has them free,
// the threads time the steps they fault in, and once those have cost more
// than small pages would (a few slow steps aside, which a host that still
// backs the memory has now and then) the rest of the block goes back to
// small pages.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace nvk::json::detail {

// What counts as a large block: 32 MiB. Smaller ones are left to fault as
// they are reached (their faults cost less than starting threads); and
// malloc maps a block this large apart, so that room reserved in it costs
// only address space until it is touched.
inline constexpr size_t kLargeBlock = size_t{32} << 20;

class PageFill {
 public:
  static constexpr size_t kWhole = SIZE_MAX;

  // Starts faulting in the pages of [data, data + bytes) when the block is
  // kLargeBlock or more, on up to four threads (fewer on a machine with
  // fewer cores); null when no thread runs (a smaller block, one core, or
  // a kernel that cannot fault pages in ahead, e.g. off Linux). The caller
  // may write the block meanwhile. `ahead`: how far past the point the
  // writing has reached (see Reached) the threads may go, for a block that
  // is larger than what it will hold (kWhole: the whole block, as soon as
  // they can).
  static std::unique_ptr<PageFill> Start(void* data, size_t bytes, size_t ahead = kWhole);
  // Stops where the threads stand (the pages not yet faulted in are left
  // to fault as they are reached) and waits for them.
  ~PageFill();
  PageFill(const PageFill&) = delete;
  PageFill& operator=(const PageFill&) = delete;

  // The writing has reached `at` in the block: the threads may go on up to
  // `ahead` past it.
  void Reached(const void* at) noexcept;

 private:
  explicit PageFill(size_t ahead) : ahead_(ahead) {}
  void Run() noexcept;

  uintptr_t begin_ = 0, end_ = 0;
  size_t ahead_ = kWhole;
  std::atomic<uintptr_t> next_{0};   // the next step to fault in
  std::atomic<uintptr_t> limit_{0};  // no step starts at or past it
  std::atomic<bool> huge_{false};    // [next_, end_) has huge pages asked for
  // The steps faulted in with huge pages, and the time they took.
  std::atomic<int64_t> huge_steps_{0}, huge_micros_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace nvk::json::detail
