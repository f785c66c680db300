// Master/detail datasets at two sizes: the walk (each master record, then
// every record of its detail), the reader's way of building them, and the
// memory of a million records of five 10-character strings, against a plain
// std::vector<std::vector<std::u16string>> holding the same values.
//
// The summary lines give the time per record at N = 1,000,000 over that at
// N = 10,000 (1.0 is perfectly linear) and the memory over the UTF-16 payload.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <nvk/db/client_dataset.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using nvk::db::TClientDataSet;
using nvk::db::TDataSource;
using nvk::db::TField;
using nvk::rtl::String;

constexpr int kDetailsPerMaster = 4;

std::map<std::string, std::map<int64_t, double>> g_ns_per_record;

TField* AddString(TClientDataSet& ds, const char16_t* name) {
  auto* f = new nvk::db::TStringField;
  f->SetFieldName(name);
  f->SetDataSet(&ds);
  return f;
}

// A master with N records (ID, NOME) and a detail with 4 per master record
// (ID_M, ITEM), built the reader's way: append the master record, set its
// fields, append and post its details, post the master record.
struct Pair {
  std::unique_ptr<TClientDataSet> master = std::make_unique<TClientDataSet>();
  std::unique_ptr<TDataSource> source = std::make_unique<TDataSource>();
  std::unique_ptr<TClientDataSet> detail = std::make_unique<TClientDataSet>();

  explicit Pair(int64_t n) {
    TField* id = AddString(*master, u"ID");
    TField* nome = AddString(*master, u"NOME");
    source->SetDataSet(master.get());
    detail->SetMasterSource(source.get());
    detail->SetIndexFieldNames(u"ID_M");
    detail->SetMasterFields(u"ID");
    AddString(*detail, u"ID_M");
    TField* item = AddString(*detail, u"ITEM");
    detail->CreateDataSet();
    master->CreateDataSet();
    for (int64_t i = 1; i <= n; ++i) {
      String key = nvk::rtl::IntToStr(i);
      master->Append();
      id->SetAsString(key);
      nome->SetAsString(u"Cliente " + key);
      for (int k = 0; k < kDetailsPerMaster; ++k) {
        detail->Append();
        item->SetAsString(u"Item " + nvk::rtl::IntToStr(k));
        detail->Post();
      }
      master->Post();
    }
  }
  ~Pair() {
    // Release in the reader's caller's way: datasets, then data sources.
    master.reset();
    detail.reset();
    source.reset();
  }
};

void Record(const benchmark::State& state, const char* name, int64_t records, double seconds) {
  double ns = seconds * 1e9 / static_cast<double>(records);
  g_ns_per_record[name][state.range(0)] = ns;
}

void BM_Walk(benchmark::State& state) {
  const int64_t n = state.range(0);
  Pair p(n);
  TField* nome = p.master->FieldByName(u"NOME");
  TField* item = p.detail->FieldByName(u"ITEM");
  int64_t visited = 0;
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    size_t chars = 0;
    for (p.master->First(); !p.master->Eof(); p.master->Next()) {
      chars += nome->AsString().size();
      for (p.detail->First(); !p.detail->Eof(); p.detail->Next()) {
        chars += item->AsString().size();
        ++visited;
      }
      ++visited;
    }
    benchmark::DoNotOptimize(chars);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (visited != static_cast<int64_t>(state.iterations()) * n * (kDetailsPerMaster + 1))
    state.SkipWithError("wrong number of records visited");
  state.SetItemsProcessed(visited);
  state.counters["ns/record"] = seconds * 1e9 / static_cast<double>(visited);
  Record(state, "walk", visited, seconds);
}
BENCHMARK(BM_Walk)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildReaderWay(benchmark::State& state) {
  const int64_t n = state.range(0);
  int64_t records = 0;
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    {
      Pair p(n);
      benchmark::DoNotOptimize(p.detail.get());
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    records += n * (kDetailsPerMaster + 1);
  }
  state.SetItemsProcessed(records);
  state.counters["ns/record"] = seconds * 1e9 / static_cast<double>(records);
  Record(state, "build", records, seconds);
}
BENCHMARK(BM_BuildReaderWay)
    ->Arg(10000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// --- memory: 1,000,000 records of 5 strings of 10 characters

constexpr int64_t kMemRecords = 1000000;
constexpr int kMemFields = 5;
constexpr double kPayload = static_cast<double>(kMemRecords) * kMemFields * 10 * 2;

size_t HeapInUse() { return mallinfo2().uordblks + mallinfo2().hblkhd; }

String Value10(int64_t record, int field) {
  String s = nvk::rtl::IntToStr(record * kMemFields + field);
  return String(10 - s.size(), u'x') + s;
}

std::map<std::string, double> g_memory;

void BM_MemoryDataSet(benchmark::State& state) {
  for (auto _ : state) {
    size_t before = HeapInUse();
    auto ds = std::make_unique<TClientDataSet>();
    std::vector<TField*> fields;
    for (const char16_t* n : {u"A", u"B", u"C", u"D", u"E"}) fields.push_back(AddString(*ds, n));
    ds->CreateDataSet();
    for (int64_t r = 0; r < kMemRecords; ++r) {
      ds->Append();
      for (int f = 0; f < kMemFields; ++f) fields[f]->SetAsString(Value10(r, f));
      ds->Post();
    }
    size_t used = HeapInUse() - before;
    state.counters["bytes/payload"] = static_cast<double>(used) / kPayload;
    g_memory["TClientDataSet"] = static_cast<double>(used) / kPayload;
  }
}
BENCHMARK(BM_MemoryDataSet)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemoryVectorOfVectors(benchmark::State& state) {
  for (auto _ : state) {
    size_t before = HeapInUse();
    std::vector<std::vector<std::u16string>> rows;
    for (int64_t r = 0; r < kMemRecords; ++r) {
      std::vector<std::u16string> row;
      row.reserve(kMemFields);
      for (int f = 0; f < kMemFields; ++f) row.push_back(Value10(r, f));
      rows.push_back(std::move(row));
    }
    size_t used = HeapInUse() - before;
    benchmark::DoNotOptimize(rows.data());
    state.counters["bytes/payload"] = static_cast<double>(used) / kPayload;
    g_memory["vector<vector<u16string>>"] = static_cast<double>(used) / kPayload;
  }
}
BENCHMARK(BM_MemoryVectorOfVectors)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [name, by_n] : g_ns_per_record) {
    auto small = by_n.find(10000), large = by_n.find(1000000);
    if (small == by_n.end() || large == by_n.end()) continue;
    std::printf(
        "%s: %.1f ns/record at N=10000, %.1f ns/record at N=1000000, ratio %.2f (goal <= 1.5)\n",
        name.c_str(), small->second, large->second, large->second / small->second);
  }
  for (const auto& [name, ratio] : g_memory)
    std::printf(
        "memory of 1000000 x 5 strings of 10 chars, %s: %.2f x the UTF-16 payload (%.0f MB)%s\n",
        name.c_str(), ratio, ratio * kPayload / 1e6,
        name == "TClientDataSet" ? " (goal <= 2.5)" : "");
  return 0;
}
