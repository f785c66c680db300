// Master/detail datasets as the document reader and writer use them, at
// 1k, 10k and 100k master records of 4 detail records each, in three record
// shapes: "short" (two fields a side, values up to 8 characters) and
// "pedido" (6 master and 5 detail fields, values 1 to 40 characters, seeded),
// and "scattered": "short" with the master records in no key order, so that
// every detail range is searched for away from the one before.
//
//   Append: the reader's way of building them: append the master record, set
//           its fields, append, fill and post its details (linked by
//           IndexFieldNames/MasterFields), post the master record.
//   Walk:   the writer's way of reading them: each master record, every field
//           as a view, then the detail range of that record the same way.
//   Free:   destroying the built datasets.
//
// The summary lines give the time per record at the largest N over that at
// the smallest (1.0 is perfectly linear), and the memory of a million records
// of five 10-character strings over their UTF-16 payload, against a plain
// std::vector<std::vector<std::u16string>> holding the same values.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <nvk/db/client_dataset.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/pedido.h"

namespace {

using nvk::db::TClientDataSet;
using nvk::db::TDataSource;
using nvk::db::TField;
using nvk::rtl::String;

constexpr int kDetailsPerMaster = 4;
constexpr size_t kPoolSize = 1024;

struct Shape {
  const char* name;
  std::vector<const char16_t*> master_fields;  // the first is the key
  std::vector<const char16_t*> detail_fields;  // the first is the link
  int max_length;
  bool padded_keys;  // keys in text order ("000010" after "000009") or not ("10" before "9")
  bool scattered;    // master records in no key order: each detail range lies away from the last
};

const Shape kShapeList[] = {
    {"short", {u"ID", u"NOME"}, {u"ID_M", u"ITEM"}, 8, true, false},
    {"pedido",
     {u"Numero", u"Cliente", u"Emissao", u"Vendedor", u"Observacao", u"Situacao"},
     {u"Numero", u"Produto", u"Descricao", u"Quantidade", u"Preco"},
     40,
     false,
     false},
    {"scattered", {u"ID", u"NOME"}, {u"ID_M", u"ITEM"}, 8, true, true},
};

// Values drawn once per field from the seeded stream; record r's value of a
// field is one of them, so that building measures the datasets, not the
// drawing.
struct Pool {
  std::vector<std::vector<String>> master, detail;
  Pool(const Shape& shape, uint64_t seed) {
    auto fill = [&](size_t fields) {
      std::vector<std::vector<String>> out(fields);
      for (auto& values : out)
        for (size_t i = 0; i < kPoolSize; ++i)
          values.emplace_back(nvk::bench::RandomValue(seed, shape.max_length));
      return out;
    };
    master = fill(shape.master_fields.size());
    detail = fill(shape.detail_fields.size());
  }
  static const String& Pick(const std::vector<String>& values, int64_t record) {
    return values[static_cast<size_t>(record * 7919 + 13) % kPoolSize];
  }
};

// The key of master record i of n, 1 to n; scattered, a permutation of them
// (40503 is prime to every power of ten).
String Key(const Shape& shape, int64_t i, int64_t n) {
  if (shape.scattered) i = (i - 1) * 40503 % n + 1;
  String s = nvk::rtl::IntToStr(i);
  return shape.padded_keys ? String(8 - s.size(), u'0') + s : s;
}

TField* AddString(TClientDataSet& ds, const char16_t* name) {
  auto* f = new nvk::db::TStringField;
  f->SetFieldName(name);
  f->SetDataSet(&ds);
  return f;
}

// A master of n records and its detail of 4 per master record, built the
// reader's way.
struct Pair {
  std::unique_ptr<TClientDataSet> master = std::make_unique<TClientDataSet>();
  std::unique_ptr<TDataSource> source = std::make_unique<TDataSource>();
  std::unique_ptr<TClientDataSet> detail = std::make_unique<TClientDataSet>();
  std::vector<TField*> master_fields, detail_fields;

