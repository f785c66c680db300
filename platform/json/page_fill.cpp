#include <nvk/json/detail/huge_pages.h>
#include <nvk/json/detail/page_fill.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace nvk::json::detail {

namespace {

// What one thread faults in at a time: small enough that the threads stop
// soon once told to, large enough that the calls cost nothing beside it.
constexpr uintptr_t kStep = uintptr_t{4} << 20;
constexpr uintptr_t kPage = 4096;
// More threads than this fault no faster (the kernel's own locks).
constexpr unsigned kMostThreads = 4;
// A step of huge pages that the host still backs takes some 0.2 ms, one
// that it must back anew 10 ms or more.
constexpr auto kDearHugeStep = std::chrono::milliseconds(2);

}  // namespace

PageFill::PageFill([[maybe_unused]] void* data, [[maybe_unused]] size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  if (bytes < kLargeBlock) return;
  const uintptr_t at = reinterpret_cast<uintptr_t>(data);
  begin_ = (at + kPage - 1) & ~(kPage - 1);
  end_ = (at + bytes) & ~(kPage - 1);
  next_.store(begin_, std::memory_order_relaxed);
  const unsigned cores = std::thread::hardware_concurrency();
  const unsigned count = std::min(kMostThreads, cores > 1 ? cores - 1 : 0);
  if (count == 0) return;
  huge_.store(AdviseHugePages(data, bytes), std::memory_order_relaxed);
  threads_.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    try {
      threads_.emplace_back([this] { Run(); });
    } catch (const std::system_error&) {
      break;  // no thread to spare: the ones started do it, or the writing
    }
  }
#endif
}

PageFill::~PageFill() {
  stop_.store(true, std::memory_order_relaxed);
  for (std::thread& t : threads_) t.join();
}

void PageFill::Run() noexcept {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  while (!stop_.load(std::memory_order_relaxed)) {
    const uintptr_t at = next_.fetch_add(kStep, std::memory_order_relaxed);
    if (at >= end_) return;
    const uintptr_t size = std::min(kStep, end_ - at);
    const bool huge = huge_.load(std::memory_order_relaxed);
    const auto start = std::chrono::steady_clock::now();
    // Faulting in a page that the writing reached first leaves it as it
    // is. A kernel that cannot (before 5.14) refuses the first step.
    if (madvise(reinterpret_cast<void*>(at), size, MADV_POPULATE_WRITE) != 0) return;
    if (huge && std::chrono::steady_clock::now() - start > kDearHugeStep &&
        huge_.exchange(false, std::memory_order_relaxed)) {
      // The host backs the huge pages anew: small pages for the rest.
      const uintptr_t rest = std::min(next_.load(std::memory_order_relaxed), end_);
      madvise(reinterpret_cast<void*>(rest), end_ - rest, MADV_NOHUGEPAGE);
    }
  }
#endif
}

}  // namespace nvk::json::detail
