// The nvk tool against real Firebird and PostgreSQL engines, through the
// built binary: Firebird as embedded database files in the test's temporary
// directory, PostgreSQL as a throw-away server the test starts on a Unix
// socket in that directory (as an unprivileged user when the test runs as
// root) and stops again, also when the test fails.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

struct Result {
  int code = -1;
  std::string out, err;
};

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a program; with run_as set, as that user. Its output goes through
// files in dir.
Result Spawn(const std::vector<std::string>& args, const fs::path& dir, const std::string& input,
             const passwd* run_as = nullptr) {
  { std::ofstream(dir / ".stdin", std::ios::binary) << input; }
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string in = (dir / ".stdin").string(), out = (dir / ".stdout").string(),
                    err = (dir / ".stderr").string();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(open(in.c_str(), O_RDONLY), 0);
    dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), 1);
    dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), 2);
    if (run_as != nullptr && (setgid(run_as->pw_gid) != 0 || setuid(run_as->pw_uid) != 0))
      _exit(126);
    execve(argv[0], argv.data(), environ);
    _exit(127);
  }
  Result r;
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = Slurp(out);
  r.err = Slurp(err);
  return r;
}

// The directory of the newest PostgreSQL server programs Debian installed,
// or empty.
fs::path PostgresBin() {
  fs::path best;
  std::error_code error;
  for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", error)) {
    if (fs::exists(e.path() / "bin" / "pg_ctl") && (best.empty() || e.path() > best.parent_path()))
      best = e.path() / "bin";
  }
  return best;
}

bool FirebirdEngineInstalled() {
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu/firebird/3.0/plugins",
                          "/usr/lib/aarch64-linux-gnu/firebird/3.0/plugins"}) {
    if (fs::exists(fs::path(dir) / "libEngine12.so")) return true;
  }
  return false;
}

// A PostgreSQL server of its own, in dir/pg, reached through a Unix socket
// there only. Stopped when it goes.
class PostgresServer {
 public:
  explicit PostgresServer(const fs::path& dir) : dir_(dir / "pg") {
    const fs::path bin = PostgresBin();
    if (bin.empty()) {
      why_ = "PostgreSQL's server is not installed (scripts/setup.sh installs it)";
      return;
    }
    fs::create_directories(dir_);
    // The server refuses to run as root, so then it runs as a user without
    // privileges.
    if (geteuid() == 0) {
      user_ = getpwnam("postgres");
      if (user_ == nullptr) user_ = getpwnam("nobody");
      chmod(dir.c_str(), 0755);
      if (user_ == nullptr || chown(dir_.c_str(), user_->pw_uid, user_->pw_gid) != 0) {
        why_ = "no unprivileged user to run PostgreSQL as";
        return;
      }
    }
    bin_ = bin;
    const Result init = Spawn({(bin / "initdb").string(), "-D", (dir_ / "data").string(), "-A",
                               "trust", "-U", "nvk", "-E", "UTF8", "--locale=C", "-N"},
                              dir_, "", user_);
    if (init.code != 0) {
      why_ = "initdb failed: " + init.err;
      return;
    }
    const Result start = Spawn(
        {(bin / "pg_ctl").string(), "-D", (dir_ / "data").string(), "-l", (dir_ / "log").string(),
         "-w", "-o", "-k " + dir_.string() + " -c listen_addresses='' -p 5432 -F", "start"},
        dir_, "", user_);
    if (start.code != 0) {
      why_ = "the server did not start: " + Slurp(dir_ / "log");
      return;
    }
    running_ = true;
  }
  ~PostgresServer() {
    if (running_) {
      Spawn({(bin_ / "pg_ctl").string(), "-D", (dir_ / "data").string(), "-m", "immediate", "-w",
             "stop"},
            dir_, "", user_);
    }
  }
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  bool Running() const { return running_; }
  const std::string& Why() const { return why_; }

  bool CreateDatabase(const std::string& name) const {
    const Result r =
        Spawn({(bin_ / "createdb").string(), "-h", dir_.string(), "-p", "5432", "-U", "nvk", name},
              dir_, "", user_);
    EXPECT_EQ(r.code, 0) << r.err;
    return r.code == 0;
  }
  // The URI of a database, with text after the user name (":password").
  std::string Uri(const std::string& database = "postgres",
                  const std::string& after_user = "") const {
    return "postgresql://nvk" + after_user + "@/" + database + "?host=" + dir_.string() +
           "&port=5432";
  }

 private:
  fs::path dir_, bin_;
  const passwd* user_ = nullptr;
  std::string why_;
  bool running_ = false;
};

enum class Engine { Sqlite, Firebird, Postgres };

