#include "common/ratio_reporter.h"

#include <algorithm>
#include <cstdio>

namespace nvk::bench {

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& r : runs) {
    if (r.error_occurred) continue;
    if (r.run_type == Run::RT_Aggregate) {
      if (r.aggregate_name == "median") times_[r.run_name.str()] = r.GetAdjustedRealTime();
    } else if (r.repetitions <= 1) {
      times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    } else {
      repetitions_[r.run_name.str()].push_back(r.GetAdjustedRealTime());
    }
  }
  ConsoleReporter::ReportRuns(runs);
}

const double* RatioReporter::Find(const char* name, int n) const {
  char key[96];
  std::snprintf(key, sizeof key, "%s/%d", name, n);
  auto it = times_.find(key);
  return it == times_.end() ? nullptr : &it->second;
}

void RatioReporter::Ratio(const char* label, const char* a, const char* b, int n) const {
  const double* x = Find(a, n);
  const double* y = Find(b, n);
  if (x && y) std::printf("%s N=%-7d %.2f\n", label, n, *x / *y);
}

void RatioReporter::Spread(const char* label, const char* name, int n) const {
  char key[96];
  std::snprintf(key, sizeof key, "%s/%d", name, n);
  auto it = repetitions_.find(key);
  if (it == repetitions_.end() || it->second.size() < 2) return;
  const auto [least, most] = std::minmax_element(it->second.begin(), it->second.end());
  std::printf("%s N=%-7d %.2f (%zu runs)\n", label, n, *most / *least, it->second.size());
}

void RatioReporter::PerRecord(const char* name, int width, int small, int large) const {
  const double* a = Find(name, small);
  const double* b = Find(name, large);
  if (a && b)
    std::printf("per record, N=%d / N=%d, %-*s %.2f\n", large, small, width, name,
                (*b / large) / (*a / small));
}

}  // namespace nvk::bench
