// The console reporter of the benchmark programs that print ratios: it keeps
// every run's time per iteration by name ("Parse/Ours/1000"), so that a
// program can print, after the run, the time of one benchmark over another's
// at each N, and how the time per record grows from the smallest N to the
// largest.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace nvk::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // A benchmark's time is that of its single run, or with repetitions the
  // median of them; the other aggregate rows (mean, stddev, cv) never count.
  void ReportRuns(const std::vector<Run>& runs) override;
  // The machine's description, once however many runs the program makes.
  bool ReportContext(const Context& context) override;

  // The time per iteration of <name>/<n>, or null when it did not run.
  const double* Find(const char* name, int n) const;
  // The time per iteration of a benchmark without arguments.
  const double* Find(const char* name) const;

  // "<label> <ratio>": a's time over b's, both without arguments.
  void Ratio(const char* label, const char* a, const char* b) const;

  // "<label> N=<n> <ratio>": a's time over b's at n, when both ran.
  void Ratio(const char* label, const char* a, const char* b, int n) const;

  // "<label> N=<n> <max/min>": the slowest repetition of <name>/<n> over the
  // fastest, when it ran repeated (--benchmark_repetitions).
  void Spread(const char* label, const char* name, int n) const;

  // "per record, N=<large> / N=<small>, <name> <ratio>": the time per record
  // at the large N over that at the small one (1 when the time is linear),
  // the name padded to <width>. `prefix`: the small N's time is that of
  // <prefix><name> (a run of the same benchmark at the small N beside the
  // large one's, so that both caught the same stretch of the machine).
  void PerRecord(const char* name, int width, int small = 1000, int large = 100000,
                 const char* prefix = "") const;

  // The same for the time of <name> less that of <base> at each N (a
  // writer less the walk that it shares with its peers), printed as
  // <label>.
  void PerRecordBeyond(const char* label, const char* name, const char* base, int width,
                       int small = 1000, int large = 100000, const char* prefix = "") const;

 private:
  std::map<std::string, double> times_;
  std::map<std::string, std::vector<double>> repetitions_;
  bool context_shown_ = false;
};

// Removes `flag` from the command line when it is there (before the
// benchmark library reads the rest); true when it was.
bool TakeFlag(int& argc, char** argv, const char* flag);

}  // namespace nvk::bench
