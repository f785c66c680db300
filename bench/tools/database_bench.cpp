// The tool's databases side by side on the same rows: storing a dataset as a
// table (one transaction) and reading the table back into a dataset, for
// SQLite, embedded Firebird and a local PostgreSQL server the program starts
// on a Unix socket in its temporary directory.

#include <benchmark/benchmark.h>
#include <nvk/db/client_dataset.h>
#include <nvk/db/fields.h>
#include <nvk/tools/database.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace dbi = nvk::database;

constexpr int kRows = 5000;

// Created on the first call and kept in a static, so every later call gets the same directory.
// mkdtemp writes the chosen name over the X's in the pattern itself.
fs::path& WorkDir() {
  static fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "nvk_db_bench_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  return dir;
}

// A PostgreSQL server for the run, or "" when it cannot start.
const std::string& PostgresUri() {
  // The static runs the start-up at most once, and a failure is remembered too: later calls get
  // the same empty string without trying again.
  static std::string uri = [] {
    const fs::path dir = WorkDir() / "pg";
    fs::create_directories(dir);
    std::string as;
    // initdb and pg_ctl refuse to run as root, so root hands both commands to the postgres user.
    if (geteuid() == 0) {
      as = "runuser -u postgres -- ";
      // mkdtemp leaves the directory open to its owner alone. Others need the execute bit to pass
      // through it to "pg"; they still cannot list it.
      fs::permissions(WorkDir(),
                      fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
      if (std::system(("chown postgres " + dir.string()).c_str()) != 0) return std::string();
    }
    const std::string bin = "/usr/lib/postgresql/15/bin/";
    const std::string data = (dir / "data").string();
    // The || runs pg_ctl only after initdb succeeded, and -w waits until the server is ready. With
    // listen_addresses empty there is no TCP port; 5432 only forms the socket's file name.
    if (std::system(
            (as + bin + "initdb -D " + data + " -A trust -U nvk -E UTF8 --locale=C -N > /dev/null")
                .c_str()) != 0 ||
        std::system((as + bin + "pg_ctl -D " + data + " -l " + (dir / "log").string() +
                     " -w -o \"-k " + dir.string() + " -c listen_addresses='' -p 5432\" start" +
                     " > /dev/null")
                        .c_str()) != 0) {
      return std::string();
    }
    // Registered after WorkDir() built its static, so at exit this handler runs before that path
    // is destroyed. atexit takes a plain function, hence no captures and the paths built anew.
    std::atexit([] {
      const fs::path d = WorkDir() / "pg";
      // -w waits for the shutdown to end, so that the directory is not removed under a running
      // server.
      std::string stop = "/usr/lib/postgresql/15/bin/pg_ctl -D " + (d / "data").string() +
                         " -m fast -w stop > /dev/null";
      if (geteuid() == 0) stop = "runuser -u postgres -- " + stop;
      if (std::system(stop.c_str()) != 0) {
      }
      fs::remove_all(WorkDir());
    });
    return "postgresql://nvk@/postgres?host=" + dir.string() + "&port=5432";
  }();
  return uri;
}

// The numbers index kNames as well, so both must keep one order. Only engine 2 starts the server,
// and only it can give an empty target.
std::string Target(int engine) {
  switch (engine) {
    case 0:
      return "sqlite:" + (WorkDir() / "bench.db").string();
    case 1:
      return "firebird:" + (WorkDir() / "bench.fdb").string();
    default:
      return PostgresUri();
  }
}

const char* const kNames[] = {"sqlite", "firebird", "postgresql"};

// kRows rows of an integer, a text and a float.
std::unique_ptr<nvk::db::TClientDataSet> Rows() {
  auto data = std::make_unique<nvk::db::TClientDataSet>();
  auto* id = new nvk::db::TLargeintField;
  id->SetFieldName(u"id");
  id->SetDataSet(data.get());
  auto* name = new nvk::db::TStringField;
  name->SetFieldName(u"name");
  name->SetSize(40);
  name->SetDataSet(data.get());
  auto* price = new nvk::db::TFloatField;
  price->SetFieldName(u"price");
  price->SetDataSet(data.get());
  data->CreateDataSet();
  for (int64_t i = 0; i < kRows; ++i) {
    // Values follow the order in which the fields were attached. Eighths are exact in binary: row
    // 5 holds 0.625.
    data->AppendRecord({i, nvk::rtl::String(u"Produto número ") + nvk::rtl::IntToStr(i),
                        static_cast<double>(i) / 8});
  }
  return data;
}

void Store(dbi::Database& db, nvk::db::TClientDataSet& data) {
  dbi::TableSchema schema;
  schema.columns = {{data.FieldByName(u"id"), dbi::ColumnType::Integer},
                    {data.FieldByName(u"name"), dbi::ColumnType::Text},
                    {data.FieldByName(u"price"), dbi::ColumnType::Real}};
  schema.primary_key = {u"id"};
  db.Begin();
  db.StoreDataset(data, schema, u"items", {true, false}, {});
  db.Commit();
}

void BM_Store(benchmark::State& state) {
  const int engine = static_cast<int>(state.range(0));
  state.SetLabel(kNames[engine]);
  const std::string target = Target(engine);
  // Leaves before the timing loop, so the other engines still run.
  if (target.empty()) return state.SkipWithError("PostgreSQL did not start");
  auto data = Rows();
  auto db = dbi::Open(target, dbi::OpenMode::ReadWrite);
  for (auto _ : state) Store(*db, *data);
  state.SetItemsProcessed(state.iterations() * kRows);
}

// Stores the rows itself, so it also works when a filter leaves BM_Store out. The inner block
// closes the writing connection before the read-only one opens.
void BM_Load(benchmark::State& state) {
  const int engine = static_cast<int>(state.range(0));
  state.SetLabel(kNames[engine]);
  const std::string target = Target(engine);
  if (target.empty()) return state.SkipWithError("PostgreSQL did not start");
  {
    auto data = Rows();
    auto db = dbi::Open(target, dbi::OpenMode::ReadWrite);
    Store(*db, *data);
  }
  auto db = dbi::Open(target, dbi::OpenMode::ReadOnly);
  db->BeginSnapshot();
  for (auto _ : state) {
    // A new dataset per iteration, so each load starts empty; building and destroying it is part
    // of the time.
    nvk::db::TClientDataSet out;
    db->LoadQuery("SELECT * FROM \"items\" ORDER BY \"id\"", out, {});
    benchmark::DoNotOptimize(out.RecordCount());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// DenseRange includes both ends: engines 0, 1 and 2.
BENCHMARK(BM_Store)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
