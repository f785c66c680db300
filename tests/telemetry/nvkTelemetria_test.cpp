#include <gtest/gtest.h>
#include <nvk/com/com.h>
#include <nvk/http/detail/test_route.h>
#include <nvk/http/winhttp.h>
#include <nvk/rtl/file_lock.h>
#include <nvk/rtl/inifiles.h>
#include <nvk/telemetry/nvkTelemetria.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "common/temp_dir.h"
#include "platform/http/test_http_server.h"

namespace nvkTelemetria {
namespace {

namespace fs = std::filesystem;
using nvk::rtl::EncodeDate;
using nvk::test_support::TestHttpServer;

// The identity of the example batch.
const Identity kIdentidade{u"11111111111111", u"22222222222222", u"Doc", u"A1", u"1.0"};

// The protected operations, opened for the tests.
class Telemetria : public TnvkTelemetria {
 public:
  using TnvkTelemetria::EventoNaData;
  using TnvkTelemetria::MontarBatch;
  using TnvkTelemetria::NomeDoPeriodo;
  using TnvkTelemetriaBase::EncodeBase64;
  using TnvkTelemetriaBase::Enviar;
  using TnvkTelemetriaBase::ListarArquivosIni;
  using TnvkTelemetriaBase::SemanaDoMes;

  // An event with the identity of the example batch.
  void Em(nvk::rtl::TDateTime data, const std::string& dir, std::u16string_view acao) {
    EventoNaData(data, nvk::rtl::FromUtf8(dir), kIdentidade, acao);
  }
};

std::string DecodeBase64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : c == '/' ? 63 : -1;
  };
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) break;  // padding
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// A text's code units as bytes, as the body carries the batch.
std::string Latin1(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out += static_cast<char>(c & 0xFF);
  return out;
}

const std::string kExemplo =
    R"({"componente":"Doc","instalacao":"A1","versao":"1.0","cnpjSoftwareHouse":"11111111111111",)"
    R"("cnpjEmitente":"22222222222222","acoes":[{ "descricao":"Consultar", "total":3 },)"
    R"({ "descricao":"Imprimir", "total":12 }]})";

// A fresh telemetry directory, and every request of the endpoint routed to
// a server of the test's own (never anywhere else).
class Telemetry : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = nvk::test_support::MakeTempDir("nvk-telemetria");
    ASSERT_FALSE(root_.empty());
    dir_ = root_ + "uso/";
    Serve(200);
  }
  void TearDown() override {
    nvk::http::detail::ClearTestRoute();
    server_.reset();
    fs::remove_all(root_);
  }

  // Starts a server answering with status (0: never answers), or none at
  // all, and routes the endpoint there.
  void Serve(std::optional<int> status, long stall_ms = 30000) {
    nvk::http::detail::ClearTestRoute();
    server_.reset();
    int port = TestHttpServer::UnusedPort();
    if (status) {
      server_.emplace(*status);
      port = server_->Port();
    }
    nvk::http::detail::TestRoute route{NVK_TELEMETRY_HOST, 80, port};
    route.stall_timeout_ms = stall_ms;
    nvk::http::detail::SetTestRoute(route);
  }
  std::vector<nvk::test_support::HttpRequest> Requests() const {
    return server_ ? server_->Requests() : std::vector<nvk::test_support::HttpRequest>{};
  }
  // The batch documents the server received, decoded.
  std::vector<std::string> Batches() const {
    std::vector<std::string> out;
    for (const auto& r : Requests()) out.push_back(DecodeBase64(r.body));
    return out;
  }

  void Put(const std::string& name, std::string_view bytes) {
    fs::create_directories(dir_);
    std::ofstream(dir_ + name, std::ios::binary) << bytes;
  }
  std::string Bytes(const std::string& name) const {
    std::ifstream in(dir_ + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // The entries of the directory, less the telemetry's own files (its lock
  // files and its upload state, all named ".nvk-...").
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    if (fs::exists(dir_))
      for (const auto& e : fs::directory_iterator(dir_))
        if (e.path().filename().string().rfind(".nvk-", 0) != 0)
          names.insert(e.path().filename().string());
    return names;
  }
  // The upload state as name=value pairs; empty when there is none.
  std::map<std::string, std::string> State() const {
    std::map<std::string, std::string> out;
    std::ifstream in(dir_ + ".nvk-estado");
    for (std::string line; std::getline(in, line);) {
      size_t eq = line.find('=');
      if (eq != std::string::npos) out[line.substr(0, eq)] += line.substr(eq + 1);
    }
    return out;
  }
  // As if the back-off had passed: the next attempt moved into the past.
  void EndBackOff() {
    std::map<std::string, std::string> st = State();
    ASSERT_FALSE(st.empty());
    std::ofstream out(dir_ + ".nvk-estado", std::ios::trunc);
    for (const auto& [k, v] : st) out << k << "=" << (k == "proxima" ? "0" : v) << "\n";
  }

  std::string root_, dir_;
  std::optional<TestHttpServer> server_;
  Telemetria t_;
};

