// Plain nested JSON of a master "Pedido" (N records) with its detail "Itens"
// (4 per record): RenderJson against an nlohmann/json build and dump of the
// same records, and beside the document nvkSerializer2 writes of the same
// datasets; ReadPlainJson (parse, datasets built and linked) against the
// nlohmann/json parse alone of the same text. The summary gives the ratios at
// each N and the time per record from N = 1,000 to N = 100,000.

#include <benchmark/benchmark.h>
#include <nvk/db/client_dataset.h>
#include <nvk/serialization/nvkSerializer2.h>
#include <nvk/tools/plain_json.h>

#include <map>
#include <memory>
#include <string>

#include "common/pedido.h"
#include "common/ratio_reporter.h"

#ifdef NVK_HAVE_NLOHMANN
#include <nlohmann/json.hpp>
#endif

namespace {

// N is deduced from the shape table, so one template serves both record layouts. It must run
// before CreateDataSet, which opens the dataset with the fields attached here.
template <size_t N>
void AddFields(nvk::db::TDataSet& ds, const nvk::bench::FieldShape (&fields)[N]) {
  for (const nvk::bench::FieldShape& shape : fields) {
    auto* f = new nvk::db::TStringField();
    f->SetFieldName(shape.name);
    f->SetSize(shape.size);
    f->SetDataSet(&ds);
  }
}

// One data size with everything the benchmarks read, built once outside the timed loops. The list
// is created non-owning because the data sources in it are members and must not be deleted through
// it.
struct Workload {
  nvk::db::TClientDataSet pedido, itens;
  nvk::db::TDataSource pedido_source, itens_source;
  nvk::rtl::TObjectList list{false};
  std::string plain;             // RenderJson's text
  nvk::rtl::String plain_utf16;  // the same, as ReadPlainJson takes it

