// The JSON layer on the data-source list document: a master "Pedido" of N
// records (6 string fields), each with a detail "Itens" of 4 records of 5
// fields, N = 1,000 / 10,000 / 100,000, in the SuperObject form, the values
// 1 to L characters long drawn from a seed S, some with "/", quotation marks
// and accented letters. Every size runs on several shapes (S, L): short
// values, values of a few dozen characters, long values, other seeds; a
// cost that depends on the data (escapes, string lengths, the memory a
// large document needs) shows as a ratio that moves across them.
//
// Parse: our lenient parser and our uLkJSON parser on the UTF-16 text,
// RapidJSON's GenericDocument over its UTF16 encoding on the same UTF-16
// text, simdjson's DOM on the UTF-8 form of the same document (its parser
// reused, as it is meant to be used), and our lenient parser on that UTF-8.
// Write (the first shape only): our streaming writer (both forms) and
// RapidJSON's Writer into a UTF-16 GenericStringBuffer, from the same
// records in memory; the floor is a memcpy of the document's size.
// One document is held at a time: the runs of a size and shape follow each
// other, their repetitions shuffled among each other (common/groups.h),
// then the next document is made. The ratios are printed at the end;
// each run also gives "faults", the page faults per call.

#include <benchmark/benchmark.h>
#include <nvk/json/document.h>
#include <nvk/json/text.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "common/groups.h"
#include "common/page_faults.h"
#include "common/pedido.h"
#include "common/ratio_reporter.h"

#ifdef NVK_HAVE_RAPIDJSON
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#endif
#ifdef NVK_HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace {

using nvk::bench::FieldShape;
using nvk::bench::kItensPerPedido;

// The values of a document: their seed and longest length.
struct Shape {
  int64_t seed;
  int64_t max_length;
};
constexpr Shape kShapes[] = {{42, 40}, {7, 40}, {2024, 4}, {99, 160}};
constexpr int64_t kSizes[] = {1000, 10000, 100000};

struct Workload {
  std::vector<std::u16string> master_values;  // N x 6
  std::vector<std::u16string> detail_values;  // N x 4 x 5
  size_t records = 0;
  std::u16string super_object;  // the document in the SuperObject form
  std::string utf8;             // the same in UTF-8
};

// Writes the document of the workload, members in the form's order.
template <class W>
void WriteDocument(const Workload& w, W& out, nvk::json::TextForm form) {
  static constexpr std::u16string_view kEntry[] = {u"Name", u"Value", u"Size", u"Type"};
  static constexpr std::u16string_view kDataset[] = {u"Name", u"Items"};
  static constexpr std::u16string_view kDetail[] = {u"Name", u"Items", u"Type", u"IndexFieldNames",
                                                    u"MasterFields"};
  const auto entry_order = nvk::json::MemberOrder(form, kEntry);
  const auto dataset_order = nvk::json::MemberOrder(form, kDataset);
  const auto detail_order = nvk::json::MemberOrder(form, kDetail);
  const bool lk = form == nvk::json::TextForm::LkJSON;

  auto entry = [&](const FieldShape& f, const std::u16string& value) {
    out.BeginObject();
    for (size_t k : entry_order) {
      out.Key(kEntry[k]);
      switch (k) {
        case 0:
          out.String(f.name);
          break;
        case 1:
          out.String(value);
          break;
        case 2:
          lk ? out.Double(f.size) : out.Integer(f.size);
          break;
        default:
          out.String(u"string");
          break;
      }
    }
    out.EndObject();
  };
  auto detail = [&](size_t master) {
    out.BeginObject();
    for (size_t k : detail_order) {
      out.Key(kDetail[k]);
      switch (k) {
        case 0:
          out.String(u"Itens");
          break;
        case 1:
          out.BeginArray();
          for (size_t r = 0; r < kItensPerPedido; ++r) {
            out.BeginArray();
            for (size_t f = 0; f < std::size(nvk::bench::kItensFields); ++f)
              entry(nvk::bench::kItensFields[f],
                    w.detail_values[(master * kItensPerPedido + r) *
                                        std::size(nvk::bench::kItensFields) +
                                    f]);
            out.EndArray();
          }
          out.EndArray();
          break;
        case 2:
          out.String(u"dataset");
          break;
        default:
          out.String(u"Numero");
          break;
      }
    }
    out.EndObject();
  };
  out.BeginArray();
  out.BeginObject();
  for (size_t k : dataset_order) {
    out.Key(kDataset[k]);
    if (k == 0) {
      out.String(u"Pedido");
      continue;
    }
    out.BeginArray();
    for (size_t r = 0; r < w.records; ++r) {
      out.BeginArray();
      for (size_t f = 0; f < std::size(nvk::bench::kPedidoFields); ++f)
        entry(nvk::bench::kPedidoFields[f],
              w.master_values[r * std::size(nvk::bench::kPedidoFields) + f]);
      detail(r);
      out.EndArray();
    }
    out.EndArray();
  }
  out.EndObject();
  out.EndArray();
}