TEST_F(Telemetry, SemanaDoMesOnTheWorkedCases) {
  struct Case {
    int y, m, d, week;
  } cases[] = {
      {2024, 9, 1, 1}, {2024, 9, 7, 1},  {2024, 9, 8, 2},  {2024, 9, 30, 5},  // starts Sunday
      {2026, 2, 1, 1}, {2026, 2, 28, 4},                                      // starts Sunday
      {2024, 6, 1, 1}, {2024, 6, 2, 2},  {2024, 6, 30, 6},                    // starts Saturday
      {2024, 5, 1, 1}, {2024, 5, 4, 1},  {2024, 5, 5, 2},  {2024, 5, 31, 5},  // starts Wednesday
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.y << "-" << c.m << "-" << c.d);
    EXPECT_EQ(t_.SemanaDoMes(EncodeDate(c.y, c.m, c.d)), c.week);
    EXPECT_EQ(t_.SemanaDoMes(EncodeDate(c.y, c.m, c.d) + 0.999), c.week);  // time ignored
  }
  // Over whole years: the week starts at 1 on the 1st and grows by one on
  // each Sunday after it, never beyond 6.
  for (nvk::rtl::TDateTime d = EncodeDate(2023, 1, 1); d < EncodeDate(2029, 1, 1); d += 1) {
    int week = t_.SemanaDoMes(d);
    if (nvk::rtl::DayOf(d) == 1) {
      ASSERT_EQ(week, 1) << d;
    } else {
      int before = t_.SemanaDoMes(d - 1);
      ASSERT_EQ(week, before + (nvk::rtl::DayOfWeek(d) == 1 ? 1 : 0)) << d;
    }
    ASSERT_LE(week, 6) << d;
  }
}