const char* EngineName(Engine e) {
  switch (e) {
    case Engine::Sqlite:
      return "sqlite";
    case Engine::Firebird:
      return "firebird";
    case Engine::Postgres:
      break;
  }
  return "postgresql";
}

class EnginesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "nvk_engines_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    server_.reset();
    fs::remove_all(dir_);
  }

  fs::path Path(const std::string& name) const { return dir_ / name; }

  Result Run(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv = {NVK_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return Spawn(argv, dir_, input);
  }
  std::string Ok(const std::vector<std::string>& args, const std::string& input = "") {
    Result r = Run(args, input);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }

  // False (and the test skipped) unless each engine is there; starts the
  // PostgreSQL server when one is asked for.
  bool Need(std::initializer_list<Engine> engines) {
    for (Engine e : engines) {
      if (e == Engine::Firebird && !FirebirdEngineInstalled()) {
        why_ = "Firebird's engine is not installed (scripts/setup.sh installs it)";
        return false;
      }
      if (e == Engine::Postgres && !server_) {
        server_ = std::make_unique<PostgresServer>(dir_);
        if (!server_->Running()) {
          why_ = server_->Why();
          return false;
        }
      }
    }
    return true;
  }
  // What --db takes for a new database called name of an engine.
  std::string Target(Engine e, const std::string& name) {
    switch (e) {
      case Engine::Sqlite:
        return "sqlite:" + Path(name + ".db").string();
      case Engine::Firebird:
        return "firebird:" + Path(name + ".fdb").string();
      case Engine::Postgres:
        break;
    }
    server_->CreateDatabase(name);
    return server_->Uri(name);
  }

  std::string MakeDb(const std::string& name, const std::string& sql) {
    const std::string file = Path(name).string();
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
    return file;
  }

  fs::path dir_;
  std::unique_ptr<PostgresServer> server_;
  std::string why_;  // why Need said no
};

std::string DemoSql() { return Slurp(NVK_DEMO_SQL); }

