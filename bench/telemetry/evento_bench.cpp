// Evento within a period (no collection) against the floor of the same work
// done with plain stdio: read the period file whole, then write it back.
// Evento does more for its safety: the process mutex, the count's file lock,
// the sweep for stale temporary files, and a write through a temporary file
// and a rename. Prints the ratio ours/floor (medians with
// --benchmark_repetitions); the goal is at most 2.0.

#include <benchmark/benchmark.h>
#if NVK_HTTP_TEST_SEAM
#include <nvk/http/detail/test_route.h>
#endif
#include <nvk/rtl/string.h>
#include <nvk/telemetry/nvkTelemetria.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/ratio_reporter.h"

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
  // The period file, not the telemetry's lock files beside it.
  for (const auto& e : fs::directory_iterator(dir.path))
    if (e.path().extension() == ".ini") file = e.path().string();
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

}  // namespace

int main(int argc, char** argv) {
#if NVK_HTTP_TEST_SEAM
  // Should a period end during the run, its collection goes to a port on
  // this machine where nothing listens, never to the network. (A build
  // without the seam posts to the build's host, which by default never
  // resolves.)
  nvk::http::detail::SetTestRoute({NVK_TELEMETRY_HOST, 80, 9});
#endif
  benchmark::Initialize(&argc, argv);
  nvk::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  delete nvkTelemetria::GetTelemetria();
  reporter.Ratio("ratio Evento/stdio floor (goal <= 2.0):", "BM_Evento", "BM_StdioFloor");
  benchmark::Shutdown();
  return 0;
}