TEST_F(Telemetry, PeriodFilesAreNamedByYearMonthAndWeek) {
  struct Case {
    int y, m, d;
    const char* name;
  } cases[] = {
      {2024, 6, 1, "2024-06-1.ini"},   {2024, 6, 2, "2024-06-2.ini"},
      {2024, 6, 30, "2024-06-6.ini"},  {2024, 7, 1, "2024-07-1.ini"},
      {2024, 12, 31, "2024-12-5.ini"}, {987, 3, 9, "0987-03-2.ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = root_ + c.name + ".d/";
    t_.Em(EncodeDate(c.y, c.m, c.d), dir, u"Consultar");
    dir_ = dir;
    EXPECT_EQ(Entries(), std::set<std::string>{c.name});
  }
  EXPECT_TRUE(Requests().empty());
}

TEST_F(Telemetry, EventsCountInTheCurrentPeriodFile) {
  const nvk::rtl::TDateTime junho1 = EncodeDate(2024, 6, 1);
  dir_ = root_ + "novo/nivel/";  // missing, with a missing level above
  t_.Em(junho1, dir_, u"Consultar");
  EXPECT_EQ(Bytes("2024-06-1.ini"), "[DIAGNOSTIC]\r\nConsultar=1\r\n");
  t_.Em(junho1, dir_, u"Consultar");
  EXPECT_EQ(Bytes("2024-06-1.ini"), "[DIAGNOSTIC]\r\nConsultar=2\r\n");
  t_.Em(junho1, dir_, u"Imprimir");
  t_.Em(junho1, dir_, u"consultar");  // keys ignore letter case
  EXPECT_EQ(Bytes("2024-06-1.ini"), "[DIAGNOSTIC]\r\nConsultar=3\r\nImprimir=1\r\n");

  // A count edited into something else starts again at 1; the limit holds.
  Put("2024-06-1.ini", "[DIAGNOSTIC]\r\nConsultar=abc\r\nImprimir=2147483647\r\n");
  t_.Em(junho1, dir_, u"Consultar");
  t_.Em(junho1, dir_, u"Imprimir");
  EXPECT_EQ(Bytes("2024-06-1.ini"), "[DIAGNOSTIC]\r\nConsultar=1\r\nImprimir=2147483647\r\n");
  EXPECT_EQ(Entries(), std::set<std::string>{"2024-06-1.ini"});
  EXPECT_TRUE(Requests().empty());
}

TEST_F(Telemetry, NewPeriodPostsTheLastOneAsTheExampleBatch) {
  for (int i = 0; i < 3; ++i) t_.Em(EncodeDate(2024, 6, 1), dir_, u"Consultar");
  for (int i = 0; i < 12; ++i) t_.Em(EncodeDate(2024, 6, 1), dir_, u"Imprimir");
  EXPECT_TRUE(Requests().empty());

  t_.Em(EncodeDate(2024, 6, 2), dir_, u"Salvar");
  std::vector<nvk::test_support::HttpRequest> got = Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/v2/batch");
  EXPECT_EQ(*got[0].Header("Host"), NVK_TELEMETRY_HOST);
  EXPECT_EQ(got[0].Header("Content-Type"), nullptr);
  EXPECT_EQ(DecodeBase64(got[0].body), kExemplo);
  EXPECT_EQ(Entries(), std::set<std::string>{"2024-06-2.ini"});
  EXPECT_EQ(Bytes("2024-06-2.ini"), "[DIAGNOSTIC]\r\nSalvar=1\r\n");
}

TEST_F(Telemetry, PeriodStartCollectsEveryIniFileOnce) {
  Put("2024-04-1.ini", "[DIAGNOSTIC]\r\nA=1\r\n");
  Put("2024-05-3.ini", "[DIAGNOSTIC]\nB=2\nManual=abc\n");  // the bad count is left out
  Put("outro.INI", "[X]\r\nC=3\r\n[Y]\r\nC=4\r\n");         // any section, any case
  Put(".oculto.ini", "D=5");
  Put("so-secao.ini", "[DIAGNOSTIC]\r\n");  // nothing counted: deleted, not posted
  Put("vazio.ini", "");
  Put("nota.txt", "E=6");
  fs::create_directories(dir_ + "sub.ini");
  Put("sub.ini/dentro.ini", "F=7");
#ifdef _WIN32
  constexpr int kListed = 6;  // Windows has no FIFO to put among them
#else
  ASSERT_EQ(::mkfifo((dir_ + "fila.ini").c_str(), 0644), 0);  // no file: never opened
  constexpr int kListed = 7;
#endif

  nvk::rtl::TStringList listed;
  t_.ListarArquivosIni(nvk::rtl::FromUtf8(dir_), listed);
  std::vector<std::string> order;
  for (int i = 0; i < listed.Count(); ++i) {
    std::string name = nvk::rtl::ToUtf8(listed.Strings(i)).substr(dir_.size());
    if (name != "so-secao.ini" && name != "vazio.ini" && name != "fila.ini") order.push_back(name);
  }
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(listed.Count(), kListed);  // the subdirectory is not listed

#ifdef _WIN32
  t_.Em(EncodeDate(2024, 6, 2), dir_, u"Novo");  // no FIFO to report
#else
  try {
    t_.Em(EncodeDate(2024, 6, 2), dir_, u"Novo");
    ADD_FAILURE() << "the FIFO was not reported";
  } catch (const EnvkTelemetriaException& e) {
    EXPECT_EQ(e.Message(), u"Arquivo de telemetria ignorado (ilegível ou não é arquivo comum): " +
                               nvk::rtl::FromUtf8(dir_ + "fila.ini"));
  }
#endif
  auto batch = [](std::string acoes) {
    return R"({"componente":"Doc","instalacao":"A1","versao":"1.0",)"
           R"("cnpjSoftwareHouse":"11111111111111","cnpjEmitente":"22222222222222","acoes":[)" +
           acoes + "]}";
  };
  std::map<std::string, std::string> expected = {
      {"2024-04-1.ini", batch(R"({ "descricao":"A", "total":1 })")},
      {"2024-05-3.ini", batch(R"({ "descricao":"B", "total":2 })")},
      {"outro.INI", batch(R"({ "descricao":"C", "total":3 },{ "descricao":"C", "total":4 })")},
      {".oculto.ini", batch(R"({ "descricao":"D", "total":5 })")},
  };
  std::vector<std::string> got = Batches();
  ASSERT_EQ(got.size(), 4u);  // one batch per file, in the order of the listing
  for (size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(order[i]);
    EXPECT_EQ(got[i], expected[order[i]]);
  }
#ifdef _WIN32
  EXPECT_EQ(Entries(), (std::set<std::string>{"2024-06-2.ini", "nota.txt", "sub.ini"}));
#else
  EXPECT_EQ(Entries(), (std::set<std::string>{"2024-06-2.ini", "nota.txt", "sub.ini", "fila.ini"}));
#endif
  EXPECT_TRUE(fs::exists(dir_ + "sub.ini/dentro.ini"));
  EXPECT_EQ(Bytes("2024-06-2.ini"), "[DIAGNOSTIC]\r\nNovo=1\r\n");  // counted all the same
  // Reported once: the next period start passes over the FIFO silently.
  t_.Em(EncodeDate(2024, 6, 9), dir_, u"Novo");
  EXPECT_EQ(Batches().size(), 5u);
#ifdef _WIN32
  EXPECT_EQ(Entries(), (std::set<std::string>{"2024-06-3.ini", "nota.txt", "sub.ini"}));
#else
  EXPECT_EQ(Entries(), (std::set<std::string>{"2024-06-3.ini", "nota.txt", "sub.ini", "fila.ini"}));
#endif
}

TEST_F(Telemetry, ListarArquivosIniListsFilesAndFlaggedDirectories) {
  Put("a.ini", "");
  Put("B.Ini", "");
  Put("c.ini.bak", "");
  fs::create_directories(dir_ + "plain.ini");
  fs::create_directories(dir_ + ".hidden.ini");  // directory with a further attribute
  nvk::rtl::TStringList lista;
  lista.Add(u"left over");
  t_.ListarArquivosIni(nvk::rtl::FromUtf8(dir_), lista);
  std::set<std::string> got;
  for (int i = 0; i < lista.Count(); ++i) got.insert(nvk::rtl::ToUtf8(lista.Strings(i)));
  EXPECT_EQ(got, (std::set<std::string>{dir_ + "a.ini", dir_ + "B.Ini", dir_ + ".hidden.ini"}));

  t_.ListarArquivosIni(nvk::rtl::FromUtf8(root_ + "missing/"), lista);
  EXPECT_EQ(lista.Count(), 0);
}

TEST_F(Telemetry, EmptyDirectorySwitchesTheCallOff) {
  Put("2024-05-1.ini", "A=1");
  String periodo = t_.NomeDoPeriodo(nvk::rtl::Date()) + u".ini";
  t_.Evento(u"", u"1", u"2", u"Doc", u"A1", u"Consultar", u"1.0");
  t_.EventoNaData(EncodeDate(2024, 6, 2), u"", {u"1", u"2", u"Doc", u"A1", u"1.0"}, u"bad=name");
  EXPECT_FALSE(fs::exists(nvk::rtl::ToUtf8(periodo)));  // nothing in the working directory
  EXPECT_EQ(Entries(), std::set<std::string>{"2024-05-1.ini"});
  EXPECT_TRUE(Requests().empty());
}

TEST_F(Telemetry, EventoUsesTodaysPeriod) {
  // Nothing else in the directory, so no collection can post anything.
  GetTelemetria()->Evento(nvk::rtl::FromUtf8(dir_), u"1", u"2", u"Doc", u"A1", u"Hoje", u"1.0");
  delete GetTelemetria();
  std::string today = nvk::rtl::ToUtf8(t_.NomeDoPeriodo(nvk::rtl::Date())) + ".ini";
  if (Entries().count(today) == 0) {  // midnight passed in between
    today = nvk::rtl::ToUtf8(t_.NomeDoPeriodo(nvk::rtl::Date() - 1)) + ".ini";
  }
  EXPECT_EQ(Bytes(today), "[DIAGNOSTIC]\r\nHoje=1\r\n");
}

TEST_F(Telemetry, GetTelemetriaGivesTheSharedObjectUntilItIsDestroyed) {
  TnvkTelemetria* primeiro = GetTelemetria();
  ASSERT_NE(primeiro, nullptr);
  EXPECT_EQ(GetTelemetria(), primeiro);
  {
    TnvkTelemetria outro;  // destroying another object leaves the shared one
  }
  EXPECT_EQ(GetTelemetria(), primeiro);
  delete primeiro;
  TnvkTelemetria* segundo = GetTelemetria();
  ASSERT_NE(segundo, nullptr);
  EXPECT_EQ(GetTelemetria(), segundo);
  segundo->Evento(nvk::rtl::FromUtf8(dir_), u"1", u"2", u"Doc", u"A1", u"Usado", u"1.0");
  delete segundo;
  EXPECT_EQ(Entries().size(), 1u);
}

TEST_F(Telemetry, MontarBatchEntriesAndEscapes) {
  auto acoes = [](std::u16string_view texto) {
    String doc = Telemetria::MontarBatch(texto, {u"1", u"2", u"Doc", u"A1", u"1.0"});
    const String head =
        u"{\"componente\":\"Doc\",\"instalacao\":\"A1\",\"versao\":\"1.0\","
        u"\"cnpjSoftwareHouse\":\"1\",\"cnpjEmitente\":\"2\",\"acoes\":[";
    if (doc.empty()) return String(u"(empty)");
    EXPECT_EQ(doc.substr(0, head.size()), head);
    EXPECT_EQ(doc.substr(doc.size() - 2), u"]}");
    return doc.substr(head.size(), doc.size() - head.size() - 2);
  };
  struct Case {
    const char* name;
    std::u16string_view text;
    std::u16string_view entries;
  } cases[] = {
      {"section only", u"[DIAGNOSTIC]\r\n", u"(empty)"},
      {"empty", u"", u"(empty)"},
      {"two equals", u"a=b=3", u"(empty)"},  // the count "b=3" is no number
      {"two equals, name first", u"a==3", u"(empty)"},
      {"no name", u"=5", u"{ \"descricao\":\"\", \"total\":5 }"},
      {"quotation mark", u"Diz \"oi\"=1", u"{ \"descricao\":\"Diz \\\"oi\\\"\", \"total\":1 }"},
      {"reverse solidus and controls", u"a\\b\tc\x01=2",
       u"{ \"descricao\":\"a\\\\b\\tc\\u0001\", \"total\":2 }"},
      {"Latin-1 kept, above U+00FF escaped", u"Ação€中𝄞=1",
       u"{ \"descricao\":\"Ação\\u20AC\\u4E2D\\uD834\\uDD1E\", \"total\":1 }"},
      {"untrimmed", u" a =7", u"{ \"descricao\":\" a \", \"total\":7 }"},
      {"every break form", u"a=1\rb=2\nc=3\r\nd=4",
       u"{ \"descricao\":\"a\", \"total\":1 },{ \"descricao\":\"b\", \"total\":2 },"
       u"{ \"descricao\":\"c\", \"total\":3 },{ \"descricao\":\"d\", \"total\":4 }"},
      {"negative and zero", u"a=-3\nb=0",
       u"{ \"descricao\":\"a\", \"total\":-3 },"
       u"{ \"descricao\":\"b\", \"total\":0 }"},
      {"counts that are no whole number", u"a=abc\nb=007\nc=+5\nd=\ne= 3\nf=1.5\ng=-\nh=4",
       u"{ \"descricao\":\"h\", \"total\":4 }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(acoes(c.text), c.entries);
  }
  String exemplo =
      Telemetria::MontarBatch(u"[DIAGNOSTIC]\r\nConsultar=3\r\nImprimir=12\r\n", kIdentidade);
  EXPECT_EQ(Latin1(exemplo), kExemplo);
  // The identity values are escaped the same way.
  EXPECT_EQ(Telemetria::MontarBatch(u"a=1", {u"\"", u"\\", u"ç", u"中", u"\n"}),
            u"{\"componente\":\"ç\",\"instalacao\":\"\\u4E2D\",\"versao\":\"\\n\","
            u"\"cnpjSoftwareHouse\":\"\\\"\",\"cnpjEmitente\":\"\\\\\",\"acoes\":"
            u"[{ \"descricao\":\"a\", \"total\":1 }]}");
}

TEST_F(Telemetry, EncodeBase64OfCodeUnitsAsBytes) {
  struct Case {
    std::u16string_view text;
    std::u16string_view base64;
  } cases[] = {
      {u"", u""},
      {u"M", u"TQ=="},
      {u"Ma", u"TWE="},
      {u"Man", u"TWFu"},
      {u"Many", u"TWFueQ=="},
      {u"ç", u"5w=="},
      {u"\u4122", u"Ig=="},  // low byte 0x22: '"'
      {u"\u015C", u"XA=="},  // low byte 0x5C: '\'
      {u"\xFF\xFE\xFD", u"//79"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(nvk::rtl::ToUtf8(c.text));
    EXPECT_EQ(t_.EncodeBase64(c.text), c.base64);
  }
}

TEST_F(Telemetry, ReplyOfAnyStatusCountsAsPosted) {
  Serve(500);
  Put("2024-05-1.ini", "[DIAGNOSTIC]\r\nA=1\r\n");
  t_.Em(EncodeDate(2024, 6, 2), dir_, u"Novo");
  EXPECT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Entries(), std::set<std::string>{"2024-06-2.ini"});
  EXPECT_TRUE(State().empty());  // no back-off
}

// Each way a post can fail in its transport, at the first event of a new
// period with two finished periods waiting. The event is counted first; the
// call raises once, having made one attempt; the calls during the back-off
// count without any request; the first call after it tries once more, and
// a success collects everything and resets the back-off.
TEST_F(Telemetry, TransportFailuresCountFirstRaiseOnceAndBackOff) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* name;
    std::optional<int> status;  // nothing listens, a silent server, a cut reply
    nvk::com::HRESULT code;
    const char16_t* message;
    size_t requests;  // that the server sees of each failing call
  };
  std::vector<Case> cases = {
      {"refused", std::nullopt, nvk::http::ERROR_WINHTTP_CANNOT_CONNECT,
       u"A connection with the server could not be established", 0},
#ifdef _WIN32
      // The system's object calls a reply cut short an invalid one.
      {"reply cut", TestHttpServer::kCut, nvk::http::ERROR_WINHTTP_INVALID_SERVER_RESPONSE,
       u"The server returned an invalid or unrecognized response", 1},
#else
      {"reply cut", TestHttpServer::kCut, nvk::http::ERROR_WINHTTP_CONNECTION_ERROR,
       u"The connection with the server was terminated abnormally", 1},
#endif
  };
#ifndef _WIN32
  // (Under Wine the system's request object never times out on a server
  // that accepts and never answers; see the http tests.)
  cases.push_back(
      {"never answers", 0, nvk::http::ERROR_WINHTTP_TIMEOUT, u"The operation timed out", 1});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_ = root_ + c.name + "/";
    Put("2024-04-1.ini", "A=1");
    Put("2024-05-1.ini", "B=2");
    const std::set<std::string> waiting = {"2024-04-1.ini", "2024-05-1.ini"};
    Serve(c.status, 200);
    auto failing_call = [&](int attempt) {
      SCOPED_TRACE(attempt);
      Clock::time_point start = Clock::now();
      try {
        t_.Em(EncodeDate(2024, 6, 2), dir_, u"Novo");
        ADD_FAILURE() << "no error";
      } catch (const nvk::rtl::EOleSysError& e) {
        EXPECT_EQ(e.ErrorCode(), c.code);
        EXPECT_EQ(e.Message(), c.message);
      }
      EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));  // one attempt, then it stops
      EXPECT_EQ(Requests().size(), c.requests * attempt);
      std::set<std::string> left = waiting;
      left.insert("2024-06-2.ini");
      EXPECT_EQ(Entries(), left);  // nothing lost
      std::map<std::string, std::string> st = State();
      EXPECT_EQ(st["falhas"], std::to_string(attempt));
      const int64_t wait = std::stoll(st["proxima"]) - std::time(nullptr);
      EXPECT_GE(wait, (60 << (attempt - 1)) - 10);  // 1 minute, doubling
      EXPECT_LE(wait, (60 << (attempt - 1)) + 1);   // time() may lag the clock by a tick
      EXPECT_EQ(st["erro"], nvk::rtl::ToUtf8(c.message));
    };
    failing_call(1);
    EXPECT_EQ(Bytes("2024-06-2.ini"), "[DIAGNOSTIC]\r\nNovo=1\r\n");  // counted first

    // During the back-off: counted, no request, no error, no wait.
    Clock::time_point start = Clock::now();
    t_.Em(EncodeDate(2024, 6, 2), dir_, u"Novo");
    t_.Em(EncodeDate(2024, 6, 9), dir_, u"Novo");  // a new period waits as well
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(Requests().size(), c.requests);
    EXPECT_EQ(Bytes("2024-06-2.ini"), "[DIAGNOSTIC]\r\nNovo=2\r\n");
    ASSERT_TRUE(fs::remove(dir_ + "2024-06-3.ini"));

    EndBackOff();
    failing_call(2);
    EXPECT_EQ(Bytes("2024-06-2.ini"), "[DIAGNOSTIC]\r\nNovo=3\r\n");

    // The endpoint is back: after the back-off, everything goes, in one call.
    Serve(200);
    EndBackOff();
    t_.Em(EncodeDate(2024, 6, 2), dir_, u"Novo");
    EXPECT_EQ(Requests().size(), 2u);
    EXPECT_EQ(Entries(), std::set<std::string>{"2024-06-2.ini"});
    EXPECT_EQ(Bytes("2024-06-2.ini"), "[DIAGNOSTIC]\r\nNovo=4\r\n");
    EXPECT_TRUE(State().empty());  // the back-off is reset
    t_.Em(EncodeDate(2024, 6, 2), dir_, u"Novo");
    EXPECT_EQ(Requests().size(), 2u);  // and nothing else is due
  }
}

