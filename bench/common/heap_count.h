// The program's heap, counted for the benchmarks' memory summaries: every
// block of malloc and its kin (operator new takes its memory from malloc),
// the libraries' own blocks included, live bytes and their peak. Linking
// nvk_bench_heap replaces the program's malloc, free, realloc, calloc and
// the aligned ones with counting ones over glibc's own.
//
// Blocks are counted only while a heap::Counting lives, so that the timed
// runs pay a load and a branch per allocation, not an atomic update. Only
// differences within one such stretch mean anything: a block allocated
// before it and freed within lowers the count, one allocated within and
// freed after never leaves it. The counters are atomic, since the library's
// threads allocate and free beside the caller.
#pragma once

#include <cstdint>

namespace nvk::bench::heap {

// Bytes in live counted blocks (malloc_usable_size of each), and the most
// since the last ResetPeak.
int64_t Live();
int64_t Peak();
// Makes the peak the live count.
void ResetPeak();

// Counts blocks while it lives; may nest.
class Counting {
 public:
  Counting();
  ~Counting();
  Counting(const Counting&) = delete;
  Counting& operator=(const Counting&) = delete;
};

// The peak of fn()'s heap beyond what was live before it. REQUIRES: a
// Counting lives.
template <typename Fn>
int64_t PeakOf(Fn fn) {
  const int64_t before = Live();
  ResetPeak();
  fn();
  return Peak() - before;
}

}  // namespace nvk::bench::heap