#ifdef NVK_HAVE_RAPIDJSON
using RJEncoding = rapidjson::UTF16<char16_t>;
using RJBuffer = rapidjson::GenericStringBuffer<RJEncoding>;
using RJWriter = rapidjson::Writer<RJBuffer, RJEncoding, RJEncoding>;

// RapidJSON's Writer behind the shape WriteDocument writes through.
struct RapidJSONOut {
  RJWriter& w;
  void BeginArray() { w.StartArray(); }
  void EndArray() { w.EndArray(); }
  void BeginObject() { w.StartObject(); }
  void EndObject() { w.EndObject(); }
  void Key(std::u16string_view k) { w.Key(k.data(), static_cast<rapidjson::SizeType>(k.size())); }
  void String(std::u16string_view s) {
    w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
  }
  void Integer(int64_t v) { w.Int64(v); }
  void Double(double v) { w.Double(v); }
};
#endif

// The workload of a run's arguments (N, S, L); the one before is dropped.
const Workload& GetWorkload(const benchmark::State& state) {
  static std::tuple<int64_t, int64_t, int64_t> key;
  static std::unique_ptr<Workload> slot;
  const std::tuple<int64_t, int64_t, int64_t> wanted{state.range(0), state.range(1),
                                                     state.range(2)};
  if (slot && key == wanted) return *slot;
  slot.reset();
  key = wanted;
  slot = std::make_unique<Workload>();
  Workload& w = *slot;
  const size_t n = static_cast<size_t>(state.range(0));
  uint64_t seed = static_cast<uint64_t>(state.range(1));
  const int max_length = static_cast<int>(state.range(2));
  w.records = n;
  const size_t master = n * std::size(nvk::bench::kPedidoFields);
  w.master_values.reserve(master);
  for (size_t i = 0; i < master; ++i)
    w.master_values.push_back(nvk::bench::RandomValue(seed, max_length));
  const size_t detail = n * kItensPerPedido * std::size(nvk::bench::kItensFields);
  w.detail_values.reserve(detail);
  for (size_t i = 0; i < detail; ++i)
    w.detail_values.push_back(nvk::bench::RandomValue(seed, max_length));
  nvk::json::Writer so(nvk::json::TextForm::SuperObject);
  WriteDocument(w, so, nvk::json::TextForm::SuperObject);
  w.super_object = so.Take();
  w.utf8 = nvk::rtl::ToUtf8(w.super_object);
  return w;
}

void Finish(benchmark::State& state, const Workload& w, const nvk::bench::FaultCount& faults) {
  faults.Report(state);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * w.records));
  state.counters["MB_utf16"] = static_cast<double>(w.super_object.size() * 2) / 1e6;
}

void ParseOurs(benchmark::State& state) {
  const Workload& w = GetWorkload(state);
  const nvk::bench::FaultCount faults;
  for (auto _ : state) {
    nvk::json::Document d = nvk::json::Document::Parse(w.super_object);
    benchmark::DoNotOptimize(d.Root().Length());
  }
  Finish(state, w, faults);
}

void ParseLkJSON(benchmark::State& state) {
  const Workload& w = GetWorkload(state);
  const nvk::bench::FaultCount faults;
  for (auto _ : state) {
    nvk::json::Document d = nvk::json::Document::ParseLkJSON(w.super_object);
    benchmark::DoNotOptimize(d.Root().Length());
  }
  Finish(state, w, faults);
}