TEST_F(Telemetry, BackOffStopsDoublingAtSixHours) {
  Put("2024-05-1.ini", "B=2");
  Put(".nvk-estado", "falhas=20\nproxima=0\nerro=x\n");
  Serve(std::nullopt);
  EXPECT_THROW(t_.Em(EncodeDate(2024, 5, 8), dir_, u"Novo"), nvk::rtl::EOleSysError);
  std::map<std::string, std::string> st = State();
  EXPECT_EQ(st["falhas"], "21");
  const int64_t wait = std::stoll(st["proxima"]) - std::time(nullptr);
  EXPECT_GE(wait, 6 * 3600 - 10);
  EXPECT_LE(wait, 6 * 3600 + 1);
  // A next attempt further away than the longest wait (a clock set back)
  // counts as passed.
  Put(".nvk-estado", "falhas=3\nproxima=" + std::to_string(std::time(nullptr) + 7 * 3600) + "\n");
  Serve(200);
  t_.Em(EncodeDate(2024, 5, 8), dir_, u"Novo");
  EXPECT_EQ(Requests().size(), 1u);
  EXPECT_TRUE(State().empty());
}

// Files a collection cannot take, and files a crash left behind.
TEST_F(Telemetry, UnreadableFilesAreReportedOnceAndStaleTemporaryFilesGo) {
  // Temporary files of writes that died (of a period file, of the state).
  Put(".2024-06-2.ini.123-456.tmp", "[DIAGNOSTIC]\r\nNovo=9");
  Put("..nvk-estado.1-2.tmp", "falhas=9");
  Put("2024-06-2.ini", "[DIAGNOSTIC]\r\nNovo=1\r\n");
  t_.Em(EncodeDate(2024, 6, 2), dir_, u"Novo");
  EXPECT_EQ(Entries(), std::set<std::string>{"2024-06-2.ini"});
  EXPECT_FALSE(fs::exists(dir_ + "..nvk-estado.1-2.tmp"));
  EXPECT_EQ(Bytes("2024-06-2.ini"), "[DIAGNOSTIC]\r\nNovo=2\r\n");
  EXPECT_TRUE(Requests().empty());

#ifdef _WIN32
  GTEST_SKIP() << "the rest needs FIFOs and permission bits, which Windows has not";
#else
  // An old file that is no regular file, and one the process cannot read
  // (which only a process without the power to read anything can show).
  ASSERT_EQ(::mkfifo((dir_ + "2024-05-1.ini").c_str(), 0644), 0);
  Put("2024-05-2.ini", "B=2");
  const bool can_read_all = ::geteuid() == 0;
  if (!can_read_all) ::chmod((dir_ + "2024-05-2.ini").c_str(), 0);
  // The current period's own file as a FIFO: the counts go beside it.
  ASSERT_EQ(::mkfifo((dir_ + "2024-06-3.ini").c_str(), 0644), 0);
  try {
    t_.Em(EncodeDate(2024, 6, 9), dir_, u"Novo");
    ADD_FAILURE() << "nothing reported";
  } catch (const EnvkTelemetriaException& e) {
    String all = e.Message();
    EXPECT_NE(all.find(nvk::rtl::FromUtf8(dir_ + "2024-05-1.ini")), String::npos);
    EXPECT_NE(all.find(nvk::rtl::FromUtf8(dir_ + "2024-06-3.ini")), String::npos);
    EXPECT_EQ(all.find(nvk::rtl::FromUtf8(dir_ + "2024-05-2.ini")) != String::npos, !can_read_all);
  }
  EXPECT_EQ(Bytes("2024-06-3.1.ini"), "[DIAGNOSTIC]\r\nNovo=1\r\n");
  // The readable files went: the old period's, and the other when readable.
  EXPECT_EQ(Requests().size(), can_read_all ? 2u : 1u);
  std::set<std::string> left = {"2024-05-1.ini", "2024-06-3.ini", "2024-06-3.1.ini"};
  if (!can_read_all) left.insert("2024-05-2.ini");
  EXPECT_EQ(Entries(), left);

  // Reported once: later calls count and pass over them in silence.
  t_.Em(EncodeDate(2024, 6, 9), dir_, u"Novo");
  EXPECT_EQ(Bytes("2024-06-3.1.ini"), "[DIAGNOSTIC]\r\nNovo=2\r\n");
  t_.Em(EncodeDate(2024, 6, 16), dir_, u"Novo");
  left.erase("2024-06-3.1.ini");
  left.insert("2024-06-4.ini");
  EXPECT_EQ(Entries(), left);
  EXPECT_EQ(Batches().back(),
            R"({"componente":"Doc","instalacao":"A1","versao":"1.0",)"
            R"("cnpjSoftwareHouse":"11111111111111","cnpjEmitente":"22222222222222",)"
            R"("acoes":[{ "descricao":"Novo", "total":2 }]})");
#endif
}

