// The serializer units on live datasets: a master "Pedido" of N records (6
// string fields, some values with "/", quotation marks and accented
// letters), each with a detail "Itens" of 4 records of 5 fields, N = 1,000 /
// 10,000 / 100,000, for every data shape of common/pedido.h (seeds and
// value lengths), so that a cost that depends on the data shows.
//
// Write: SerializeTDataSourceList of nvkSerializer2 (SuperObject form) and of
// nvkSerializer (uLkJSON form); WriteDataSourceListUtf8 into a sink that
// drops the chunks; a walk of the same datasets (First, Next, Eof,
// AsStringView, the details of every record) that writes the same text with
// RapidJSON's Writer into a UTF-16 GenericStringBuffer, keys in the same
// order; the same walk building an nlohmann/json tree, then dump (UTF-8; up
// to 10,000 only); the floors: the walk alone, a memcpy of the document's
// size, and writing that many bytes into fresh memory with 4 KiB pages, with
// huge pages faulted as reached, and with huge pages faulted in at once. The
// summary gives the writers' time per record at 100,000 over 1,000 masters
// both whole and less the walk alone, so that the datasets' navigation and
// the writer's own part show apart.
// Read: DeSerializeTDataSourceList of nvkSerializer2 (text to open
// datasets) against RapidJSON's GenericDocument parse of the same UTF-16
// text, and our parser alone.
// Peak memory: every heap block of the program (malloc and its kin, so the
// library's own blocks too) is counted during the memory step
// (common/heap_count.h), and the summary gives the peak of a call beyond
// what was live before it.
// Spread: with --benchmark_repetitions=7 the summary gives the slowest run
// over the fastest at N = 100,000.
// Order: the benchmarks of one N and shape run as a group, their
// repetitions shuffled among each other (common/groups.h), so that the
// peers of a ratio run through the same stretch of the machine's speed.
// Time: the ratios are of wall-clock time, what a caller waits; the CPU
// column is the whole process's, so that work a call hands to threads of
// its own (our writer and parser fault a long text's pages in beside the
// writing) shows there.

#include <benchmark/benchmark.h>
#include <nvk/db/client_dataset.h>
#include <nvk/db/fields.h>
#include <nvk/json/document.h>
#include <nvk/serialization/nvkSerializer.h>
#include <nvk/serialization/nvkSerializer2.h>
#include <nvk/serialization/utf8_writer.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/groups.h"
#include "common/heap_count.h"
#include "common/page_faults.h"
#include "common/pedido.h"
#include "common/ratio_reporter.h"

#ifdef NVK_HAVE_RAPIDJSON
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#endif
#ifdef NVK_HAVE_NLOHMANN
#include <nlohmann/json.hpp>
#endif

namespace {

template <size_t N>
void AddFields(nvk::db::TDataSet& ds, const nvk::bench::FieldShape (&fields)[N]) {
  for (const nvk::bench::FieldShape& shape : fields) {
    auto* f = new nvk::db::TStringField();
    f->SetFieldName(shape.name);
    f->SetSize(shape.size);
    f->SetDataSet(&ds);
  }
}

// What the peers' walk looks up once per dataset, as our writer does.
struct WalkShape {
  std::vector<nvk::db::TField*> fields;
  std::vector<nvk::db::TClientDataSet*> details;
};
using WalkShapes = std::map<nvk::db::TDataSet*, WalkShape>;

// The datasets of one N and shape.
struct Workload {
  size_t records = 0;
  nvk::bench::DataShape shape;
  nvk::db::TClientDataSet pedido, itens;
  nvk::db::TDataSource pedido_source, itens_source;
  nvk::rtl::TObjectList list{false};
  nvk::rtl::String super_object;  // the document as nvkSerializer2 writes it
  size_t data_bytes = 0;          // heap the datasets hold
  WalkShapes walk_shapes;