  Pair(const Shape& shape, const Pool& pool, int64_t n) {
    for (const char16_t* name : shape.master_fields)
      master_fields.push_back(AddString(*master, name));
    source->SetDataSet(master.get());
    detail->SetMasterSource(source.get());
    detail->SetIndexFieldNames(shape.detail_fields[0]);
    detail->SetMasterFields(shape.master_fields[0]);
    for (const char16_t* name : shape.detail_fields)
      detail_fields.push_back(AddString(*detail, name));
    detail->CreateDataSet();
    master->CreateDataSet();
    int64_t detail_record = 0;
    for (int64_t i = 1; i <= n; ++i) {
      master->Append();
      master_fields[0]->SetAsString(Key(shape, i, n));
      for (size_t f = 1; f < master_fields.size(); ++f)
        master_fields[f]->SetAsString(String(Pool::Pick(pool.master[f], i)));
      for (int k = 0; k < kDetailsPerMaster; ++k, ++detail_record) {
        detail->Append();
        for (size_t f = 1; f < detail_fields.size(); ++f)
          detail_fields[f]->SetAsString(String(Pool::Pick(pool.detail[f], detail_record)));
        detail->Post();
      }
      master->Post();
    }
  }
  ~Pair() {
    // Released in the reader's caller's way: datasets, then data sources.
    master.reset();
    detail.reset();
    source.reset();
  }
};

std::map<std::string, std::map<int64_t, double>> g_ns_per_record;

void Record(const std::string& name, int64_t n, int64_t records, double seconds) {
  g_ns_per_record[name][n] = seconds * 1e9 / static_cast<double>(records);
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const Shape& ShapeOf(const benchmark::State& state) {
  return kShapeList[static_cast<size_t>(state.range(1))];
}

void BM_Append(benchmark::State& state) {
  const int64_t n = state.range(0);
  const Shape& shape = ShapeOf(state);
  const Pool pool(shape, nvk::bench::kSeed);
  int64_t records = 0;
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto p = std::make_unique<Pair>(shape, pool, n);
    const double took = Since(start);
    state.SetIterationTime(took);
    seconds += took;
    records += n * (kDetailsPerMaster + 1);
    state.PauseTiming();
    p.reset();
    state.ResumeTiming();
  }
  state.counters["ns/record"] = seconds * 1e9 / static_cast<double>(records);
  Record(std::string("append/") + shape.name, n, records, seconds);
}

void BM_Walk(benchmark::State& state) {
  const int64_t n = state.range(0);
  const Shape& shape = ShapeOf(state);
  const Pool pool(shape, nvk::bench::kSeed);
  Pair p(shape, pool, n);
  String scratch;
  int64_t visited = 0;
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    size_t chars = 0;
    for (p.master->First(); !p.master->Eof(); p.master->Next()) {
      for (TField* f : p.master_fields) chars += f->AsStringView(scratch).size();
      for (p.detail->First(); !p.detail->Eof(); p.detail->Next()) {
        for (TField* f : p.detail_fields) chars += f->AsStringView(scratch).size();
        ++visited;
      }
      ++visited;
    }
    benchmark::DoNotOptimize(chars);
    const double took = Since(start);
    state.SetIterationTime(took);
    seconds += took;
  }
  if (visited != static_cast<int64_t>(state.iterations()) * n * (kDetailsPerMaster + 1))
    state.SkipWithError("wrong number of records visited");
  state.counters["ns/record"] = seconds * 1e9 / static_cast<double>(visited);
  Record(std::string("walk/") + shape.name, n, visited, seconds);
}

void BM_Free(benchmark::State& state) {
  const int64_t n = state.range(0);
  const Shape& shape = ShapeOf(state);
  const Pool pool(shape, nvk::bench::kSeed);
  int64_t records = 0;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto p = std::make_unique<Pair>(shape, pool, n);
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    p.reset();
    const double took = Since(start);
    state.SetIterationTime(took);
    seconds += took;
    records += n * (kDetailsPerMaster + 1);
  }
  state.counters["ns/record"] = seconds * 1e9 / static_cast<double>(records);
  Record(std::string("free/") + shape.name, n, records, seconds);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t shape = 0; shape < static_cast<int64_t>(std::size(kShapeList)); ++shape)
    for (int64_t n : {1000, 10000, 100000}) b->Args({n, shape});
  b->ArgNames({"masters", "shape"})->Unit(benchmark::kMillisecond)->UseManualTime();
}
BENCHMARK(BM_Append)->Apply(Sizes);
BENCHMARK(BM_Walk)->Apply(Sizes);
// Building is not timed here, so the run count is fixed rather than grown
// until the timed part fills the minimum time.
BENCHMARK(BM_Free)->Apply(Sizes)->Iterations(10);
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
    if (by_n.size() < 2) continue;
    const auto& [small_n, small] = *by_n.begin();
    const auto& [large_n, large] = *by_n.rbegin();
    std::printf("%s: %.1f ns/record at %lld masters, %.1f at %lld, ratio %.2f%s\n", name.c_str(),
                small, static_cast<long long>(small_n), large, static_cast<long long>(large_n),
                large / small, name.rfind("walk/", 0) == 0 ? " (goal <= 1.3)" : "");
  }
  for (const auto& [name, ratio] : g_memory)
    std::printf(
        "memory of 1000000 x 5 strings of 10 chars, %s: %.2f x the UTF-16 payload (%.0f MB)%s\n",
        name.c_str(), ratio, ratio * kPayload / 1e6,
        name == "TClientDataSet" ? " (goal <= 2.5)" : "");
  return 0;
}