// A period file far larger than one piece of the stream, with lines across
// the pieces' edges, every break form, a byte order mark and multi-byte
// characters: the streamed body is the batch of the whole text.
TEST_F(Telemetry, StreamedBatchIsTheBatchOfTheWholeFile) {
  std::string text = "\xEF\xBB\xBF[DIAGNOSTIC]\r\n";
  for (int i = 0; text.size() < 300000; ++i) {
    text += "Ação " + std::to_string(i) + std::string(static_cast<size_t>(i % 97), 'x') +
            "€=" + std::to_string(i) +
            (i % 3 == 0   ? "\r\n"
             : i % 3 == 1 ? "\n"
                          : "\r");
    if (i % 1000 == 0) text += std::string(70000, 'y') + "=7\r\n";  // a line longer than a piece
    if (i % 700 == 0) text += "sem contagem\r\nruim=abc\r\n";
    if (i % 1500 == 0) {  // a long name of multi-byte and malformed sequences
      for (int k = 0; k < 9000; ++k) text += k % 50 ? "ç€𝄞" : "\xE2\x82x\xFF";
      text += "=3\r\n";
    }
  }
  Put("2024-05-1.ini", text);
  const String expected =
      Telemetria::MontarBatch(nvk::rtl::FromUtf8(std::string_view(text).substr(3)), kIdentidade);
  std::string streamed;
  ASSERT_TRUE(TnvkTelemetria::WriteBatch(nvk::rtl::FromUtf8(dir_ + "2024-05-1.ini"), kIdentidade,
                                         [&](std::string_view piece) { streamed += piece; }));
  EXPECT_EQ(streamed, Latin1(expected));

  t_.Em(EncodeDate(2024, 6, 2), dir_, u"Novo");
  std::vector<nvk::test_support::HttpRequest> got = Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, nvk::rtl::ToUtf8(t_.EncodeBase64(expected)));
  EXPECT_EQ(*got[0].Header("Content-Length"), std::to_string(got[0].body.size()));
  EXPECT_EQ(Entries(), std::set<std::string>{"2024-06-2.ini"});
}

