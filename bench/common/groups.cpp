/*
 * Turns groups of benchmark names into runs of the benchmark library, one run per group. Run
 * applies the library's own filter to the names first, then joins a group's survivors into one
 * anchored pattern, so that they are all selected by a single call.
 */
#include "common/groups.h"

#include <cstring>
#include <regex>

namespace nvk::bench {

namespace {

constexpr char kInterleave[] = "--benchmark_enable_random_interleaving";

// `name` as a regular expression that matches it literally.
std::string Literal(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (std::strchr(".[]()*+?{}|^$\\", c) != nullptr) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

void Groups::InterleaveByDefault(int& argc, char**& argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], kInterleave, sizeof kInterleave - 1) == 0) return;
  // Static, because argv points into both after the return.
  static std::vector<char*> args;
  static std::string flag = std::string(kInterleave) + "=true";
  args.assign(argv, argv + argc);
  args.push_back(flag.data());
  args.push_back(nullptr);
  argc += 1;
  argv = args.data();
}

size_t Groups::Run(benchmark::BenchmarkReporter& reporter) const {
  std::string filter = benchmark::GetBenchmarkFilter();
  const bool negative = !filter.empty() && filter[0] == '-';
  if (negative) filter.erase(0, 1);
  const bool all = filter.empty() || filter == "." || filter == "all";
  const std::regex selected(all ? std::string(".") : filter, std::regex::extended);
  size_t ran = 0;
  for (const std::vector<std::string>& group : groups_) {
    std::string pattern;
    for (const std::string& name : group) {
      // With the filter "-Ours", "Parse/Ours/1000/" matches, true equals negative, and the name is
      // skipped.
      if (!all && std::regex_search(name + "/", selected) == negative) continue;
      pattern.append(pattern.empty() ? "^(" : "|").append(Literal(name));
    }
    if (pattern.empty()) continue;
    // The tail ends a name at a boundary: "Parse/Ours/10" selects "Parse/Ours/10/repeats:5" but
    // not "Parse/Ours/1000".
    ran += benchmark::RunSpecifiedBenchmarks(&reporter, pattern.append(")(/|$)"));
  }
  return ran;
}

}  // namespace nvk::bench