  Workload(size_t n, const nvk::bench::DataShape& data) : records(n), shape(data) {
    const nvk::bench::heap::Counting counting;
    const int64_t before = nvk::bench::heap::Live();
    pedido.SetName(u"Pedido");
    AddFields(pedido, nvk::bench::kPedidoFields);
    pedido.CreateDataSet();
    pedido_source.SetDataSet(&pedido);
    itens.SetName(u"Itens");
    AddFields(itens, nvk::bench::kItensFields);
    itens.SetMasterSource(&pedido_source);
    itens.SetIndexFieldNames(u"Numero");
    itens.SetMasterFields(u"Numero");
    itens.CreateDataSet();
    itens_source.SetDataSet(&itens);
    uint64_t seed = shape.seed;
    for (size_t r = 0; r < n; ++r) {
      pedido.Append();
      pedido.Fields()->Fields(0)->SetAsString(nvk::rtl::IntToStr(static_cast<int64_t>(r + 1)));
      for (int f = 1; f < pedido.FieldCount(); ++f)
        pedido.Fields()->Fields(f)->SetAsString(nvk::bench::RandomValue(seed, shape.max_length));
      pedido.Post();
      for (int d = 0; d < nvk::bench::kItensPerPedido; ++d) {
        itens.Append();  // takes "Numero" from the master
        for (int f = 1; f < itens.FieldCount(); ++f)
          itens.Fields()->Fields(f)->SetAsString(nvk::bench::RandomValue(seed, shape.max_length));
        itens.Post();
      }
    }
    list.Add(&pedido_source);
    list.Add(&itens_source);
    data_bytes = static_cast<size_t>(nvk::bench::heap::Live() - before);
    super_object = nvkSerializer2::SerializeTDataSourceList(&list);
  }

  // The benchmarks that warmed up on this workload (see WarmUp).
  std::set<std::string> warmed;
};

// Before the first run of a benchmark on a workload, calls `fn` untimed
// until two calls in a row are no faster than the fastest before them (at
// most 12 calls). The first touch of memory that this process never used,
// or that a virtual machine's host took back while it lay free, costs the
// machine far more than any writer (the host backs it then); that should
// fall on no benchmark, on every side alike. Each benchmark then measures calls in a
// row, as a caller that writes documents one after another makes them.
template <typename Fn>
void WarmUp(Workload& w, const std::string& benchmark, Fn fn) {
  if (!w.warmed.insert(benchmark).second) return;
  double best = 0;
  int flat = 0;
  for (int call = 0; call < 12 && flat < 2; ++call) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    const double spent =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    flat = call > 0 && spent > best * 0.95 ? flat + 1 : 0;
    best = call == 0 ? spent : std::min(best, spent);
  }
}

constexpr int kSizes[] = {1000, 10000, 100000};

// The benchmarks of one N and shape run one after the other: only their
// workload is kept, so that the largest ones never sit in memory together;
// and the smallest N's of the same shape, which the largest N's group runs
// again beside its own (see kScaled).
Workload& GetWorkload(int64_t n, size_t shape) {
  struct Slot {
    std::unique_ptr<Workload> workload;
    size_t shape = 0;
  };
  static Slot small, current;
  Slot& slot = n == kSizes[0] ? small : current;
  if (!slot.workload || slot.shape != shape || slot.workload->records != static_cast<size_t>(n)) {
    slot.workload.reset();
    slot.workload = std::make_unique<Workload>(static_cast<size_t>(n), nvk::bench::kShapes[shape]);
    slot.shape = shape;
  }
  return *slot.workload;
}

using nvk::bench::FaultCount;