TEST_F(Telemetry, FlushCollectsNowIgnoringTheBackOffAndCountsNothing) {
  Put("2024-05-1.ini", "A=1");
  Put("2024-05-2.ini", "B=2");
  Serve(std::nullopt);
  EXPECT_THROW(t_.Em(EncodeDate(2024, 6, 2), dir_, u"Novo"), nvk::rtl::EOleSysError);
  EXPECT_THROW(t_.Flush(nvk::rtl::FromUtf8(dir_), kIdentidade), nvk::rtl::EOleSysError);
  EXPECT_EQ(State()["falhas"], "2");
  Serve(200);
  // Within the back-off; every file goes but today's period's (2024 is long
  // past), and nothing is counted.
  t_.Flush(nvk::rtl::FromUtf8(dir_), kIdentidade);
  EXPECT_EQ(Requests().size(), 3u);
  EXPECT_TRUE(Entries().empty());
  std::vector<std::string> got = Batches();
  EXPECT_EQ(std::count_if(got.begin(), got.end(),
                          [](const std::string& b) {
                            return b.find(R"({ "descricao":"Novo", "total":1 })") !=
                                   std::string::npos;
                          }),
            1);
  EXPECT_TRUE(State().empty());
}

TEST_F(Telemetry, EightThreadsCountEveryEvent) {
  constexpr int kThreads = 8, kEach = 250;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < kEach; ++k) t_.Em(EncodeDate(2024, 6, 2), dir_, i % 2 ? u"A" : u"B");
    });
  for (std::thread& th : threads) th.join();
  nvk::rtl::TIniFile ini(nvk::rtl::FromUtf8(dir_ + "2024-06-2.ini"));
  EXPECT_EQ(ini.ReadInteger(u"DIAGNOSTIC", u"A", 0), 1000);
  EXPECT_EQ(ini.ReadInteger(u"DIAGNOSTIC", u"B", 0), 1000);
  EXPECT_TRUE(Requests().empty());
}