// Four levels with NULLs, decimals, accented names, a column name with a
// space, names and values that are SQL if pasted into a statement, and a
// text longer than Firebird's VARCHAR columns are made.
constexpr const char* kHostile = R"(
  CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT NOT NULL, "select" TEXT);
  CREATE TABLE orders (id INTEGER PRIMARY KEY, customer_id INTEGER REFERENCES customers(id),
                       "a""b" TEXT, note TEXT);
  CREATE TABLE items (id INTEGER PRIMARY KEY, order_id INTEGER REFERENCES orders(id),
                      "preço" TEXT, "unit price" REAL, quantity INTEGER);
  CREATE TABLE taxes (id INTEGER PRIMARY KEY, item_id INTEGER REFERENCES items, kind TEXT,
                      rate REAL);
  INSERT INTO customers VALUES (1, 'José Ângelo', ''');DROP TABLE orders;--'),
                               (2, 'Zoë "Z" Müller', NULL), (3, 'Ñandú \ Ltda',
                               '$1 ? %s' || printf('%.2000c', 'x'));
  INSERT INTO orders VALUES (1, 1, '2024-06-03', NULL), (2, 1, 'a
b', 'urgente 🚚'), (3, 2, '', NULL);
  INSERT INTO items VALUES (1, 1, 'Pão de açúcar', 0.1, 3), (2, 1, 'Geladeira', 1234567.89, 1),
                           (3, 2, 'Café', 41.5, NULL), (4, 3, 'Água', 2, -9007199254740993);
  INSERT INTO taxes VALUES (1, 1, 'ICMS', 0.18), (2, 2, 'IPI', NULL), (3, 4, 'PIS', 0.0165);
)";

struct Fixture {
  std::string name, sql;
  std::vector<std::string> tables;  // masters first
  bool keys;                        // imported with --pk TABLE=id
};

std::vector<Fixture> Fixtures() {
  return {{"demo", DemoSql(), {"orders", "items", "taxes"}, true},
          {"hostile", kHostile, {"customers", "orders", "items", "taxes"}, false}};
}

TEST_F(EnginesTest, DocumentGoesThroughEveryEngineUnchanged) {
  if (!Need({Engine::Firebird, Engine::Postgres})) GTEST_SKIP() << why_;
  for (const Fixture& f : Fixtures()) {
    SCOPED_TRACE(f.name);
    auto export_from = [&](const std::string& db) {
      std::vector<std::string> args = {"export", "--db", db, "--links", "auto"};
      for (const std::string& t : f.tables) args.insert(args.end(), {"--table", t});
      return Ok(args);
    };
    auto import_into = [&](const std::string& db, const std::string& doc) {
      std::vector<std::string> args = {"import", "--db", db};
      for (const std::string& t : f.tables) {
        if (f.keys) args.insert(args.end(), {"--pk", t + "=id"});
      }
      return Ok(args, doc);
    };
    const std::string doc = export_from(MakeDb(f.name + ".db", f.sql));
    ASSERT_THAT(doc, HasSubstr("\"Name\":\"taxes\""));

    import_into(Target(Engine::Firebird, f.name), doc);
    const std::string from_firebird = export_from(Target(Engine::Firebird, f.name));
    EXPECT_EQ(from_firebird, doc);

    // A password in the URI never shows; the server (trust) needs none.
    ASSERT_TRUE(server_->CreateDatabase(f.name));
    const std::string said = import_into(server_->Uri(f.name, ":pw-s3cr3t"), from_firebird);
    EXPECT_THAT(said, HasSubstr("nvk:***@"));
    EXPECT_THAT(said, Not(HasSubstr("s3cr3t")));
    EXPECT_EQ(export_from(server_->Uri(f.name)), doc);

    // --replace replaces tables that others refer to by foreign keys.
    for (const std::string& db : {Target(Engine::Firebird, f.name), server_->Uri(f.name)}) {
      SCOPED_TRACE(db);
      const Result again = Run({"import", "--db", db, "--replace"}, doc);
      EXPECT_EQ(again.code, 0) << again.err;
      EXPECT_EQ(export_from(db), doc);
    }
  }
}

TEST_F(EnginesTest, FailedImportLeavesNothingBehind) {
  if (!Need({Engine::Firebird, Engine::Postgres})) GTEST_SKIP() << why_;
  const std::string doc = Ok({"export", "--db", MakeDb("demo.db", DemoSql()), "--links", "auto",
                              "--table", "orders", "--table", "items", "--table", "taxes"});
  const std::string other = Ok({"export", "--db",
                                MakeDb("other.db",
                                       "CREATE TABLE other (n INTEGER); "
                                       "INSERT INTO other VALUES (7);"),
                                "--table", "other"});
  for (Engine e : {Engine::Sqlite, Engine::Firebird, Engine::Postgres}) {
    SCOPED_TRACE(EngineName(e));
    // Into a new database: a key two items rows share fails on the second
    // table, and no database is left.
    const std::string fresh = Target(e, "fresh");
    Result r = Run({"import", "--db", fresh, "--pk", "items=order_id"}, doc);
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr("table items"));
    if (e != Engine::Postgres) {
      EXPECT_FALSE(fs::exists(fresh.substr(fresh.find(':') + 1)));
    }

    // Into a database that was there: it keeps what it had, and only that.
    const std::string kept = Target(e, "kept");
    Ok({"import", "--db", kept}, other);
    r = Run({"import", "--db", kept, "--pk", "items=order_id"}, doc);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(Ok({"export", "--db", kept, "--table", "other"}), other);
    for (const char* table : {"orders", "items"}) {
      r = Run({"export", "--db", kept, "--table", table});
      EXPECT_EQ(r.code, 1);
      EXPECT_THAT(r.err, HasSubstr(std::string("no table or view is named ") + table));
    }
    // Nothing stands in the way of the same import done right.
    EXPECT_THAT(Ok({"import", "--db", kept}, doc), HasSubstr("3 tables, 13 rows"));
  }

  // PostgreSQL text cannot hold U+0000, which SQLite and Firebird keep: the
  // import says where it is, and stores nothing.
  const std::string nul =
      Ok({"export", "--db",
          MakeDb("nul.db",
                 "CREATE TABLE t (id INTEGER, s TEXT); INSERT INTO t VALUES (1, 'x'), "
                 "(2, 'a' || char(0) || 'b');"),
          "--table", "t"});
  ASSERT_THAT(nul, HasSubstr(R"(a\u0000b)"));
  const std::string db = Target(Engine::Postgres, "nul");
  const Result r = Run({"import", "--db", db}, nul);
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("record 2, field s: the value holds U+0000"));
  EXPECT_THAT(Run({"export", "--db", db, "--table", "t"}).err,
              HasSubstr("no table or view is named t"));
}

// Each case: one query, and what its one row must look like in the document.
struct Typed {
  Engine engine;
  std::string sql;
  std::vector<std::string> want;  // parts of the document
};

TEST_F(EnginesTest, KindsComeFromDeclaredTypesAndDecimalsKeepTheirDigits) {
  if (!Need({Engine::Firebird, Engine::Postgres})) GTEST_SKIP() << why_;
  const std::string fb = Target(Engine::Firebird, "typed");
  Ok({"import", "--db", fb},
     Ok({"export", "--db",
         MakeDb("one.db", "CREATE TABLE one (n INTEGER); INSERT INTO one VALUES (1);"), "--table",
         "one"}));
  const Typed cases[] = {
      {Engine::Firebird,
       "SELECT CAST(1234567.8900 AS NUMERIC(18,4)) AS \"d\", CAST(-0.05 AS NUMERIC(9,2)) AS \"s\", "
       "CAST(9999999999999999.99 AS NUMERIC(18,2)) AS \"big\", CAST(0.1 AS DOUBLE PRECISION) AS "
       "\"f\", "
       "DATE '2024-06-03' AS \"day\", TIMESTAMP '2024-06-03 10:20:30.4560' AS \"at\", TIME "
       "'23:59:58' AS \"t\", TRUE AS \"b\", CAST('São Paulo' AS VARCHAR(20) CHARACTER SET WIN1252) "
       "AS \"w\", CAST(NULL AS INTEGER) AS \"z\" FROM RDB$DATABASE",
       {R"({"Value":"1234567.8900","Type":"string","Size":12,"Name":"d"})", R"("Value":"-0.05")",
        R"("Value":"9999999999999999.99")",
        R"({"Value":"0.1","Type":"string","Size":0,"Name":"f"})",
        R"({"Value":"2024-06-03","Type":"string","Size":0,"Name":"day"})",
        R"("Value":"2024-06-03T10:20:30.456")", R"("Value":"23:59:58")", R"("Value":"True")",
        R"({"Value":"São Paulo","Type":"string","Size":9,"Name":"w"})", R"("Name":"z")"}},
      {Engine::Postgres,
       "SELECT 1234567.8900::numeric(18,4) AS d, -0.05::numeric(9,2) AS s, "
       "9999999999999999.99::numeric(18,2) AS big, 0.1::float8 AS f, DATE '2024-06-03' AS day, "
       "TIMESTAMP '2024-06-03 10:20:30.456789' AS at, TIME '23:59:58' AS t, true AS b, "
       "'São Paulo'::varchar AS w, NULL::int AS z",
       {R"({"Value":"1234567.8900","Type":"string","Size":12,"Name":"d"})", R"("Value":"-0.05")",
        R"("Value":"9999999999999999.99")",
        R"({"Value":"0.1","Type":"string","Size":0,"Name":"f"})",
        R"({"Value":"2024-06-03","Type":"string","Size":0,"Name":"day"})",
        R"("Value":"2024-06-03T10:20:30.456")", R"("Value":"23:59:58")", R"("Value":"True")",
        R"({"Value":"São Paulo","Type":"string","Size":9,"Name":"w"})", R"("Name":"z")"}},
  };
  for (const Typed& c : cases) {
    SCOPED_TRACE(EngineName(c.engine));
    const std::string db = c.engine == Engine::Firebird ? fb : server_->Uri();
    const std::string doc = Ok({"export", "--db", db, "--query", "q=" + c.sql});
    for (const std::string& part : c.want) EXPECT_THAT(doc, HasSubstr(part));
  }

  // Binary values are refused, as SQLite's BLOBs are.
  const std::pair<std::string, std::string> binary[] = {
      {fb, "SELECT CAST('ab' AS BLOB SUB_TYPE BINARY) AS b FROM RDB$DATABASE"},
      {fb, "SELECT CAST('ab' AS VARCHAR(2) CHARACTER SET OCTETS) AS b FROM RDB$DATABASE"},
      {server_->Uri(), "SELECT '\\x00ff'::bytea AS b"},
  };
  for (const auto& [db, sql] : binary) {
    SCOPED_TRACE(sql);
    const Result r = Run({"export", "--db", db, "--query", "q=" + sql});
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr("the document carries text only"));
  }
}

TEST_F(EnginesTest, APasswordNeverAppearsInAMessage) {
  // Nothing listens where these point, so each connection fails.
  const std::string socket_dir = Path("none").string();
  fs::create_directories(socket_dir);
  const std::string urls[] = {
      "postgresql://nvk:pw-s3cr3t@/postgres?host=" + socket_dir + "&port=5432",
      "postgresql:///postgres?host=" + socket_dir + "&port=5432&password=pw-s3cr3t",
      "firebird://SYSDBA:pw-s3cr3t@127.0.0.1:1/none.fdb",
      "mysql://root:pw-s3cr3t@localhost/shop",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    for (const char* command : {"export", "import"}) {
      std::vector<std::string> args = {command, "--db", url};
      if (std::string(command) == "export") args.insert(args.end(), {"--table", "t"});
      const Result r = Run(args, "[]");
      EXPECT_EQ(r.code, 1);
      EXPECT_THAT(r.err, HasSubstr("***"));
      EXPECT_THAT(r.err, Not(HasSubstr("s3cr3t")));
    }
  }
}

}  // namespace