void ParseOursUtf8(benchmark::State& state) {
  const Workload& w = GetWorkload(state);
  const nvk::bench::FaultCount faults;
  for (auto _ : state) {
    nvk::json::Document d = nvk::json::Document::ParseUtf8(w.utf8);
    benchmark::DoNotOptimize(d.Root().Length());
  }
  Finish(state, w, faults);
}

#ifdef NVK_HAVE_RAPIDJSON
void ParseRapidJSON(benchmark::State& state) {
  const Workload& w = GetWorkload(state);
  const nvk::bench::FaultCount faults;
  for (auto _ : state) {
    rapidjson::GenericDocument<RJEncoding> d;
    d.Parse(w.super_object.c_str());
    if (d.HasParseError()) state.SkipWithError("RapidJSON parse error");
    benchmark::DoNotOptimize(d.Size());
  }
  Finish(state, w, faults);
}
#endif

#ifdef NVK_HAVE_SIMDJSON
void ParseSimdjson(benchmark::State& state) {
  const Workload& w = GetWorkload(state);
  const simdjson::padded_string text(w.utf8);
  simdjson::dom::parser parser;  // reused across iterations, as simdjson is meant to be used
  const nvk::bench::FaultCount faults;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(text).get(root) != simdjson::SUCCESS) state.SkipWithError("simdjson error");
    benchmark::DoNotOptimize(root);
  }
  Finish(state, w, faults);
}
#endif

void WriteOurs(benchmark::State& state, nvk::json::TextForm form) {
  const Workload& w = GetWorkload(state);
  const nvk::bench::FaultCount faults;
  for (auto _ : state) {
    nvk::json::Writer out(form);
    WriteDocument(w, out, form);
    nvk::rtl::String text = out.Take();
    benchmark::DoNotOptimize(text.data());
  }
  Finish(state, w, faults);
}

#ifdef NVK_HAVE_RAPIDJSON
// The text as RapidJSON leaves it, in its buffer; and handed over as a
// String, which is what a writer of this framework returns.
void WriteRapidJSON(benchmark::State& state, bool to_string) {
  const Workload& w = GetWorkload(state);
  const nvk::bench::FaultCount faults;
  for (auto _ : state) {
    RJBuffer buffer;
    RJWriter writer(buffer);
    RapidJSONOut out{writer};
    WriteDocument(w, out, nvk::json::TextForm::SuperObject);
    if (to_string) {
      nvk::rtl::String text(buffer.GetString(), buffer.GetSize() / sizeof(char16_t));
      benchmark::DoNotOptimize(text.data());
    } else {
      benchmark::DoNotOptimize(buffer.GetString());
    }
  }
  Finish(state, w, faults);
}
#endif

void Memcpy(benchmark::State& state) {
  const Workload& w = GetWorkload(state);
  const size_t bytes = w.super_object.size() * sizeof(char16_t);
  const nvk::bench::FaultCount faults;
  for (auto _ : state) {
    std::unique_ptr<char[]> copy(new char[bytes]);
    std::memcpy(copy.get(), w.super_object.data(), bytes);
    benchmark::DoNotOptimize(copy.get());
    benchmark::ClobberMemory();
  }
  Finish(state, w, faults);
}