// Several processes reach a new period at the same moment, period after
// period: each finished period is posted exactly once and every event of
// the new one is counted.
TEST_F(Telemetry, ProcessesAtARolloverPostEachFinishedPeriodOnce) {
#ifdef _WIN32
  GTEST_SKIP() << "the processes are made with fork, which Windows has not";
#else
  constexpr int kProcesses = 4, kPeriods = 6;
  t_.Em(EncodeDate(2024, 6, 2), dir_, u"Novo");
  for (int p = 1; p <= kPeriods; ++p) {
    SCOPED_TRACE(p);
    const nvk::rtl::TDateTime day = EncodeDate(2024, 6, 2) + 7 * p;
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(go[1]);
        char c;
        (void)!::read(go[0], &c, 1);  // all start together
        int code = 0;
        try {
          Telemetria t;
          t.Em(day, dir_, u"Novo");
        } catch (...) {
          code = 1;
        }
        ::_exit(code);
      }
      children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);  // the end of the pipe lets them all go
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The finished period went once, with its every event.
    std::vector<std::string> got = Batches();
    ASSERT_EQ(got.size(), static_cast<size_t>(p));
    const std::string total = std::to_string(p == 1 ? 1 : kProcesses);
    EXPECT_NE(got.back().find("{ \"descricao\":\"Novo\", \"total\":" + total + " }"),
              std::string::npos)
        << got.back();
    std::set<std::string> left = Entries();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(Bytes(*left.begin()), "[DIAGNOSTIC]\r\nNovo=" + std::to_string(kProcesses) + "\r\n");
  }
#endif
}

// The state a collection leaves while it runs: when its process dies
// before the collection ends, the next event collects; when another process
// is collecting, the event only counts and leaves the collection pending.
TEST_F(Telemetry, CollectionsThatDiedOrWereSkippedRunAtTheNextEvent) {
  t_.Em(EncodeDate(2024, 6, 2), dir_, u"Novo");
  Put("2024-05-1.ini", "A=1");
  Put(".nvk-estado", "coletando=1\n");  // a collector died mid-way
  t_.Em(EncodeDate(2024, 6, 2), dir_, u"Novo");
  EXPECT_EQ(Requests().size(), 1u);
  EXPECT_TRUE(State().empty());

  Put("2024-05-2.ini", "B=2");
  {
    nvk::rtl::FileLock other(nvk::rtl::FromUtf8(dir_ + ".nvk-coleta.lock"));
    ASSERT_TRUE(other.TryLock());                  // another process is collecting
    t_.Em(EncodeDate(2024, 6, 9), dir_, u"Novo");  // a new period: due, skipped
    EXPECT_EQ(Requests().size(), 1u);
    EXPECT_EQ(State()["pendente"], "1");
    EXPECT_THROW(t_.Flush(nvk::rtl::FromUtf8(dir_), kIdentidade), EnvkTelemetriaException);
  }
  t_.Em(EncodeDate(2024, 6, 9), dir_, u"Novo");
  EXPECT_EQ(Requests().size(), 3u);  // 2024-05-2 and 2024-06-2
  EXPECT_EQ(Entries(), std::set<std::string>{"2024-06-3.ini"});
  EXPECT_EQ(Bytes("2024-06-3.ini"), "[DIAGNOSTIC]\r\nNovo=2\r\n");
  EXPECT_TRUE(State().empty());
}

