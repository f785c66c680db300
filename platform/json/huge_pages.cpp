#include <nvk/json/detail/huge_pages.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace nvk::json::detail {

namespace {

#ifdef __linux__
// The free memory in blocks of 2 MiB or more, in 2 MiB units, as the
// kernel's buddy allocator reports it; 0 when it cannot be read.
size_t FreeHugeBlocks() {
  std::FILE* f = std::fopen("/proc/buddyinfo", "r");
  if (f == nullptr) return 0;
  size_t total = 0;
  char line[512];
  // "Node 0, zone   Normal   c0 c1 ... c10": free blocks by order (4 KiB << order).
  while (std::fgets(line, sizeof line, f) != nullptr) {
    const char* p = std::strstr(line, "zone");
    if (p == nullptr) continue;
    p += 4;
    while (*p == ' ') ++p;
    while (*p != '\0' && *p != ' ') ++p;  // the zone's name
    for (int order = 0;; ++order) {
      char* end = nullptr;
      const unsigned long long count = std::strtoull(p, &end, 10);
      if (end == p) break;
      if (order >= 9 && order < 9 + 40) total += static_cast<size_t>(count) << (order - 9);
      p = end;
    }
  }
  std::fclose(f);
  return total;
}

constexpr uintptr_t kHuge = uintptr_t{2} << 20;  // a huge page
#endif

// When the last large block this process asked for began: huge pages pay
// only for large blocks taken one after another (see huge_pages.h).
std::atomic<int64_t> last_large_block_ns{INT64_MIN / 2};

}  // namespace

bool LargeBlockInARow() {
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  const int64_t last = last_large_block_ns.exchange(now, std::memory_order_relaxed);
  return now - last < std::chrono::nanoseconds(kLargeBlocksInARow).count();
}

bool AdviseHugePages([[maybe_unused]] void* data, [[maybe_unused]] size_t bytes) {
#ifdef __linux__
  // Only where the kernel holds free 2 MiB blocks for twice the block, so
  // that no first touch waits for memory to be compacted.
  if (bytes < kLargeBlock) return false;
  const uintptr_t b = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t e = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (e <= b || FreeHugeBlocks() < 2 * ((e - b) / kHuge)) return false;
  return madvise(reinterpret_cast<void*>(b), e - b, MADV_HUGEPAGE) == 0;
#else
  return false;
#endif
}

}  // namespace nvk::json::detail
