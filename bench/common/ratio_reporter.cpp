/*
 * Stores times while the benchmark library reports its runs and prints ratios of them afterwards.
 * ReportRuns files each time under its Key before passing the runs on to the console reporter, so
 * the printing methods are of use only once the runs are over. They look times up by the same
 * names, and leave their line out when a time is missing.
 */
#include "common/ratio_reporter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace nvk::bench {

namespace {

// A run's key, "<function>" or "<function>/<args>": neither the aggregate's
// suffix nor the "repeats:", "threads:" or time parts, so a run and the
// median of its repetitions are found under the same name.
std::string Key(const benchmark::BenchmarkReporter::Run& r) {
  std::string key = r.run_name.function_name;
  if (!r.run_name.args.empty()) key += "/" + r.run_name.args;
  return key;
}

}  // namespace

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& r : runs) {
    if (r.error_occurred) continue;
    if (r.run_type == Run::RT_Aggregate) {
      // Only the median is a time; "cv" is a ratio of two times.
      if (r.aggregate_name == "median" && r.aggregate_unit == benchmark::kTime)
        times_[Key(r)] = r.GetAdjustedRealTime();
    } else if (r.repetitions <= 1) {
      // The adjusted time is in the benchmark's own unit, so two benchmarks compared by a ratio
      // must share one.
      times_[Key(r)] = r.GetAdjustedRealTime();
    } else {
      // Kept for Spread alone; the time of a repeated benchmark comes from its median row above.
      repetitions_[Key(r)].push_back(r.GetAdjustedRealTime());
    }
  }
  ConsoleReporter::ReportRuns(runs);
}

bool RatioReporter::ReportContext(const Context& context) {
  // True tells the library to go on with the runs, so a repeated call must still return it.
  if (context_shown_) return true;
  context_shown_ = true;
  return ConsoleReporter::ReportContext(context);
}

const double* RatioReporter::Find(const char* name) const {
  auto it = times_.find(name);
  // The pointer stays valid when later runs add entries, since a std::map does not move its
  // elements.
  return it == times_.end() ? nullptr : &it->second;
}

void RatioReporter::Ratio(const char* label, const char* a, const char* b) const {
  const double* x = Find(a);
  const double* y = Find(b);
  if (x && y) std::printf("%s %.2f\n", label, *x / *y);
}

const double* RatioReporter::Find(const char* name, int n) const {
  char key[96];
  // Name, slash and number must fit in 95 characters, as snprintf cuts off the rest.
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

void RatioReporter::PerRecord(const char* name, int width, int small, int large,
                              const char* prefix) const {
  const double* a = Find((prefix + std::string(name)).c_str(), small);
  const double* b = Find(name, large);
  // Times of 2 at N=1000 and 300 at N=100000 give 0.003 / 0.002, printed as 1.50.
  if (a && b)
    std::printf("per record, N=%d / N=%d, %-*s %.2f\n", large, small, width, name,
                (*b / large) / (*a / small));
}

void RatioReporter::PerRecordBeyond(const char* label, const char* name, const char* base,
                                    int width, int small, int large, const char* prefix) const {
  const double* a = Find((prefix + std::string(name)).c_str(), small);
  const double* b = Find(name, large);
  const double* a0 = Find((prefix + std::string(base)).c_str(), small);
  const double* b0 = Find(base, large);
  // The base is taken off before dividing by N: 500 less 200 at 100000 and 4 less 2 at 1000 give
  // 0.003 / 0.002, or 1.50.
  if (a && b && a0 && b0)
    std::printf("per record, N=%d / N=%d, %-*s %.2f\n", large, small, width, label,
                ((*b - *b0) / large) / ((*a - *a0) / small));
}

// Starts after the program's name and removes the first match only, moving the later arguments
// down by one.
bool TakeFlag(int& argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], flag) == 0) {
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      return true;
    }
  }
  return false;
}

}  // namespace nvk::bench
