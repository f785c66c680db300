/*
 * Defines malloc, free and their kin over glibc's __libc_ entries, which do the real work. A new
 * block passes through Counted on its way to the caller, and a block given back passes through
 * Uncount first. Both leave the counters alone while g_counting is zero.
 */
#include "common/heap_count.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

// glibc's own entries, under glibc's names.
// NOLINTBEGIN(readability-identifier-naming)
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
}
// NOLINTEND(readability-identifier-naming)

namespace nvk::bench::heap {

namespace {

// A number rather than a flag, so that the end of an inner Counting does not stop the outer one.
std::atomic<int> g_counting{0};
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

bool On() { return g_counting.load(std::memory_order_relaxed) > 0; }

void* Counted(void* p) {
  if (p != nullptr && On()) {
    const auto size = static_cast<int64_t>(malloc_usable_size(p));
    const int64_t live = g_live.fetch_add(size, std::memory_order_relaxed) + size;
    int64_t peak = g_peak.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop also ends once another thread has stored a
    // higher one.
    while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
  }
  return p;
}

void Uncount(void* p) {
  // The size is read from the block itself, so this must run before the block is released.
  if (p != nullptr && On())
    g_live.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
}

}  // namespace

int64_t Live() { return g_live.load(std::memory_order_relaxed); }
int64_t Peak() { return g_peak.load(std::memory_order_relaxed); }
void ResetPeak() { g_peak.store(Live(), std::memory_order_relaxed); }

Counting::Counting() { g_counting.fetch_add(1); }
Counting::~Counting() { g_counting.fetch_sub(1); }

}  // namespace nvk::bench::heap

using nvk::bench::heap::Counted;
using nvk::bench::heap::Uncount;

extern "C" {
void* malloc(size_t size) { return Counted(__libc_malloc(size)); }
void* calloc(size_t count, size_t size) { return Counted(__libc_calloc(count, size)); }
void* realloc(void* p, size_t size) {
  Uncount(p);
  void* q = __libc_realloc(p, size);
  // With size 0 a null result means that glibc freed p, so only a failed request counts the block
  // again.
  if (q == nullptr && size != 0) Counted(p);  // the old block stays
  return Counted(q);
}
void free(void* p) {
  Uncount(p);
  __libc_free(p);
}
void* memalign(size_t alignment, size_t size) { return Counted(__libc_memalign(alignment, size)); }
void* aligned_alloc(size_t alignment, size_t size) {
  return Counted(__libc_memalign(alignment, size));
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  void* p = Counted(__libc_memalign(alignment, size));
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
}
