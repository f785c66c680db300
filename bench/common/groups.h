// Runs a program's benchmarks one group at a time: the peers that a ratio
// compares on one workload (a size and a data shape). Within a group the
// repetitions of every peer are shuffled among each other (the benchmark
// library's random interleaving, on unless the command line says
// otherwise), so that the peers sample the same stretch of the machine's
// speed. On a virtual machine that speed moves by half or more within
// seconds (memory shared with other guests), and peers run one after the
// other would each catch a different stretch of it: their ratio would move
// with the order they ran in. The group runs keep one workload built at a
// time, as running them in a row did.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace nvk::bench {

class Groups {
 public:
  // Starts a new group.
  void Begin() { groups_.emplace_back(); }
  // Adds the benchmark of this full name (as registered, with its
  // arguments, e.g. "Parse/Ours/1000/42/40") to the current group.
  void Add(std::string name) { groups_.back().push_back(std::move(name)); }

  // Adds --benchmark_enable_random_interleaving=true to the command line
  // unless it names that flag already; call before benchmark::Initialize.
  static void InterleaveByDefault(int& argc, char**& argv);

  // Runs every group in turn, each benchmark of it that --benchmark_filter
  // selects: a regular expression matched anywhere in the name given to
  // Add with a '/' after it ("Parse/Ours/1000/42/40/"), or with a leading
  // '-' the names it does not match. Gives how many ran.
  size_t Run(benchmark::BenchmarkReporter& reporter) const;

 private:
  std::vector<std::vector<std::string>> groups_;
};

}  // namespace nvk::bench
