// The reading side on the data-source list document, on data of several
// shapes: a master "Pedido" of N records (6 string fields), each with a
// detail "Itens" of 4 records (5 string fields), as nvkSerializer2 writes
// it; the values 1 to L characters long, drawn from a seed S, with "/" and
// quotation marks (escaped in the text) and accented letters.
//   N = 1,000 / 10,000 / 100,000 at S = 1, L = 40;
//   S = 1, 2, 3 and L = 4, 40, 160 at N = 10,000.
// Short values fit in a string's own buffer and long ones do not; the
// escapes and accents move with the seed: a cost that depends on the data
// shows as a ratio that moves across the shapes.
//
// Parse: our lenient parser on the UTF-16 text and on its UTF-8 form,
// RapidJSON's GenericDocument<UTF16> on the UTF-16 text, simdjson's DOM on
// the UTF-8 text (its parser reused, as it is meant to be used).
// Read (text to open datasets), on one thread, as the parsers run:
// nvkSerializer2's DeSerializeTDataSourceList of the UTF-16 text;
// ReadDataSourceListUtf8 of the UTF-8 text; the same two through the reader
// that parses the whole text into a tree first (what both did before they
// streamed the text); and the UTF-16 read of FromUtf8 of the UTF-8 text,
// what a reader of UTF-8 files did before. Beside them the same two reads
// as they run by default, the records of a large dataset loaded on one
// thread per core (at most 8; one thread below 4 Mi code units of text).
// The ratios are printed at the end, per shape.
//
// Memory: every allocation of the program is counted during the summary
// (malloc and its kin, so the parsers' own blocks count too:
// common/heap_count.h; the timed runs count nothing), and it gives,
// per shape, the peak of each read beyond what was live before it, next to
// the text and the datasets it built; and RapidJSON's parse, for scale.
// --no_memory leaves it out.

#include <benchmark/benchmark.h>
#include <nvk/db/client_dataset.h>
#include <nvk/db/fields.h>
#include <nvk/json/document.h>
#include <nvk/serialization/data_source_list.h>
#include <nvk/serialization/detail/dataset_classes.h>
#include <nvk/serialization/detail/reader.h>
#include <nvk/serialization/nvkSerializer2.h>
#include <nvk/serialization/utf8_reader.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "common/groups.h"
#include "common/heap_count.h"
#include "common/pedido.h"
#include "common/ratio_reporter.h"

#ifdef NVK_HAVE_RAPIDJSON
#include <rapidjson/document.h>
#endif
#ifdef NVK_HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace {

struct Shape {
  int64_t masters;
  int64_t seed;
  int64_t max_length;
};

// Values of 1 to max_length characters; the same seed gives the same values.
std::u16string RandomText(uint64_t& seed, size_t max_length) {
  static const std::u16string kAlphabet =
      u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789     ,.-"
      u"áéíóúãõçÁÉÇêôà";
  auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(seed >> 33);
  };
  const size_t length = 1 + next() % max_length;
  std::u16string v;
  v.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const uint32_t r = next() % 100;
    v += r == 0 ? u'/' : r == 1 ? u'"' : kAlphabet[next() % kAlphabet.size()];
  }
  return v;
}

template <size_t N>
void AddFields(nvk::db::TDataSet& ds, const nvk::bench::FieldShape (&fields)[N]) {
  for (const nvk::bench::FieldShape& shape : fields) {
    auto* f = new nvk::db::TStringField();
    f->SetFieldName(shape.name);
    f->SetSize(shape.size);
    f->SetDataSet(&ds);
  }
}

// The document of a shape, both encodings.
struct Workload {
  nvk::rtl::String utf16;
  std::string utf8;
};

Workload MakeWorkload(const Shape& shape) {
  nvk::db::TClientDataSet pedido, itens;
  nvk::db::TDataSource pedido_source, itens_source;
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
  uint64_t seed = static_cast<uint64_t>(shape.seed) * 0x9E3779B97F4A7C15ULL;
  const size_t length = static_cast<size_t>(shape.max_length);
  for (int64_t r = 0; r < shape.masters; ++r) {
    pedido.Append();
    pedido.Fields()->Fields(0)->SetAsString(nvk::rtl::IntToStr(r + 1));
    for (int f = 1; f < pedido.FieldCount(); ++f)
      pedido.Fields()->Fields(f)->SetAsString(RandomText(seed, length));
    pedido.Post();
    for (int d = 0; d < nvk::bench::kItensPerPedido; ++d) {
      itens.Append();  // takes "Numero" from the master
      for (int f = 1; f < itens.FieldCount(); ++f)
        itens.Fields()->Fields(f)->SetAsString(RandomText(seed, length));
      itens.Post();
    }
  }
  nvk::rtl::TObjectList list(false);
  list.Add(&pedido_source);
  Workload w;
  w.utf16 = nvkSerializer2::SerializeTDataSourceList(&list);
  w.utf8 = nvk::rtl::ToUtf8(w.utf16);
  return w;
}

