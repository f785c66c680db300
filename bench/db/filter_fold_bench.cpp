// Filters over 100,000 records of Portuguese names, side by side: the plain
// comparison, the original's way of ignoring letter case (UPPER on the
// field), and FoldAccents (accents and letter case folded). The summary
// gives each folded filter's time over the plain one's, and the time per
// record at N = 100,000 over that at N = 1,000.

#include <benchmark/benchmark.h>
#include <nvk/db/client_dataset.h>

#include <memory>
#include <string>

#include "common/ratio_reporter.h"

namespace {

using nvk::db::TClientDataSet;
using nvk::db::TFilterOption;

// "Maria Conceição" and "Conceição Gonçalves" are the names that the filters below look for, each
// one entry in eight.
const char16_t* const kNames[] = {u"José da Silva", u"Maria Conceição",    u"João Ação",
                                  u"ANA PAULA",     u"Sebastião",          u"Lúcia Araújo",
                                  u"Pedro Álvares", u"Conceição Gonçalves"};

std::unique_ptr<TClientDataSet> Names(int64_t n) {
  auto ds = std::make_unique<TClientDataSet>();
  auto* f = new nvk::db::TStringField;
  f->SetFieldName(u"NOME");
  f->SetSize(40);
  f->SetDataSet(ds.get());
  ds->CreateDataSet();
  // Cycles through the names, so a filter that passes one of them keeps 125 of 1,000 records or
  // 12,500 of 100,000.
  for (int64_t i = 0; i < n; ++i) ds->AppendRecord({nvk::rtl::String(kNames[i % 8])});
  return ds;
}

// The dataset is built and the folding option set before the loop, which leaves only the filtering
// in the measured time.
void Run(benchmark::State& state, const char16_t* filter, bool fold) {
  std::unique_ptr<TClientDataSet> ds = Names(state.range(0));
  if (fold) ds->SetFilterOptions({TFilterOption::FoldAccents});
  int passed = 0;
  for (auto _ : state) {
    ds->SetFilter(filter);
    ds->SetFiltered(true);
    passed = ds->RecordCount();
    // Turned off again so that each iteration starts unfiltered and switches the filter on anew.
    ds->SetFiltered(false);
  }
  benchmark::DoNotOptimize(passed);
  // Counts the records in the dataset, not those that passed, so the rate is comparable between
  // filters.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The three equality filters spell the same name differently: as stored, in capitals with its
// accents, and in capitals without them.
void BM_EqualsPlain(benchmark::State& s) { Run(s, u"NOME = 'Maria Conceição'", false); }
void BM_EqualsUpper(benchmark::State& s) { Run(s, u"UPPER(NOME) = 'MARIA CONCEIÇÃO'", false); }
void BM_EqualsFolded(benchmark::State& s) { Run(s, u"NOME = 'MARIA CONCEICAO'", true); }
// The pattern is open only at its end, so "Conceição Gonçalves" fits and "Maria Conceição" does
// not.
void BM_LikePlain(benchmark::State& s) { Run(s, u"NOME LIKE 'Conceição%'", false); }
void BM_LikeFolded(benchmark::State& s) { Run(s, u"NOME LIKE 'conceicao%'", true); }

// The library appends "/real_time" to these names, but the reporter's keys leave it out, so
// "BM_EqualsPlain/1000" finds its time. The shared unit keeps the ratios below free of scaling.
#define NVK_FILTER_BENCH(f) \
  BENCHMARK(f)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime()
NVK_FILTER_BENCH(BM_EqualsPlain);
NVK_FILTER_BENCH(BM_EqualsUpper);
NVK_FILTER_BENCH(BM_EqualsFolded);
NVK_FILTER_BENCH(BM_LikePlain);
NVK_FILTER_BENCH(BM_LikeFolded);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  nvk::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Needs both benchmarks at 100,000 records; a --benchmark_filter that drops either one also
  // drops this line.
  reporter.Ratio("= folded / plain", "BM_EqualsFolded", "BM_EqualsPlain", 100000);
  reporter.Ratio("= UPPER() / plain", "BM_EqualsUpper", "BM_EqualsPlain", 100000);
  reporter.Ratio("= folded / UPPER()", "BM_EqualsFolded", "BM_EqualsUpper", 100000);
  reporter.Ratio("LIKE folded / plain", "BM_LikeFolded", "BM_LikePlain", 100000);
  for (const char* name : {"BM_EqualsPlain", "BM_EqualsFolded", "BM_LikeFolded"})
    reporter.PerRecord(name, 16, 1000, 100000);
  return 0;
}