TEST_F(Telemetry, DirectoryThatCannotBeMadeRaises) {
  Put("arquivo", "not a directory");
  const std::string dir = dir_ + "arquivo/uso/";
  try {
    t_.Em(EncodeDate(2024, 6, 2), dir, u"Novo");
    ADD_FAILURE() << "no error";
  } catch (const EnvkTelemetriaException& e) {
    EXPECT_EQ(e.Message(), u"Não foi possível travar " + nvk::rtl::FromUtf8(dir) +
                               u".nvk-contagem.lock (não abre)");
  }
  EXPECT_EQ(Entries(), std::set<std::string>{"arquivo"});
}

TEST_F(Telemetry, ActionNamesAnIniKeyCannotHoldAreRefused) {
  Put("2024-05-1.ini", "A=1");
  for (std::u16string_view acao :
       {u"a\nb", u"a\rb", u"a=b", u"[DIAGNOSTIC]", u";x", u" x", u"x ", u"x\t"}) {
    SCOPED_TRACE(nvk::rtl::ToUtf8(acao));
    try {
      t_.Em(EncodeDate(2024, 6, 2), dir_ + "novo/", acao);
      ADD_FAILURE() << "no error";
    } catch (const EnvkTelemetriaException& e) {
      EXPECT_EQ(e.Message(), u"Ação de telemetria inválida: \"" + String(acao) +
                                 u"\" (não pode ter quebra de linha nem \"=\", começar com \"[\" "
                                 u"ou \";\", nem ter espaços nas pontas)");
    }
    try {
      t_.Em(EncodeDate(2024, 6, 2), dir_, acao);
      ADD_FAILURE() << "no error";
    } catch (const EnvkTelemetriaException&) {
    }
  }
  EXPECT_EQ(Entries(), std::set<std::string>{"2024-05-1.ini"});  // nothing created or collected
  EXPECT_TRUE(Requests().empty());
  // Inner blanks, brackets and semicolons are fine.
  t_.Em(EncodeDate(2024, 5, 1), dir_, u"Abrir [tela]; salvar");
  EXPECT_EQ(Bytes("2024-05-1.ini"), "A=1\r\n[DIAGNOSTIC]\r\nAbrir [tela]; salvar=1\r\n");
}

TEST_F(Telemetry, BodyCarriesLatin1BytesAndEscapesAboveU00FF) {
  t_.Em(EncodeDate(2024, 6, 1), dir_, u"Impressão ☃ 𝄞");
  t_.Em(EncodeDate(2024, 6, 2), dir_, u"Novo");
  std::vector<std::string> got = Batches();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find("{ \"descricao\":\"Impress\xE3o \\u2603 \\uD834\\uDD1E\", \"total\":1 }"),
            std::string::npos)
      << got[0];
}

TEST_F(Telemetry, EnviarLeavesTheThreadsComStateAsItWas) {
  enum class State { None, Sta, Mta };
  for (bool reachable : {true, false}) {
    if (!reachable) {
      EXPECT_EQ(Requests().size(), 3u);
      Serve(std::nullopt);
    }
    for (State state : {State::None, State::Sta, State::Mta}) {
      SCOPED_TRACE(testing::Message()
                   << "reachable " << reachable << ", state " << static_cast<int>(state));
      if (state == State::Sta) {
        ASSERT_EQ(nvk::com::CoInitialize(nullptr), nvk::com::S_OK);
      } else if (state == State::Mta) {
        ASSERT_EQ(nvk::com::CoInitializeEx(nullptr, nvk::com::COINIT_MULTITHREADED),
                  nvk::com::S_OK);
      }
      if (reachable) {
        t_.Enviar(u"{}");
      } else {
        EXPECT_THROW(t_.Enviar(u"{}"), nvk::rtl::EOleSysError);
      }
      nvk::com::APTTYPE type;
      if (state == State::None) {
        EXPECT_EQ(nvk::com::CoGetApartmentType(type), nvk::com::CO_E_NOTINITIALIZED);
      } else {
        ASSERT_EQ(nvk::com::CoGetApartmentType(type), nvk::com::S_OK);
        EXPECT_EQ(type, state == State::Sta ? nvk::com::APTTYPE_STA : nvk::com::APTTYPE_MTA);
        nvk::com::CoUninitialize();  // one call balances what the test did
        EXPECT_EQ(nvk::com::CoGetApartmentType(type), nvk::com::CO_E_NOTINITIALIZED);
      }
    }
  }
  Serve(200);
  t_.Enviar(u"");  // an empty text makes no request and no COM call
  nvk::com::APTTYPE type;
  EXPECT_EQ(nvk::com::CoGetApartmentType(type), nvk::com::CO_E_NOTINITIALIZED);
  EXPECT_TRUE(Requests().empty());
}

}  // namespace
}  // namespace nvkTelemetria