const Workload& GetWorkload(const benchmark::State& state) {
  static std::map<std::tuple<int64_t, int64_t, int64_t>, std::unique_ptr<Workload>> cache;
  auto& slot = cache[{state.range(0), state.range(1), state.range(2)}];
  if (!slot)
    slot =
        std::make_unique<Workload>(MakeWorkload({state.range(0), state.range(1), state.range(2)}));
  return *slot;
}

void Finish(benchmark::State& state, const Workload& w) {
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["MB_utf8"] = static_cast<double>(w.utf8.size()) / 1e6;
}

void ParseOurs(benchmark::State& state) {
  const Workload& w = GetWorkload(state);
  for (auto _ : state) {
    nvk::json::Document d = nvk::json::Document::Parse(w.utf16);
    benchmark::DoNotOptimize(d.Root().Length());
  }
  Finish(state, w);
}

void ParseOursUtf8(benchmark::State& state) {
  const Workload& w = GetWorkload(state);
  for (auto _ : state) {
    nvk::json::Document d = nvk::json::Document::ParseUtf8(w.utf8);
    benchmark::DoNotOptimize(d.Root().Length());
  }
  Finish(state, w);
}

#ifdef NVK_HAVE_RAPIDJSON
void ParseRapidJSON(benchmark::State& state) {
  const Workload& w = GetWorkload(state);
  for (auto _ : state) {
    rapidjson::GenericDocument<rapidjson::UTF16<char16_t>> d;
    d.Parse(w.utf16.c_str());
    if (d.HasParseError()) state.SkipWithError("RapidJSON parse error");
    benchmark::DoNotOptimize(d.Size());
  }
  Finish(state, w);
}
#endif

#ifdef NVK_HAVE_SIMDJSON
void ParseSimdjson(benchmark::State& state) {
  const Workload& w = GetWorkload(state);
  const simdjson::padded_string text(w.utf8);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(text).get(root) != simdjson::SUCCESS) state.SkipWithError("simdjson error");
    benchmark::DoNotOptimize(root);
  }
  Finish(state, w);
}
#endif

const nvk::serialization::detail::ClientDataSetClass<nvk::db::TClientDataSet> kClientDataSet;
constexpr nvk::serialization::detail::LoadThreads kOneThread{1};

// What nvkSerializer2::DeSerializeTDataSourceList and ReadDataSourceListUtf8
// do, on one thread.
nvk::rtl::TObjectList* ReadOneThread(const nvk::rtl::String& text) {
  return nvk::serialization::detail::ReadDataSourceList(
      text, nvk::json::TextForm::SuperObject, kClientDataSet,
      nvk::serialization::detail::ReadPath::Fast, kOneThread);
}

nvk::rtl::TObjectList* ReadOneThreadUtf8(const std::string& text) {
  return nvk::serialization::detail::ReadDataSourceListUtf8(
      text, nvk::json::TextForm::SuperObject, kClientDataSet,
      nvk::serialization::detail::ReadPath::Fast, kOneThread);
}

void ReadUtf16(benchmark::State& state) {
  const Workload& w = GetWorkload(state);
  for (auto _ : state) {
    nvk::serialization::DataSourceListPtr list(ReadOneThread(w.utf16));
    benchmark::DoNotOptimize(list->Count());
  }
  Finish(state, w);
}

void ReadUtf8(benchmark::State& state) {
  const Workload& w = GetWorkload(state);
  for (auto _ : state) {
    nvk::serialization::DataSourceListPtr list(ReadOneThreadUtf8(w.utf8));
    benchmark::DoNotOptimize(list->Count());
  }
  Finish(state, w);
}

void ReadParallelUtf16(benchmark::State& state) {
  const Workload& w = GetWorkload(state);
  for (auto _ : state) {
    nvk::serialization::DataSourceListPtr list(nvkSerializer2::DeSerializeTDataSourceList(w.utf16));
    benchmark::DoNotOptimize(list->Count());
  }
  Finish(state, w);
}

void ReadParallelUtf8(benchmark::State& state) {
  const Workload& w = GetWorkload(state);
  for (auto _ : state) {
    nvk::serialization::DataSourceListPtr list(
        nvk::serialization::ReadDataSourceListUtf8(w.utf8, nvk::json::TextForm::SuperObject));
    benchmark::DoNotOptimize(list->Count());
  }
  Finish(state, w);
}

nvk::rtl::TObjectList* ReadTree(const nvk::rtl::String& text) {
  return nvk::serialization::detail::ReadDataSourceList(text, nvk::json::TextForm::SuperObject,
                                                        kClientDataSet,
                                                        nvk::serialization::detail::ReadPath::Tree);
}

