// Evento within a period (no collection) against the floor of the same work
// done with plain stdio: read the period file whole, then write it back.
// Prints the ratio ours/floor; the goal is at most 2.0.

#include <benchmark/benchmark.h>
#include <nvk/http/detail/test_route.h>
#include <nvk/rtl/string.h>
#include <nvk/telemetry/nvkTelemetria.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;

// A telemetry directory whose current period file holds ten actions, as a
// component's week of use would leave it.
struct Directory {
  Directory() {
    std::string tmpl = (fs::temp_directory_path() / "nvk-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path = tmpl + "/";
    for (int i = 0; i < 10; ++i) Evento(u"Acao" + nvk::rtl::IntToStr(i));
  }
  ~Directory() { fs::remove_all(path); }
  void Evento(std::u16string_view acao) const {
    nvkTelemetria::GetTelemetria()->Evento(nvk::rtl::FromUtf8(path), u"11111111111111",
                                           u"22222222222222", u"Doc", u"A1", acao, u"1.0");
  }
  std::string path;
};

void BM_Evento(benchmark::State& state) {
  Directory dir;
  try {
    for (auto _ : state) dir.Evento(u"Acao5");
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());  // a period that ended during the run
  }
}
BENCHMARK(BM_Evento);

void BM_StdioFloor(benchmark::State& state) {
  Directory dir;
  std::string file;
  for (const auto& e : fs::directory_iterator(dir.path)) file = e.path().string();
  char buf[4096];
  for (auto _ : state) {
    std::FILE* in = std::fopen(file.c_str(), "rb");
    size_t n = std::fread(buf, 1, sizeof buf, in);
    std::fclose(in);
    std::FILE* out = std::fopen(file.c_str(), "wb");
    std::fwrite(buf, 1, n, out);
    std::fclose(out);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_StdioFloor);

// Keeps each benchmark's time per iteration for the summary line.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (!r.error_occurred) times[r.run_name.function_name] = r.GetAdjustedRealTime();
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  // Should a period end during the run, its collection goes to a port on
  // this machine where nothing listens, never to the network.
  nvk::http::detail::SetTestRoute({NVK_TELEMETRY_HOST, 80, 9});
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  delete nvkTelemetria::GetTelemetria();
  if (reporter.times.count("BM_Evento") && reporter.times.count("BM_StdioFloor")) {
    double ratio = reporter.times["BM_Evento"] / reporter.times["BM_StdioFloor"];
    std::printf("ratio Evento/stdio floor = %.2f (goal <= 2.0)\n", ratio);
  }
  benchmark::Shutdown();
  return 0;
}
