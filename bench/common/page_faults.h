// Page faults beside a benchmark's time: at large sizes the first touches of
// fresh memory are a large part of a call, and how many a call takes (small
// pages, huge pages, memory the heap hands back) explains most of the
// swing between runs of the same code.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>

namespace nvk::bench {

// Page faults of this process so far.
inline int64_t PageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

// Faults from its making to Report, as the counter "faults", per iteration.
struct FaultCount {
  int64_t start = PageFaults();
  void Report(benchmark::State& state) const {
    state.counters["faults"] = benchmark::Counter(static_cast<double>(PageFaults() - start),
                                                  benchmark::Counter::kAvgIterations);
  }
};

}  // namespace nvk::bench