nvk::rtl::TObjectList* ReadTreeUtf8(const std::string& text) {
  return nvk::serialization::detail::ReadDataSourceListUtf8(
      text, nvk::json::TextForm::SuperObject, kClientDataSet,
      nvk::serialization::detail::ReadPath::Tree);
}

void ReadTreeUtf16(benchmark::State& state) {
  const Workload& w = GetWorkload(state);
  for (auto _ : state) {
    nvk::serialization::DataSourceListPtr list(ReadTree(w.utf16));
    benchmark::DoNotOptimize(list->Count());
  }
  Finish(state, w);
}

void ReadTreeUtf8(benchmark::State& state) {
  const Workload& w = GetWorkload(state);
  for (auto _ : state) {
    nvk::serialization::DataSourceListPtr list(ReadTreeUtf8(w.utf8));
    benchmark::DoNotOptimize(list->Count());
  }
  Finish(state, w);
}

void ReadUtf8ViaUtf16(benchmark::State& state) {
  const Workload& w = GetWorkload(state);
  for (auto _ : state) {
    const nvk::rtl::String text = nvk::rtl::FromUtf8(w.utf8);
    nvk::serialization::DataSourceListPtr list(ReadOneThread(text));
    benchmark::DoNotOptimize(list->Count());
  }
  Finish(state, w);
}

const Shape kShapes[] = {
    {1000, 1, 40}, {10000, 1, 40}, {100000, 1, 40}, {10000, 2, 40},  {10000, 3, 40},  {10000, 1, 4},
    {10000, 2, 4}, {10000, 3, 4},  {10000, 1, 160}, {10000, 2, 160}, {10000, 3, 160},
};

void PrintRatios(const nvk::bench::RatioReporter& times) {
  auto ratio = [&](const char* label, const char* a, const char* b, const Shape& s) {
    char ka[128], kb[128];
    std::snprintf(ka, sizeof ka, "%s/%lld/%lld/%lld", a, static_cast<long long>(s.masters),
                  static_cast<long long>(s.seed), static_cast<long long>(s.max_length));
    std::snprintf(kb, sizeof kb, "%s/%lld/%lld/%lld", b, static_cast<long long>(s.masters),
                  static_cast<long long>(s.seed), static_cast<long long>(s.max_length));
    const double* x = times.Find(ka);
    const double* y = times.Find(kb);
    if (x && y)
      std::printf("%-44s N=%-7lld S=%lld L=%-4lld %.2f\n", label, static_cast<long long>(s.masters),
                  static_cast<long long>(s.seed), static_cast<long long>(s.max_length), *x / *y);
  };
  std::printf("\nRatios (time / time; below 1 means ours is faster):\n");
  for (const Shape& s : kShapes) {
    ratio("parse  ours UTF-16 / RapidJSON UTF16", "Parse/Ours_UTF16", "Parse/RapidJSON_UTF16", s);
    ratio("parse  ours UTF-16 / simdjson DOM", "Parse/Ours_UTF16", "Parse/simdjson_DOM_UTF8", s);
    ratio("parse  ours UTF-8 / simdjson DOM", "Parse/Ours_UTF8", "Parse/simdjson_DOM_UTF8", s);
    ratio("read   nvkSerializer2 UTF-16 / RapidJSON parse", "Read/nvkSerializer2_UTF16",
          "Parse/RapidJSON_UTF16", s);
    ratio("read   ReadDataSourceListUtf8 / RapidJSON parse", "Read/ReadDataSourceListUtf8",
          "Parse/RapidJSON_UTF16", s);
    ratio("read   UTF-8 / FromUtf8 + UTF-16 read", "Read/ReadDataSourceListUtf8",
          "Read/FromUtf8_then_UTF16", s);
    ratio("read   streamed / tree, UTF-16", "Read/nvkSerializer2_UTF16", "Read/tree_UTF16", s);
    ratio("read   streamed / tree, UTF-8", "Read/ReadDataSourceListUtf8", "Read/tree_UTF8", s);
    ratio("read   default threads / one thread, UTF-16", "Read/threads_UTF16",
          "Read/nvkSerializer2_UTF16", s);
    ratio("read   default threads / one thread, UTF-8", "Read/threads_UTF8",
          "Read/ReadDataSourceListUtf8", s);
    ratio("read   default threads UTF-16 / RapidJSON parse", "Read/threads_UTF16",
          "Parse/RapidJSON_UTF16", s);
  }
}