// The ratios, after the run: a's time over b's for each size and shape.
void PrintRatios(const nvk::bench::RatioReporter& times) {
  auto key = [](const char* name, int64_t n, const Shape& s) {
    char k[128];
    std::snprintf(k, sizeof k, "%s/%lld/%lld/%lld", name, static_cast<long long>(n),
                  static_cast<long long>(s.seed), static_cast<long long>(s.max_length));
    return std::string(k);
  };
  auto ratio = [&](const char* label, const char* a, const char* b, int64_t n, const Shape& s) {
    const double* x = times.Find(key(a, n, s).c_str());
    const double* y = times.Find(key(b, n, s).c_str());
    if (x && y)
      std::printf("%-42s N=%-7lld S=%-5lld L=%-4lld %.2f\n", label, static_cast<long long>(n),
                  static_cast<long long>(s.seed), static_cast<long long>(s.max_length), *x / *y);
  };
  std::printf("\nRatios (time / time; below 1 means ours is faster):\n");
  for (const Shape& s : kShapes)
    for (int64_t n : kSizes) {
      ratio("parse  ours / RapidJSON UTF16", "Parse/Ours", "Parse/RapidJSON_UTF16", n, s);
      ratio("parse  ours / simdjson DOM (on UTF-8)", "Parse/Ours", "Parse/simdjson_DOM_UTF8", n, s);
      ratio("parse  uLkJSON / RapidJSON UTF16", "Parse/LkJSON", "Parse/RapidJSON_UTF16", n, s);
      ratio("parse  ours UTF-8 / simdjson DOM", "Parse/Ours_UTF8", "Parse/simdjson_DOM_UTF8", n, s);
    }
  const Shape& first = kShapes[0];
  for (int64_t n : kSizes) {
    ratio("write  ours SuperObject / RapidJSON", "Write/Ours_SuperObject", "Write/RapidJSON_UTF16",
          n, first);
    ratio("write  ours SuperObject / RapidJSON+String", "Write/Ours_SuperObject",
          "Write/RapidJSON_UTF16_String", n, first);
    ratio("write  ours uLkJSON / RapidJSON", "Write/Ours_LkJSON", "Write/RapidJSON_UTF16", n,
          first);
    ratio("write  ours SuperObject / memcpy", "Write/Ours_SuperObject", "Floor/memcpy", n, first);
  }
  // Time per record at the largest size over the smallest (1 when linear).
  for (const char* name : {"Parse/Ours", "Parse/LkJSON", "Write/Ours_SuperObject"}) {
    const double* small = times.Find(key(name, kSizes[0], first).c_str());
    const double* large = times.Find(key(name, kSizes[2], first).c_str());
    if (small && large)
      std::printf(
          "per record, N=%lld / N=%lld, %-24s %.2f\n", static_cast<long long>(kSizes[2]),
          static_cast<long long>(kSizes[0]), name,
          (*large / static_cast<double>(kSizes[2])) / (*small / static_cast<double>(kSizes[0])));
  }
}

}  // namespace

int main(int argc, char** argv) {
  struct Peer {
    const char* name;
    void (*fn)(benchmark::State&);
  };
  const Peer parsers[] = {
      {"Parse/Ours", ParseOurs},
#ifdef NVK_HAVE_RAPIDJSON
      {"Parse/RapidJSON_UTF16", ParseRapidJSON},
#endif
#ifdef NVK_HAVE_SIMDJSON
      {"Parse/simdjson_DOM_UTF8", ParseSimdjson},
#endif
      {"Parse/Ours_UTF8", ParseOursUtf8},
      {"Parse/LkJSON", ParseLkJSON},
  };
  const Peer writers[] = {
      {"Write/Ours_SuperObject",
       [](benchmark::State& s) { WriteOurs(s, nvk::json::TextForm::SuperObject); }},
      {"Write/Ours_LkJSON", [](benchmark::State& s) { WriteOurs(s, nvk::json::TextForm::LkJSON); }},
#ifdef NVK_HAVE_RAPIDJSON
      {"Write/RapidJSON_UTF16", [](benchmark::State& s) { WriteRapidJSON(s, false); }},
      {"Write/RapidJSON_UTF16_String", [](benchmark::State& s) { WriteRapidJSON(s, true); }},
#endif
      {"Floor/memcpy", Memcpy},
  };
  // Size after size, shape after shape, the peers of a document as one
  // group (common/groups.h), so that the runs a ratio compares are close in
  // time.
  nvk::bench::Groups groups;
  auto add = [&groups](const Peer& p, int64_t n, const Shape& s) {
    char name[96];
    std::snprintf(name, sizeof name, "%s/%lld/%lld/%lld", p.name, static_cast<long long>(n),
                  static_cast<long long>(s.seed), static_cast<long long>(s.max_length));
    groups.Add(name);
    benchmark::RegisterBenchmark(p.name, p.fn)
        ->Args({n, s.seed, s.max_length})
        ->Unit(benchmark::kMillisecond);
  };
  for (int64_t n : kSizes)
    for (const Shape& s : kShapes) {
      groups.Begin();
      for (const Peer& p : parsers) add(p, n, s);
      if (&s == &kShapes[0])
        for (const Peer& p : writers) add(p, n, s);
    }

  nvk::bench::Groups::InterleaveByDefault(argc, argv);
  benchmark::Initialize(&argc, argv);
  nvk::bench::RatioReporter reporter;
  groups.Run(reporter);
  PrintRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
