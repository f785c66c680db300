#include <nvk/json/detail/page_fill.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace nvk::json::detail {

namespace {

#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
// What one thread faults in at a time: small enough that the threads stop
// soon once told to, large enough that the calls cost nothing beside it.
constexpr uintptr_t kStep = uintptr_t{4} << 20;
constexpr uintptr_t kPage = 4096;
// The writing of a large text is fastest beside four threads. More fault
// no faster (the kernel's own locks) and slow the writing down, up to
// twice as long with eight; two or three fall behind it.
constexpr unsigned kMostThreads = 4;
// A step of small pages takes some 2 ms. A step of huge pages that the
// host still backs takes some 0.2 ms, and now and then (a few steps in a
// hundred) 5-20 ms; one that the host must back anew takes 10 ms or more,
// every step. So the huge pages stay for as long as their steps, summed,
// have cost no more than small pages would, give or take a few slow steps:
// one slow step alone does not turn them off, a host that backs them anew
// does within a few steps.
constexpr int64_t kSmallStepMicros = 2000;
constexpr int64_t kHugeSlackMicros = 24000;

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

// Asks for huge pages over the 2 MiB-aligned part of [data, data + bytes),
// only where the kernel holds free 2 MiB blocks for twice the block, so
// that no first touch waits for memory to be compacted; true when it asked.
bool AdviseHugePages(void* data, size_t bytes) {
  const uintptr_t b = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t e = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (e <= b || FreeHugeBlocks() < 2 * ((e - b) / kHuge)) return false;
  return madvise(reinterpret_cast<void*>(b), e - b, MADV_HUGEPAGE) == 0;
}
#endif

// `at` + `ahead`, at most the largest address.
uintptr_t Past(uintptr_t at, size_t ahead) {
  return ahead > UINTPTR_MAX - at ? UINTPTR_MAX : at + ahead;
}

}  // namespace

std::unique_ptr<PageFill> PageFill::Start([[maybe_unused]] void* data,
                                          [[maybe_unused]] size_t bytes,
                                          [[maybe_unused]] size_t ahead) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  const unsigned cores = std::thread::hardware_concurrency();
  const unsigned count = std::min(kMostThreads, cores > 1 ? cores - 1 : 0);
  if (bytes < kLargeBlock || count == 0) return nullptr;
  std::unique_ptr<PageFill> fill(new PageFill(ahead));
  const uintptr_t at = reinterpret_cast<uintptr_t>(data);
  fill->begin_ = (at + kPage - 1) & ~(kPage - 1);
  fill->end_ = (at + bytes) & ~(kPage - 1);
  fill->next_.store(fill->begin_, std::memory_order_relaxed);
  fill->limit_.store(Past(fill->begin_, ahead), std::memory_order_relaxed);
  fill->huge_.store(AdviseHugePages(data, bytes), std::memory_order_relaxed);
  fill->threads_.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    try {
      fill->threads_.emplace_back([f = fill.get()] { f->Run(); });
    } catch (const std::system_error&) {
      break;  // no thread to spare: the ones started do it, or the writing
    }
  }
  if (!fill->threads_.empty()) return fill;
#endif
  return nullptr;
}

PageFill::~PageFill() {
  stop_.store(true, std::memory_order_relaxed);
  limit_.store(UINTPTR_MAX, std::memory_order_release);  // wakes the ones that wait
  limit_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void PageFill::Reached(const void* at) noexcept {
  if (ahead_ == kWhole) return;
  const uintptr_t limit = Past(reinterpret_cast<uintptr_t>(at), ahead_);
  if (limit <= limit_.load(std::memory_order_relaxed)) return;
  limit_.store(limit, std::memory_order_release);
  limit_.notify_all();
}

void PageFill::Run() noexcept {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  while (!stop_.load(std::memory_order_relaxed)) {
    const uintptr_t at = next_.fetch_add(kStep, std::memory_order_relaxed);
    if (at >= end_) return;
    // Not further ahead of the writing than the owner allows.
    for (uintptr_t limit = limit_.load(std::memory_order_acquire); at >= limit;
         limit = limit_.load(std::memory_order_acquire)) {
      if (stop_.load(std::memory_order_relaxed)) return;
      limit_.wait(limit, std::memory_order_acquire);
    }
    if (stop_.load(std::memory_order_relaxed)) return;
    const uintptr_t size = std::min(kStep, end_ - at);
    const bool huge = huge_.load(std::memory_order_relaxed);
    const auto start = std::chrono::steady_clock::now();
    // Faulting in a page that the writing reached first leaves it as it
    // is. A kernel that cannot (before 5.14) refuses the first step.
    if (madvise(reinterpret_cast<void*>(at), size, MADV_POPULATE_WRITE) != 0) return;
    if (!huge) continue;
    const int64_t took = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    const int64_t steps = huge_steps_.fetch_add(1, std::memory_order_relaxed) + 1;
    const int64_t spent = huge_micros_.fetch_add(took, std::memory_order_relaxed) + took;
    if (spent > steps * kSmallStepMicros + kHugeSlackMicros &&
        huge_.exchange(false, std::memory_order_relaxed)) {
      // The host backs the huge pages anew: small pages for the rest.
      const uintptr_t rest = std::min(next_.load(std::memory_order_relaxed), end_);
      madvise(reinterpret_cast<void*>(rest), end_ - rest, MADV_NOHUGEPAGE);
    }
  }
#endif
}

}  // namespace nvk::json::detail