// One line per shape: the memory in use at each read's peak (the text it
// reads, which the caller holds, and the call's own peak beyond what was
// live before it) over the least it could be, the text and the datasets the
// call leaves.
void PrintMemory() {
  using nvk::bench::heap::PeakOf;
  const nvk::bench::heap::Counting counting;
  std::printf("\nMemory at a read's peak (text + the call's peak) over text + datasets built:\n");
  for (const Shape& s : kShapes) {
    const Workload w = MakeWorkload(s);
    const double utf16_bytes = static_cast<double>(w.utf16.size() * sizeof(char16_t));
    const double utf8_bytes = static_cast<double>(w.utf8.size());
    using nvk::serialization::DataSourceListPtr;
    auto read = [](auto fn) {
      int64_t kept = 0;
      const int64_t peak = PeakOf([&] {
        const int64_t before = nvk::bench::heap::Live();
        DataSourceListPtr list(fn());
        kept = nvk::bench::heap::Live() - before;
      });
      return std::pair<double, double>(static_cast<double>(peak), static_cast<double>(kept));
    };
    const auto so = read([&] { return ReadOneThread(w.utf16); });
    const auto tree = read([&] { return ReadTree(w.utf16); });
    const auto so8 = read([&] { return ReadOneThreadUtf8(w.utf8); });
    const auto tree8 = read([&] { return ReadTreeUtf8(w.utf8); });
    const auto threads = read([&] { return nvkSerializer2::DeSerializeTDataSourceList(w.utf16); });
    const auto threads8 = read([&] {
      return nvk::serialization::ReadDataSourceListUtf8(w.utf8, nvk::json::TextForm::SuperObject);
    });
    double rapid = 0;
#ifdef NVK_HAVE_RAPIDJSON
    rapid = static_cast<double>(PeakOf([&] {
      rapidjson::GenericDocument<rapidjson::UTF16<char16_t>> d;
      d.Parse(w.utf16.c_str());
    }));
#endif
    auto in_use = [](double text, const std::pair<double, double>& figures) {
      return (text + figures.first) / (text + figures.second);
    };
    std::printf(
        "N=%-7lld S=%lld L=%-4lld text %.1f MB (UTF-8 %.1f), datasets %.1f MB: UTF-16 read %.2fx "
        "(tree %.2fx), UTF-8 read %.2fx (tree %.2fx); default threads UTF-16 %.2fx, UTF-8 %.2fx; "
        "RapidJSON parse %.2fx the UTF-16 text\n",
        static_cast<long long>(s.masters), static_cast<long long>(s.seed),
        static_cast<long long>(s.max_length), utf16_bytes / 1e6, utf8_bytes / 1e6, so.second / 1e6,
        in_use(utf16_bytes, so), in_use(utf16_bytes, tree), in_use(utf8_bytes, so8),
        in_use(utf8_bytes, tree8), in_use(utf16_bytes, threads), in_use(utf8_bytes, threads8),
        rapid / utf16_bytes);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool memory = !nvk::bench::TakeFlag(argc, argv, "--no_memory");
  // Shape after shape, the peers of a shape as one group (common/groups.h),
  // so that the runs a ratio compares are close in time.
  struct Peer {
    const char* name;
    void (*fn)(benchmark::State&);
  };
  const Peer peers[] = {
      {"Parse/Ours_UTF16", ParseOurs},
      {"Parse/Ours_UTF8", ParseOursUtf8},
#ifdef NVK_HAVE_RAPIDJSON
      {"Parse/RapidJSON_UTF16", ParseRapidJSON},
#endif
#ifdef NVK_HAVE_SIMDJSON
      {"Parse/simdjson_DOM_UTF8", ParseSimdjson},
#endif
      {"Read/nvkSerializer2_UTF16", ReadUtf16},
      {"Read/ReadDataSourceListUtf8", ReadUtf8},
      {"Read/tree_UTF16", ReadTreeUtf16},
      {"Read/tree_UTF8", ReadTreeUtf8},
      {"Read/FromUtf8_then_UTF16", ReadUtf8ViaUtf16},
      {"Read/threads_UTF16", ReadParallelUtf16},
      {"Read/threads_UTF8", ReadParallelUtf8},
  };
  nvk::bench::Groups groups;
  for (const Shape& s : kShapes) {
    groups.Begin();
    for (const Peer& p : peers) {
      char name[96];
      std::snprintf(name, sizeof name, "%s/%lld/%lld/%lld", p.name,
                    static_cast<long long>(s.masters), static_cast<long long>(s.seed),
                    static_cast<long long>(s.max_length));
      groups.Add(name);
      benchmark::RegisterBenchmark(p.name, p.fn)
          ->Args({s.masters, s.seed, s.max_length})
          ->Unit(benchmark::kMillisecond);
    }
  }

  nvk::bench::Groups::InterleaveByDefault(argc, argv);
  benchmark::Initialize(&argc, argv);
  nvk::bench::RatioReporter reporter;
  groups.Run(reporter);
  PrintRatios(reporter);
  if (memory) PrintMemory();
  benchmark::Shutdown();
  return 0;
}