  explicit Workload(size_t n) {
    pedido.SetName(u"Pedido");
    AddFields(pedido, nvk::bench::kPedidoFields);
    pedido.CreateDataSet();
    pedido_source.SetDataSet(&pedido);
    itens.SetName(u"Itens");
    AddFields(itens, nvk::bench::kItensFields);
    itens.SetMasterSource(&pedido_source);
    // Index and master fields name the same key, so Itens shows just the rows of the current
    // Pedido record.
    itens.SetIndexFieldNames(u"Numero");
    itens.SetMasterFields(u"Numero");
    itens.CreateDataSet();
    itens_source.SetDataSet(&itens);
    uint64_t seed = nvk::bench::kSeed;
    for (size_t r = 0; r < n; ++r) {
      pedido.Append();
      // The key runs from 1 to n, so no two master records share one.
      pedido.Fields()->Fields(0)->SetAsString(nvk::rtl::IntToStr(static_cast<int64_t>(r + 1)));
      for (int f = 1; f < pedido.FieldCount(); ++f)
        pedido.Fields()->Fields(f)->SetAsString(nvk::bench::RandomValue(seed));
      pedido.Post();
      // The master is posted first and stays the current record while its details are appended.
      for (int d = 0; d < nvk::bench::kItensPerPedido; ++d) {
        itens.Append();
        // Starts at 1 because field 0 is the linked key, which this loop does not write.
        for (int f = 1; f < itens.FieldCount(); ++f)
          itens.Fields()->Fields(f)->SetAsString(nvk::bench::RandomValue(seed));
        itens.Post();
      }
    }
    list.Add(&pedido_source);
    list.Add(&itens_source);
    // Only the master is passed; its details are reached through the master link and nested in its
    // records.
    plain = nvk::tool::RenderJson({&pedido}, {});
    plain_utf16 = nvk::rtl::FromUtf8(plain);
  }
};

// Builds a workload on the first request for n and returns the same object afterwards, so
// benchmarks of one size share their data and cursors. If construction throws, the slot stays null
// and the next call tries again.
Workload& GetWorkload(int64_t n) {
  static std::map<int64_t, std::unique_ptr<Workload>> cache;
  auto& slot = cache[n];
  if (!slot) slot = std::make_unique<Workload>(static_cast<size_t>(n));
  return *slot;
}

// Counts master records only: 10 iterations at N = 1,000 report 10,000 items, although 40,000
// detail rows were handled too.
void Finish(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void WriteOurs(benchmark::State& state) {
  Workload& w = GetWorkload(state.range(0));
  for (auto _ : state) {
    std::string text = nvk::tool::RenderJson({&w.pedido}, {});
    benchmark::DoNotOptimize(text.data());
  }
  Finish(state);
}

void WriteDocument(benchmark::State& state) {
  Workload& w = GetWorkload(state.range(0));
  for (auto _ : state) {
    // The conversion to UTF-8 is timed as well, so both writers end with the same kind of byte
    // string.
    std::string text = nvk::rtl::ToUtf8(nvkSerializer2::SerializeTDataSourceList(&w.list));
    benchmark::DoNotOptimize(text.data());
  }
  Finish(state);
}

// The input is already UTF-16, so that conversion is not timed, but releasing each iteration's
// result is.
void ReadOurs(benchmark::State& state) {
  Workload& w = GetWorkload(state.range(0));
  const std::vector<nvk::tool::PlainLink> links = {{"Itens", "Pedido", "Numero", "Numero"}};
  for (auto _ : state) {
    nvk::serialization::DataSourceListPtr list =
        nvk::tool::ReadPlainJson("bench", w.plain_utf16, links);
    benchmark::DoNotOptimize(list.get());
  }
  Finish(state);
}

#ifdef NVK_HAVE_NLOHMANN
using Json = nlohmann::ordered_json;

// Builds the array for one dataset and calls itself for each detail, ending at datasets that have
// none. It moves the cursors: each step of the master changes which rows a detail shows, so the
// nested call starts again with First. The dataset is left at Eof.
Json Records(nvk::db::TDataSet& data) {
  Json records = Json::array();
  nvk::rtl::TList details;
  data.GetDetailDataSets(&details);
  for (data.First(); !data.Eof(); data.Next()) {
    Json record = Json::object();
    // ordered_json keeps insertion order, so fields 0, 1, 2 come out as 2, 1, 0, followed by the
    // details.
    for (int f = data.FieldCount() - 1; f >= 0; --f) {
      nvk::db::TField* field = data.Fields()->Fields(f);
      record[nvk::rtl::ToUtf8(field->FieldName())] = nvk::rtl::ToUtf8(field->AsString());
    }
    for (nvk::rtl::TObject* d : details) {
      auto* detail = static_cast<nvk::db::TDataSet*>(d);
      record[nvk::rtl::ToUtf8(detail->Name())] = Records(*detail);
    }
    records.push_back(std::move(record));
  }
  return records;
}

// Building the tree is inside the loop on purpose: RenderJson also starts from the datasets, so
// dump alone would not compare.
void WriteNlohmann(benchmark::State& state) {
  Workload& w = GetWorkload(state.range(0));
  for (auto _ : state) {
    Json top = Json::object();
    top["Pedido"] = Records(w.pedido);
    std::string text = top.dump();
    benchmark::DoNotOptimize(text.data());
  }
  Finish(state);
}

// Reads the UTF-8 text RenderJson produced and stops at the parsed tree, without creating
// datasets.
void ParseNlohmann(benchmark::State& state) {
  Workload& w = GetWorkload(state.range(0));
  for (auto _ : state) {
    Json parsed = Json::parse(w.plain);
    benchmark::DoNotOptimize(parsed.size());
  }
  Finish(state);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  auto add = [](const char* name, auto fn) {
    // These two sizes must match the ones the summary below asks for.
    benchmark::RegisterBenchmark(name, fn)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
  };
  add("Write/plain_json", WriteOurs);
  add("Write/document_nvkSerializer2", WriteDocument);
  add("Read/plain_json", ReadOurs);
#ifdef NVK_HAVE_NLOHMANN
  add("Write/nlohmann_build_dump", WriteNlohmann);
  add("Parse/nlohmann", ParseNlohmann);
#endif
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows, so whatever remains is unknown and ends the run
  // before anything is measured.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  nvk::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Runs after the benchmarks because the reporter has to have seen their results; the names must
  // equal the registered ones exactly.
  for (int n : {1000, 100000}) {
    reporter.Ratio("write plain JSON / nlohmann build+dump", "Write/plain_json",
                   "Write/nlohmann_build_dump", n);
    reporter.Ratio("write plain JSON / the document (unit 2)", "Write/plain_json",
                   "Write/document_nvkSerializer2", n);
    reporter.Ratio("read plain JSON into datasets / nlohmann parse alone", "Read/plain_json",
                   "Parse/nlohmann", n);
  }
  for (const char* name : {"Write/plain_json", "Read/plain_json"})
    reporter.PerRecord(name, 18, 1000, 100000);
  return 0;
}