void Finish(benchmark::State& state, const Workload& w, const FaultCount& faults) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * w.records));
  faults.Report(state);
  // Seconds per master record (with its four detail records).
  state.counters["per_record"] = benchmark::Counter(
      static_cast<double>(w.records),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void SerializeSuperObject(benchmark::State& state, size_t shape) {
  Workload& w = GetWorkload(state.range(0), shape);
  auto call = [&] {
    nvk::rtl::String text = nvkSerializer2::SerializeTDataSourceList(&w.list);
    benchmark::DoNotOptimize(text.data());
  };
  WarmUp(w, __func__, call);
  const FaultCount faults;
  for (auto _ : state) call();
  Finish(state, w, faults);
}

void SerializeLkJSON(benchmark::State& state, size_t shape) {
  Workload& w = GetWorkload(state.range(0), shape);
  auto call = [&] {
    nvk::rtl::String text = nvkSerializer::SerializeTDataSourceList(&w.list);
    benchmark::DoNotOptimize(text.data());
  };
  WarmUp(w, __func__, call);
  const FaultCount faults;
  for (auto _ : state) call();
  Finish(state, w, faults);
}

// The walk of the datasets that the peers share with our writer: the field
// lists and details are looked up once per dataset, as ours does.
template <class Out>
void Walk(nvk::db::TDataSet& ds, Out& out, bool detail, WalkShapes& shapes) {
  WalkShape& shape = shapes[&ds];
  if (shape.fields.empty()) {
    for (int i = 0; i < ds.FieldCount(); ++i) shape.fields.push_back(ds.Fields()->Fields(i));
    nvk::rtl::TList details;
    ds.GetDetailDataSets(&details);
    for (nvk::rtl::TObject* d : details)
      shape.details.push_back(static_cast<nvk::db::TClientDataSet*>(d));
  }
  nvk::rtl::String scratch;  // the text of a value not held as text
  out.BeginDataSet();
  ds.First();
  do {
    out.BeginRecord();
    for (nvk::db::TField* f : shape.fields)
      out.Field(f->FieldName(), f->AsStringView(scratch), f->Size());
    for (nvk::db::TClientDataSet* d : shape.details) Walk(*d, out, true, shapes);
    out.EndRecord();
    ds.Next();
  } while (!ds.Eof());
  if (detail) {
    auto& cds = static_cast<nvk::db::TClientDataSet&>(ds);
    out.EndDetail(cds.IndexFieldNames(), cds.MasterFields(), ds.Name());
  } else {
    out.EndDataSet(ds.Name());
  }
}

#ifdef NVK_HAVE_RAPIDJSON
using RJEncoding = rapidjson::UTF16<char16_t>;
using RJBuffer = rapidjson::GenericStringBuffer<RJEncoding>;
using RJWriter = rapidjson::Writer<RJBuffer, RJEncoding, RJEncoding>;

// The SuperObject form's member order through RapidJSON's Writer.
struct RapidJSONOut {
  RJWriter& w;
  void Key(std::u16string_view k) { w.Key(k.data(), static_cast<rapidjson::SizeType>(k.size())); }
  void Str(std::u16string_view s) {
    w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
  }
  void BeginDataSet() {
    w.StartObject();
    Key(u"Items");
    w.StartArray();
  }
  void BeginRecord() { w.StartArray(); }
  void Field(const nvk::rtl::String& name, std::u16string_view value, int size) {
    w.StartObject();
    Key(u"Value");
    Str(value);
    Key(u"Type");
    Str(u"string");
    Key(u"Size");
    w.Int(size);
    Key(u"Name");
    Str(name);
    w.EndObject();
  }
  void EndRecord() { w.EndArray(); }
  void EndDetail(const nvk::rtl::String& index_field_names, const nvk::rtl::String& master_fields,
                 const nvk::rtl::String& name) {
    w.EndArray();
    Key(u"IndexFieldNames");
    Str(index_field_names);
    Key(u"MasterFields");
    Str(master_fields);
    Key(u"Type");
    Str(u"dataset");
    Key(u"Name");
    Str(name);
    w.EndObject();
  }
  void EndDataSet(const nvk::rtl::String& name) {
    w.EndArray();
    Key(u"Name");
    Str(name);
    w.EndObject();
  }
};

void SerializeRapidJSON(benchmark::State& state, size_t shape) {
  Workload& w = GetWorkload(state.range(0), shape);
  auto call = [&] {
    RJBuffer buffer;
    RJWriter writer(buffer);
    RapidJSONOut out{writer};
    writer.StartArray();
    Walk(w.pedido, out, false, w.walk_shapes);
    writer.EndArray();
    benchmark::DoNotOptimize(buffer.GetString());
  };
  WarmUp(w, __func__, call);
  const FaultCount faults;
  for (auto _ : state) call();
  Finish(state, w, faults);
}

void ParseRapidJSON(benchmark::State& state, size_t shape) {
  Workload& w = GetWorkload(state.range(0), shape);
  auto call = [&] {
    rapidjson::GenericDocument<RJEncoding> d;
    d.Parse(w.super_object.c_str());
    if (d.HasParseError()) state.SkipWithError("RapidJSON parse error");
    benchmark::DoNotOptimize(d.Size());
  };
  WarmUp(w, __func__, call);
  const FaultCount faults;
  for (auto _ : state) call();
  Finish(state, w, faults);
}
#endif

#ifdef NVK_HAVE_NLOHMANN
// The same walk building an ordered tree of UTF-8 strings.
struct NlohmannOut {
  using Json = nlohmann::ordered_json;
  std::vector<Json> stack{Json::array()};  // the array being filled
  void BeginDataSet() { stack.push_back(Json::array()); }
  void BeginRecord() { stack.push_back(Json::array()); }
  void Field(const nvk::rtl::String& name, std::u16string_view value, int size) {
    Json entry = Json::object();
    entry["Value"] = nvk::rtl::ToUtf8(value);
    entry["Type"] = "string";
    entry["Size"] = size;
    entry["Name"] = nvk::rtl::ToUtf8(name);
    stack.back().push_back(std::move(entry));
  }
  void EndRecord() { Pop(); }
  Json PopItems() {
    Json items = std::move(stack.back());
    stack.pop_back();
    return items;
  }
  void Pop() {
    Json done = PopItems();
    stack.back().push_back(std::move(done));
  }
  void EndDetail(const nvk::rtl::String& index_field_names, const nvk::rtl::String& master_fields,
                 const nvk::rtl::String& name) {
    Json obj = Json::object();
    obj["Items"] = PopItems();
    obj["IndexFieldNames"] = nvk::rtl::ToUtf8(index_field_names);
    obj["MasterFields"] = nvk::rtl::ToUtf8(master_fields);
    obj["Type"] = "dataset";
    obj["Name"] = nvk::rtl::ToUtf8(name);
    stack.back().push_back(std::move(obj));
  }
  void EndDataSet(const nvk::rtl::String& name) {
    Json obj = Json::object();
    obj["Items"] = PopItems();
    obj["Name"] = nvk::rtl::ToUtf8(name);
    stack.back().push_back(std::move(obj));
  }
};

void SerializeNlohmann(benchmark::State& state, size_t shape) {
  Workload& w = GetWorkload(state.range(0), shape);
  auto call = [&] {
    NlohmannOut out;
    Walk(w.pedido, out, false, w.walk_shapes);
    std::string text = out.stack.front().dump();
    benchmark::DoNotOptimize(text.data());
  };
  WarmUp(w, __func__, call);
  const FaultCount faults;
  for (auto _ : state) call();
  Finish(state, w, faults);
}
#endif

// The walk alone, writing nothing: what every writer of these datasets pays.
struct NullOut {
  void BeginDataSet() {}
  void BeginRecord() {}
  void Field(const nvk::rtl::String&, std::u16string_view v, int) {
    benchmark::DoNotOptimize(v.data());
  }
  void EndRecord() {}
  void EndDetail(const nvk::rtl::String&, const nvk::rtl::String&, const nvk::rtl::String&) {}
  void EndDataSet(const nvk::rtl::String&) {}
};

void WalkAlone(benchmark::State& state, size_t shape) {
  Workload& w = GetWorkload(state.range(0), shape);
  auto call = [&] {
    NullOut out;
    Walk(w.pedido, out, false, w.walk_shapes);
  };
  WarmUp(w, __func__, call);
  const FaultCount faults;
  for (auto _ : state) call();
  Finish(state, w, faults);
}

void Memcpy(benchmark::State& state, size_t shape) {
  Workload& w = GetWorkload(state.range(0), shape);
  const size_t bytes = w.super_object.size() * sizeof(char16_t);
  auto call = [&] {
    std::unique_ptr<char[]> copy(new char[bytes]);
    std::memcpy(copy.get(), w.super_object.data(), bytes);
    benchmark::DoNotOptimize(copy.get());
    benchmark::ClobberMemory();
  };
  WarmUp(w, __func__, call);
  const FaultCount faults;
  for (auto _ : state) call();
  Finish(state, w, faults);
}

// Bytes written into fresh memory, as a long text is: the cost of first
// touches, with 4 KiB pages, with huge ones faulted as they are reached,
// and with huge ones faulted in at once before the writing (what the
// writer's threads do while huge pages are cheap, beside the writing).
enum class Pages { Small, Huge, HugeAtOnce };

void FreshPages(benchmark::State& state, size_t shape, Pages pages) {
  Workload& w = GetWorkload(state.range(0), shape);
  const size_t bytes = w.super_object.size() * sizeof(char16_t);
  auto call = [&] {
    char* p = static_cast<char*>(std::malloc(bytes));
    if (pages != Pages::Small) {
      constexpr uintptr_t kHuge = uintptr_t{2} << 20;
      const uintptr_t b = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
      const uintptr_t e = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHuge - 1);
      if (e > b) madvise(reinterpret_cast<void*>(b), e - b, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
      if (e > b && pages == Pages::HugeAtOnce)
        madvise(reinterpret_cast<void*>(b), e - b, MADV_POPULATE_WRITE);
#endif
    }
    for (size_t at = 0; at < bytes; at += 4096) p[at] = 1;
    benchmark::DoNotOptimize(p);
    std::free(p);
  };
  WarmUp(w, std::string(__func__) + std::to_string(static_cast<int>(pages)), call);
  const FaultCount faults;
  for (auto _ : state) call();
  Finish(state, w, faults);
}

void SerializeUtf8(benchmark::State& state, size_t shape) {
  Workload& w = GetWorkload(state.range(0), shape);
  size_t bytes = 0;
  const nvk::serialization::Utf8Sink sink = [&](std::string_view chunk) {
    benchmark::DoNotOptimize(chunk.data());
    bytes += chunk.size();
  };
  auto call = [&] {
    nvk::serialization::WriteDataSourceListUtf8(&w.list, nvk::json::TextForm::SuperObject, sink);
  };
  WarmUp(w, __func__, call);
  const FaultCount faults;
  for (auto _ : state) call();
  benchmark::DoNotOptimize(bytes);
  Finish(state, w, faults);
}

void DeserializeSuperObject(benchmark::State& state, size_t shape) {
  Workload& w = GetWorkload(state.range(0), shape);
  WarmUp(w, __func__, [&] {
    nvk::serialization::DataSourceListPtr list(
        nvkSerializer2::DeSerializeTDataSourceList(w.super_object));
  });
  const FaultCount faults;
  for (auto _ : state) {
    nvk::serialization::DataSourceListPtr list(
        nvkSerializer2::DeSerializeTDataSourceList(w.super_object));
    state.PauseTiming();
    list.reset();
    state.ResumeTiming();
  }
  Finish(state, w, faults);
}

void ParseOurs(benchmark::State& state, size_t shape) {
  Workload& w = GetWorkload(state.range(0), shape);
  auto call = [&] {
    nvk::json::Document d = nvk::json::Document::Parse(w.super_object);
    benchmark::DoNotOptimize(d.Root().Length());
  };
  WarmUp(w, __func__, call);
  const FaultCount faults;
  for (auto _ : state) call();
  Finish(state, w, faults);
}

// One line of the memory summary per N and shape, measured as a step of
// the run, while its workload is built.
std::vector<std::string>& MemoryLines() {
  static std::vector<std::string> lines;
  return lines;
}

void MeasureMemory(benchmark::State& state, size_t shape) {
  Workload& w = GetWorkload(state.range(0), shape);
  for (auto _ : state) {
    using nvk::bench::heap::PeakOf;
    const nvk::bench::heap::Counting counting;
    const double text = static_cast<double>(w.super_object.size() * sizeof(char16_t));
    nvk::rtl::String out;
    const int64_t write_peak =
        PeakOf([&] { out = nvkSerializer2::SerializeTDataSourceList(&w.list); });
    nvk::rtl::String lk_out;
    const int64_t lk_peak =
        PeakOf([&] { lk_out = nvkSerializer::SerializeTDataSourceList(&w.list); });
    const double lk_text = static_cast<double>(lk_out.size() * sizeof(char16_t));
    const int64_t utf8_peak = PeakOf([&] {
      nvk::serialization::WriteDataSourceListUtf8(&w.list, nvk::json::TextForm::SuperObject,
                                                  [](std::string_view) {});
    });
    int64_t kept = 0;
    const int64_t read_peak = PeakOf([&] {
      const int64_t before = nvk::bench::heap::Live();
      nvk::serialization::DataSourceListPtr list(
          nvkSerializer2::DeSerializeTDataSourceList(w.super_object));
      kept = nvk::bench::heap::Live() - before;
    });
    char line[400];
    std::snprintf(
        line, sizeof line,
        "%-11s N=%-7lld text %6.1f MB, datasets %6.1f MB; write: beyond the output "
        "%.2fx (uLkJSON form %.2fx), UTF-8 stream %.1f MB in all; read: peak %.2fx "
        "(text + datasets built)",
        w.shape.name, static_cast<long long>(w.records), text / 1e6,
        static_cast<double>(w.data_bytes) / 1e6, (static_cast<double>(write_peak) - text) / text,
        (static_cast<double>(lk_peak) - lk_text) / lk_text, static_cast<double>(utf8_peak) / 1e6,
        static_cast<double>(read_peak) / (text + static_cast<double>(kept)));
    MemoryLines().emplace_back(line);
  }
}

// The benchmarks whose time per record is compared between the smallest
// and the largest N. The largest N's group runs them at the smallest N too,
// named with this prefix, so that both sizes catch the same stretch of the
// machine's speed: the groups of the two sizes run minutes apart, and a
// ratio of times taken then moves with the machine.
constexpr const char* kScaled[] = {"Write/nvkSerializer2", "Write/nvkSerializer",
                                   "Write/RapidJSON_walk", "Floor/walk_alone",
                                   "Read/nvkSerializer2"};
constexpr char kBeside[] = "Beside_largest/";

// The ratios, after the run, shape by shape.
void PrintRatios(const nvk::bench::RatioReporter& times) {
  std::printf("\nRatios (time / time; below 1 means the first is faster):\n");
  for (const nvk::bench::DataShape& shape : nvk::bench::kShapes) {
    auto name = [&](const char* what) { return std::string(what) + "/" + shape.name; };
    std::printf("%s:\n", shape.name);
    for (int n : kSizes) {
      times.Ratio("  write  nvkSerializer2 / RapidJSON walk ", name("Write/nvkSerializer2").c_str(),
                  name("Write/RapidJSON_walk").c_str(), n);
      times.Ratio("  write  nvkSerializer  / RapidJSON walk ", name("Write/nvkSerializer").c_str(),
                  name("Write/RapidJSON_walk").c_str(), n);
      times.Ratio("  write  UTF-8 stream   / RapidJSON walk ", name("Write/utf8_stream").c_str(),
                  name("Write/RapidJSON_walk").c_str(), n);
      times.Ratio("  write  nvkSerializer2 / nlohmann walk  ", name("Write/nvkSerializer2").c_str(),
                  name("Write/nlohmann_walk").c_str(), n);
      times.Ratio("  write  nvkSerializer2 / memcpy         ", name("Write/nvkSerializer2").c_str(),
                  name("Floor/memcpy").c_str(), n);
      times.Ratio("  fresh pages, huge / 4 KiB              ",
                  name("Floor/fresh_pages_huge").c_str(), name("Floor/fresh_pages_4k").c_str(), n);
      times.Ratio("  fresh pages, huge at once / 4 KiB      ",
                  name("Floor/fresh_pages_huge_at_once").c_str(),
                  name("Floor/fresh_pages_4k").c_str(), n);
      times.Ratio("  read   nvkSerializer2 / RapidJSON parse", name("Read/nvkSerializer2").c_str(),
                  name("Parse/RapidJSON_UTF16").c_str(), n);
      times.Ratio("  read   our parser alone / RapidJSON    ", name("Parse/Ours").c_str(),
                  name("Parse/RapidJSON_UTF16").c_str(), n);
    }
    for (const char* what : kScaled) times.PerRecord(name(what).c_str(), 36, 1000, 100000, kBeside);
    // The writers' time less the walk's: how their own part scales, apart
    // from the datasets' navigation that every writer of them pays.
    for (const char* what : {"Write/nvkSerializer2", "Write/RapidJSON_walk"})
      times.PerRecordBeyond((name(what) + " less walk").c_str(), name(what).c_str(),
                            name("Floor/walk_alone").c_str(), 36, 1000, 100000, kBeside);
    for (const char* what : {"Write/nvkSerializer2", "Write/RapidJSON_walk", "Floor/walk_alone"})
      times.Spread(("  spread (slowest / fastest run) " + std::string(what)).c_str(),
                   name(what).c_str(), 100000);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // --no_memory leaves out the peak-memory summary (e.g. under a profiler).
  const bool memory = !nvk::bench::TakeFlag(argc, argv, "--no_memory");

  // Shape by shape and N by N, every benchmark of one workload in a row.
  using Fn = void (*)(benchmark::State&, size_t);
  struct Entry {
    const char* name;
    Fn fn;
    int largest;  // the largest N it runs at
  };
  const Entry entries[] = {
      {"Write/nvkSerializer2", SerializeSuperObject, 100000},
      {"Write/nvkSerializer", SerializeLkJSON, 100000},
      {"Write/utf8_stream", SerializeUtf8, 100000},
#ifdef NVK_HAVE_RAPIDJSON
      {"Write/RapidJSON_walk", SerializeRapidJSON, 100000},
#endif
#ifdef NVK_HAVE_NLOHMANN
      {"Write/nlohmann_walk", SerializeNlohmann, 10000},
#endif
      {"Floor/walk_alone", WalkAlone, 100000},
      {"Floor/memcpy", Memcpy, 100000},
      {"Read/nvkSerializer2", DeserializeSuperObject, 100000},
#ifdef NVK_HAVE_RAPIDJSON
      {"Parse/RapidJSON_UTF16", ParseRapidJSON, 100000},
#endif
      {"Parse/Ours", ParseOurs, 100000},
  };
  // One group per workload; the memory step runs first, alone, so that
  // its large peaks fall between the timed runs of no group.
  nvk::bench::Groups groups;
  for (size_t shape = 0; shape < std::size(nvk::bench::kShapes); ++shape) {
    const std::string suffix = std::string("/") + nvk::bench::kShapes[shape].name;
    for (int n : kSizes) {
      std::string arg = "/";
      arg += std::to_string(n);
      if (memory) {
        groups.Begin();
        groups.Add("Memory" + suffix + arg);
        benchmark::RegisterBenchmark(("Memory" + suffix).c_str(),
                                     [shape](benchmark::State& s) { MeasureMemory(s, shape); })
            ->Arg(n)
            ->Iterations(1)
            ->Repetitions(1)
            ->Unit(benchmark::kMillisecond);
      }
      groups.Begin();
      auto add = [&](const std::string& name, Fn fn, int records) {
        groups.Add(name + suffix + "/" + std::to_string(records));
        benchmark::RegisterBenchmark((name + suffix).c_str(),
                                     [fn, shape](benchmark::State& s) { fn(s, shape); })
            ->Arg(records)
            ->MeasureProcessCPUTime()
            ->Unit(benchmark::kMillisecond);
      };
      for (const Entry& e : entries)
        if (n <= e.largest) add(e.name, e.fn, n);
      if (n == kSizes[std::size(kSizes) - 1])
        for (const Entry& e : entries)
          if (std::find(std::begin(kScaled), std::end(kScaled), std::string_view(e.name)) !=
              std::end(kScaled))
            add(kBeside + std::string(e.name), e.fn, kSizes[0]);
      if (shape == 0)
        for (auto [name, pages] :
             {std::pair{"Floor/fresh_pages_4k", Pages::Small},
              std::pair{"Floor/fresh_pages_huge", Pages::Huge},
              std::pair{"Floor/fresh_pages_huge_at_once", Pages::HugeAtOnce}}) {
          groups.Add(name + suffix + arg);
          benchmark::RegisterBenchmark(
              (name + suffix).c_str(),
              [shape, pages = pages](benchmark::State& s) { FreshPages(s, shape, pages); })
              ->Arg(n)
              ->MeasureProcessCPUTime()
              ->Unit(benchmark::kMillisecond);
        }
    }
  }

  nvk::bench::Groups::InterleaveByDefault(argc, argv);
  benchmark::Initialize(&argc, argv);
  nvk::bench::RatioReporter reporter;
  groups.Run(reporter);
  PrintRatios(reporter);
  if (memory) {
    std::printf("\nPeak memory (beyond the output: the call's peak heap less its result):\n");
    for (const std::string& line : MemoryLines()) std::printf("%s\n", line.c_str());
  }
  benchmark::Shutdown();
  return 0;
}
