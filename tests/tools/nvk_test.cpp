// End-to-end tests of the nvk tool: every case runs the built binary with
// its own files in a temporary directory and checks exit code, standard
// output and standard error.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/process.h"
#include "common/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// --- a small writer of documents, to state inputs and expected outputs ----

enum class Form { kSuperObject, kLkJSON };

struct Dataset;
struct Field {
  std::string name, value;
  int size;
};
struct Record {
  std::vector<Field> fields;
  std::vector<Dataset> details;
};
struct Dataset {
  std::string name;
  std::vector<Record> items;
  std::string index_fields, master_fields;  // details only
};

std::string quoted(const std::string& s, Form form) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\' || c == '/') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 && (form == Form::kLkJSON || c == 0)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string write_dataset(const Dataset& d, Form form, bool reversed, bool detail);

std::string write_record(const Record& r, Form form, bool reversed) {
  std::vector<std::string> entries;
  std::vector<Field> fields = r.fields;
  if (reversed) std::reverse(fields.begin(), fields.end());
  for (const Field& f : fields) {
    std::string name = "\"Name\":" + quoted(f.name, form);
    std::string value = "\"Value\":" + quoted(f.value, form);
    std::string size = "\"Size\":" + std::to_string(f.size);
    std::string type = "\"Type\":\"string\"";
    entries.push_back(form == Form::kSuperObject
                          ? "{" + value + "," + type + "," + size + "," + name + "}"
                          : "{" + name + "," + value + "," + size + "," + type + "}");
  }
  for (const Dataset& d : r.details) entries.push_back(write_dataset(d, form, reversed, true));
  std::string out = "[";
  for (size_t i = 0; i < entries.size(); ++i) out += (i ? "," : "") + entries[i];
  return out + "]";
}

std::string write_dataset(const Dataset& d, Form form, bool reversed, bool detail) {
  std::string items = "\"Items\":[";
  for (size_t i = 0; i < d.items.size(); ++i) {
    items += (i ? "," : "") + write_record(d.items[i], form, reversed);
  }
  items += "]";
  std::string name = "\"Name\":" + quoted(d.name, form);
  if (!detail)
    return form == Form::kSuperObject ? "{" + items + "," + name + "}"
                                      : "{" + name + "," + items + "}";
  std::string index = "\"IndexFieldNames\":" + quoted(d.index_fields, form);
  std::string master = "\"MasterFields\":" + quoted(d.master_fields, form);
  std::string type = "\"Type\":\"dataset\"";
  return form == Form::kSuperObject
             ? "{" + items + "," + index + "," + master + "," + type + "," + name + "}"
             : "{" + name + "," + items + "," + type + "," + index + "," + master + "}";
}

// The document of the top-level datasets; reversed: every record's field
// entries in reverse order, as a reader's datasets give them back.
std::string document(const std::vector<Dataset>& top, Form form, bool reversed = false) {
  std::string out = "[";
  for (size_t i = 0; i < top.size(); ++i) {
    out += (i ? "," : "") + write_dataset(top[i], form, reversed, false);
  }
  return out + "]";
}

Form form_of(int unit) { return unit == 1 ? Form::kLkJSON : Form::kSuperObject; }

// Orders (O) with items (I) with taxes (T): three levels, values with a
// quotation mark, a solidus, a backslash, an accent and a character beyond
// the BMP.
std::vector<Dataset> three_levels() {
  auto tax = [](std::string id, std::string item, std::string kind) {
    return Record{{{"Id", id, 5}, {"ItemId", item, 5}, {"Kind", kind, 10}}, {}};
  };
  auto item = [](std::string id, std::string order, std::string product,
                 std::vector<Record> taxes) {
    return Record{{{"Id", id, 5}, {"OrderId", order, 5}, {"Product", product, 30}},
                  {Dataset{"T", std::move(taxes), "ItemId", "Id"}}};
  };
  return {Dataset{
      "O",
      {Record{
           {{"Id", "1", 5}, {"Customer", "Café \"Bom\" Dia", 40}, {"Note", "a/b\\c", 10}},
           {Dataset{"I",
                    {item("10", "1", "Pão 😀", {tax("100", "10", "ICMS"), tax("101", "10", "PIS")}),
                     item("11", "1", "Leite", {tax("110", "11", "IPI")})},
                    "OrderId",
                    "Id"}}},
       Record{
           {{"Id", "2", 5}, {"Customer", "Zé", 40}, {"Note", "", 10}},
           {Dataset{"I", {item("20", "2", "Sal", {tax("200", "20", "ICMS")})}, "OrderId", "Id"}}}},
      "",
      ""}};
}

// --- running the binary ---------------------------------------------------

struct Result {
  int code = -1;
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

class NvkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = nvk::test_support::MakeTempDir("nvk_test");
    ASSERT_FALSE(dir.empty());
    dir_ = dir;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path path(const std::string& name) const { return dir_ / name; }

  // Runs nvk with args; input goes to its standard input.
  Result run(const std::vector<std::string>& args, const std::string& input = "") {
    spit(path(".stdin"), input);
    Result r;
    r.code = nvk::test_support::RunProcess(NVK_TOOL_PATH, args, path(".stdin").string(),
                                           path(".stdout").string(), path(".stderr").string());
    if (r.code < 0) {
      ADD_FAILURE() << "cannot start " << NVK_TOOL_PATH;
      return r;
    }
    r.out = slurp(path(".stdout"));
    r.err = slurp(path(".stderr"));
    return r;
  }

#ifndef _WIN32
  // Runs nvk as run does, under a limit on the size of any file it writes.
  Result RunWithFileLimit(const std::vector<std::string>& args, rlim_t max_bytes) {
    spit(path(".stdin"), "");
    std::string tool = NVK_TOOL_PATH;
    std::vector<std::string> copy = args;
    std::vector<char*> argv = {tool.data()};
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string in = path(".stdin").string(), out = path(".stdout").string(),
                      err = path(".stderr").string();
    const pid_t pid = fork();
    if (pid == 0) {
      const rlimit limit{max_bytes, max_bytes};
      setrlimit(RLIMIT_FSIZE, &limit);
      dup2(open(in.c_str(), O_RDONLY), 0);
      dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
      dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
      execve(tool.c_str(), argv.data(), environ);
      _exit(127);
    }
    Result r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = slurp(path(".stdout"));
    r.err = slurp(path(".stderr"));
    return r;
  }

#endif

  // The names in the test's directory, but for the files of run itself.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      std::string name = e.path().filename().string();
      if (name != ".stdin" && name != ".stdout" && name != ".stderr") out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // Runs nvk and expects success with nothing on standard error.
  std::string ok(const std::vector<std::string>& args, const std::string& input = "") {
    Result r = run(args, input);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }

  // A new SQLite database file made with sql.
  std::string make_db(const std::string& name, const std::string& sql) {
    std::string file = path(name).string();
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
    return file;
  }

  // The rows of a query, each as "a|b|c" with NULL spelled as "NULL".
  std::vector<std::string> rows(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    std::vector<std::string> out;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db);
    } else {
      while (sqlite3_step(st) == SQLITE_ROW) {
        std::string row;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
          if (c) row += "|";
          const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
          row += t ? std::string(t, sqlite3_column_bytes(st, c)) : "NULL";
        }
        out.push_back(row);
      }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }

  fs::path dir_;
};

// --- convert --------------------------------------------------------------

TEST_F(NvkTest, ConvertsBetweenEveryPairOfUnitsKeepingValues) {
  const std::vector<Dataset> data = three_levels();
  for (int from = 1; from <= 6; ++from) {
    spit(path("in.json"), document(data, form_of(from)));
    for (int to = 1; to <= 6; ++to) {
      SCOPED_TRACE("--from " + std::to_string(from) + " --to " + std::to_string(to));
      std::string out = ok({"convert", "--from", std::to_string(from), "--to", std::to_string(to),
                            path("in.json").string()});
      // The reader builds each dataset's fields in reverse entry order.
      EXPECT_EQ(out, document(data, form_of(to), /*reversed=*/true));
    }
  }
}

TEST_F(NvkTest, ConvertReadsStandardInputAndPassesUtf8Edges) {
  // A byte order mark before the document, and a lone surrogate (U+D800 in
  // the generalized UTF-8 form) inside a value.
  std::vector<Dataset> data = {
      Dataset{"M", {Record{{{"A", "x\xED\xA0\x80y", 5}, {"B", "ü", 5}}, {}}}, "", ""}};
  const std::string expected = document(data, Form::kSuperObject, true);
  for (const char* input : {"-", ""}) {
    SCOPED_TRACE(std::string("FILE: '") + input + "'");
    std::vector<std::string> args = {"convert"};
    if (*input) args.push_back(input);
    std::string out = ok(args, "\xEF\xBB\xBF" + document(data, Form::kSuperObject));
    EXPECT_EQ(out, expected);  // exactly the document: no BOM, no line break
  }
  ok({"convert", "--to", "1", "-o", path("out.json").string()}, document(data, Form::kSuperObject));
  EXPECT_EQ(slurp(path("out.json")), document(data, Form::kLkJSON, true));
}

// --- failures -------------------------------------------------------------

TEST_F(NvkTest, FailuresGiveExitCodeAndMessageAndNoOutput) {
  spit(path("bad.json"), "[{\"Items\":[");
  spit(path("five.json"), "5");
  std::string db = make_db("shop.db", "CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1);");
  const std::string missing = path("missing.json").string();
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;  // the start of standard error
  };
  const Case cases[] = {
      {{"convert", missing}, 1, "nvk: convert: cannot read " + missing + ": No such file"},
      {{"convert", path("bad.json").string()},
       1,
       "nvk: convert: " + path("bad.json").string() +
           ": unit 2 (nvkSerializer2) cannot read the document: "},
      {{"validate", path("five.json").string()},
       1,
       "nvk: validate: " + path("five.json").string() + ": unit 2 (nvkSerializer2) cannot"},
      {{"show", "--from", "1", path("bad.json").string()},
       1,
       "nvk: show: " + path("bad.json").string() + ": unit 1 (nvkSerializer) cannot"},
      {{"convert", "-o", path("no/such/dir/out.json").string(), path("five.json").string(),
        "--from", "1"},
       1,
       "nvk: convert: cannot write " + path("no/such/dir/out.json").string()},
      {{"export", "--db", path("none.db").string(), "--query", "a=SELECT 1"},
       1,
       "nvk: export: cannot open database " + path("none.db").string()},
      {{"export", "--db", db, "--query", "a=SELECT * FROM nope"},
       1,
       "nvk: export: " + db + ": query a: SQL error: no such table: nope"},
      {{"export", "--db", db, "--query", "a=SELECT 1; DROP TABLE t"},
       1,
       "nvk: export: " + db + ": query a: the SQL text holds more than one statement"},
      {{"export", "--db", db, "--query", "a=SELECT a FROM t", "--query", "b=SELECT a FROM t",
        "--link", "b:a:x:a"},
       1,
       "nvk: export: --link b:a:x:a: Field 'x' not found"},
      // Usage errors.
      {{}, 2, "nvk: A subcommand is required"},
      {{"convert", "--from", "7"}, 2, "nvk: convert: --from: Value 7 not in range"},
      {{"convert", "--bogus"}, 2, "nvk: convert: unknown option '--bogus'"},
      {{"export", "--query", "a=SELECT 1"}, 2, "nvk: export: --db is required"},
      {{"export", "--db", db}, 2, "nvk: export: --query or --table is required"},
      {{"export", "--db", db, "--query", "SELECT 1"},
       2,
       "nvk: export: --query \"SELECT 1\": give NAME=SQL"},
      {{"export", "--db", db, "--query", "a b=SELECT 1"},
       2,
       "nvk: export: --query \"a b=SELECT 1\""},
      {{"export", "--db", db, "--query", "a=SELECT 1", "--query", "A=SELECT 2"},
       2,
       "nvk: export: two datasets are named A"},
      {{"export", "--db", db, "--query", "a=SELECT 1", "--link", "a:b:x:y"},
       2,
       "nvk: export: --link \"a:b:x:y\": no --query or --table is named b"},
      {{"export", "--db", db, "--query", "a=SELECT 1", "--table", "a"},
       2,
       "nvk: export: two datasets are named a"},
      {{"export", "--db", db, "--query", "a=SELECT 1", "--link", "a:b:x;y:z"},
       2,
       "nvk: export: --link \"a:b:x;y:z\": 2 index fields (x;y) but 1 master field (z)"},
      {{"export", "--db", db, "--query", "a=SELECT 1", "--links", "guess"},
       2,
       "nvk: export: --links: guess not in {auto}"},
      {{"export", "--db", db, "--table", "nope"},
       1,
       "nvk: export: " + db + ": no table or view is named nope"},
      {{"import", "--db", path("new.db").string(), "--pk", "x=a", path("five.json").string(),
        "--from", "1"},
       2,
       "nvk: import: --pk \"x=a\": the document has no dataset x"},
      {{"export", "--db", db, "--query", "a=SELECT 1", "--link", "a:a:x"},
       2,
       "nvk: export: --link \"a:a:x\": give DETAIL:MASTER:INDEXFIELDS:MASTERFIELDS"},
      {{"telemetry"}, 2, "nvk: telemetry: A subcommand is required"},
      {{"telemetry", "event", "--dir", path("tel").string()},
       2,
       "nvk: telemetry event: --cnpj-sh is required"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    Result r = run(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_THAT(r.err, StartsWith(c.message));
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(path("no")));
  EXPECT_FALSE(fs::exists(path("new.db")));
  // The query that tried a second statement ran nothing.
  EXPECT_EQ(rows(db, "SELECT a FROM t"), std::vector<std::string>{"1"});
}

TEST_F(NvkTest, HelpAndVersionGoToStandardOutput) {
  Result v = run({"--version"});
  EXPECT_EQ(v.code, 0);
  EXPECT_EQ(v.out, std::string("nvk ") + NVK_VERSION + "\n");
  Result h = run({"--help"});
  EXPECT_EQ(h.code, 0);
  for (const char* command : {"convert", "validate", "show", "export", "import", "telemetry"}) {
    EXPECT_THAT(h.out, HasSubstr(command));
  }
  Result e = run({"export", "--help"});
  EXPECT_EQ(e.code, 0);
  EXPECT_THAT(e.out, HasSubstr("--link"));
  EXPECT_EQ(e.err, "");
}

// --- a shop of three levels in SQLite -----------------------------------

constexpr const char* kShop = R"(
  CREATE TABLE orders (id INTEGER, customer TEXT, total REAL, note TEXT);
  CREATE TABLE items (id INTEGER, order_id INTEGER, product TEXT);
  CREATE TABLE taxes (id INTEGER, item_id INTEGER, kind TEXT);
  INSERT INTO orders VALUES (1, 'Ana', 10.5, NULL), (2, 'Bruno', 3, 'sem itens');
  INSERT INTO items VALUES (10, 1, 'Pão'), (11, 1, 'Leite');
  INSERT INTO taxes VALUES (100, 10, 'ICMS'), (101, 10, 'PIS');
)";

// The document that export gives for kShop: integer and float fields
// report size 0, text fields their longest value.
std::vector<Dataset> shop_document() {
  auto tax = [](std::string id, std::string item, std::string kind) {
    return Record{{{"id", id, 0}, {"item_id", item, 0}, {"kind", kind, 4}}, {}};
  };
  auto taxes = [](std::vector<Record> r) {
    return Dataset{"taxes", std::move(r), "item_id", "id"};
  };
  const Record no_tax = tax("", "", "");
  auto item = [&](std::string id, std::string order, std::string product, std::vector<Record> t) {
    return Record{{{"id", id, 0}, {"order_id", order, 0}, {"product", product, 5}}, {taxes(t)}};
  };
  auto items = [](std::vector<Record> r) {
    return Dataset{"items", std::move(r), "order_id", "id"};
  };
  return {Dataset{
      "orders",
      {Record{{{"id", "1", 0}, {"customer", "Ana", 5}, {"total", "10.5", 0}, {"note", "", 9}},
              {items({item("10", "1", "Pão", {tax("100", "10", "ICMS"), tax("101", "10", "PIS")}),
                      item("11", "1", "Leite", {no_tax})})}},
       // An order without items still carries one item of empty values,
       // and that item one tax of empty values.
       Record{
           {{"id", "2", 0}, {"customer", "Bruno", 5}, {"total", "3", 0}, {"note", "sem itens", 9}},
           {items({item("", "", "", {no_tax})})}}},
      "",
      ""}};
}

std::vector<std::string> shop_export_args(const std::string& db, const std::string& order_by) {
  // Details before their master in the list: the top-level rule keeps only
  // the master at the top.
  return {"export",
          "--db",
          db,
          "--query",
          "taxes=SELECT id, item_id, kind FROM taxes ORDER BY " + order_by,
          "--query",
          "items=SELECT id, order_id, product FROM items ORDER BY " + order_by,
          "--query",
          "orders=SELECT id, customer, total, note FROM orders ORDER BY " + order_by,
          "--link",
          "items:orders:order_id:id",
          "--link",
          "taxes:items:item_id:id"};
}

// --- validate and show ----------------------------------------------------

TEST_F(NvkTest, ValidateCountsDatasetsAndRecords) {
  spit(path("doc.json"), document(three_levels(), Form::kSuperObject));
  EXPECT_EQ(ok({"validate", path("doc.json").string()}),
            path("doc.json").string() + ": 3 datasets, 9 records\n");
  // Records of empty values (the stand-ins for "no records") are counted apart.
  std::string db = make_db("shop.db", kShop);
  spit(path("shop.json"), ok(shop_export_args(db, "id")));
  EXPECT_EQ(ok({"validate", path("shop.json").string()}),
            path("shop.json").string() + ": 3 datasets, 9 records (3 of them without values)\n");
  // The uLkJSON reader reads a lone number as an empty list.
  EXPECT_EQ(ok({"validate", "--from", "1"}, "5"), "standard input: 0 datasets, 0 records\n");
}

TEST_F(NvkTest, ShowPrintsDetailsUnderTheirMasterRecords) {
  std::vector<Dataset> data = {Dataset{
      "O",
      {Record{
           {{"Id", "1", 5}, {"Text", "tab\there", 40}},
           {Dataset{"I", {Record{{{"Id", "10", 5}, {"OrderId", "1", 5}}, {}}}, "OrderId", "Id"}}},
       Record{{{"Id", "2", 5}, {"Text", std::string(50, 'x'), 60}},
              {Dataset{"I", {}, "OrderId", "Id"}}},
       // An empty last value leaves no blanks at the end of its line.
       Record{{{"Id", "3", 5}, {"Text", "", 60}}, {Dataset{"I", {}, "OrderId", "Id"}}}},
      "",
      ""}};
  const std::string expected =
      "O (3 records)\n"
      " Id | Text\n"
      "----+------------------------------------------\n"
      " 1  | tab\\there\n"
      "    I (1 record)\n"
      "     Id | OrderId\n"
      "    ----+---------\n"
      "     10 | 1\n"
      " 2  | xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\u2026\n"
      "    I (no records)\n"
      " 3  |\n"
      "    I (no records)\n"
      "\n";
  EXPECT_EQ(ok({"show"}, document(data, Form::kSuperObject)), expected);
}

// --- export and import ----------------------------------------------------

TEST_F(NvkTest, ExportWritesMastersAtTopWithEmptyDetailSetsAndNulls) {
  std::string db = make_db("shop.db", kShop);
  std::vector<std::string> args = shop_export_args(db, "id");
  EXPECT_EQ(ok(args), document(shop_document(), Form::kSuperObject));
  args.insert(args.end(), {"--to", "1", "-o", path("shop.json").string()});
  EXPECT_EQ(ok(args), "");
  EXPECT_EQ(slurp(path("shop.json")), document(shop_document(), Form::kLkJSON));
}

TEST_F(NvkTest, ImportThenExportGivesTheSameValues) {
  std::string db = make_db("shop.db", kShop);
  std::string doc = ok(shop_export_args(db, "id"));
  spit(path("shop.json"), doc);
  const std::string copy = path("copy.db").string();

  // The records of empty values that stand for "no records" stay out.
  EXPECT_EQ(
      ok({"import", "--db", copy, path("shop.json").string()}),
      copy +
          ": 3 tables, 6 rows (orders 2, items 2, taxes 2); 3 records without values left out\n");
  // Typed columns: total holds 10.5 and 3, so it is REAL.
  EXPECT_EQ(rows(copy, "SELECT id, customer, total, typeof(total), note FROM orders ORDER BY id"),
            (std::vector<std::string>{"1|Ana|10.5|real|NULL", "2|Bruno|3.0|real|sem itens"}));
  EXPECT_EQ(rows(copy, "SELECT name, type FROM pragma_table_info('items')"),
            (std::vector<std::string>{"id|INTEGER", "order_id|INTEGER", "product|TEXT"}));
  EXPECT_EQ(rows(copy, "SELECT * FROM taxes ORDER BY id"),
            (std::vector<std::string>{"100|10|ICMS", "101|10|PIS"}));

  // From the copy, the same document comes back byte for byte.
  EXPECT_EQ(ok(shop_export_args(copy, "id")), doc);

  // --text keeps every value as the document writes it, in TEXT columns; the
  // same values come back, each size now the longest value.
  const std::string text_copy = path("text.db").string();
  ok({"import", "--text", "--db", text_copy, path("shop.json").string()});
  EXPECT_EQ(rows(text_copy, "SELECT DISTINCT type FROM pragma_table_info('orders')"),
            std::vector<std::string>{"TEXT"});
  EXPECT_EQ(ok({"show"}, ok(shop_export_args(text_copy, "CAST(id AS INTEGER)"))),
            ok({"show"}, doc));

  // A second import stops at the first table that exists and changes nothing.
  Result r = run({"import", "--db", copy, path("shop.json").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "nvk: import: " + copy + ": table orders exists already (--replace replaces it)\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(rows(copy, "SELECT count(*) FROM items"), std::vector<std::string>{"2"});
  EXPECT_THAT(ok({"import", "--replace", "--db", copy}, doc), HasSubstr("3 tables, 6 rows"));
  EXPECT_EQ(rows(copy, "SELECT count(*) FROM items"), std::vector<std::string>{"2"});
}

TEST_F(NvkTest, ImportIsOneTransaction) {
  const std::string copy =
      make_db("copy.db", "CREATE TABLE b (x TEXT); INSERT INTO b VALUES ('kept');");
  // Dataset a is stored first, then b exists: nothing of a may remain.
  std::vector<Dataset> data = {Dataset{"a", {Record{{{"x", "1", 5}}, {}}}, "", ""},
                               Dataset{"b", {Record{{{"x", "2", 5}}, {}}}, "", ""}};
  Result r = run({"import", "--db", copy}, document(data, Form::kSuperObject));
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, StartsWith("nvk: import: " + copy + ": table b exists already"));
  EXPECT_EQ(rows(copy, "SELECT count(*) FROM sqlite_master WHERE name = 'a'"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(rows(copy, "SELECT x FROM b"), std::vector<std::string>{"kept"});
}

TEST_F(NvkTest, NamesAndValuesWithQuotesAndKeywordsStayData) {
  const std::string copy =
      make_db("copy.db", "CREATE TABLE keep (x TEXT); INSERT INTO keep VALUES ('still here');");
  const std::string evil_field = "x\"); DROP TABLE keep; --";
  const std::string evil_value = "'); DROP TABLE keep; SELECT ('";
  std::vector<Dataset> data = {
      Dataset{"select",
              {Record{{{evil_field, evil_value, 40}, {"where", "\" OR 1=1 --", 20}}, {}}},
              "",
              ""}};
  ok({"import", "--db", copy}, document(data, Form::kSuperObject));
  EXPECT_EQ(rows(copy, "SELECT x FROM keep"), std::vector<std::string>{"still here"});
  EXPECT_EQ(rows(copy, "SELECT name FROM pragma_table_info('select')"),
            (std::vector<std::string>{evil_field, "where"}));
  EXPECT_EQ(rows(copy, "SELECT * FROM \"select\""),
            std::vector<std::string>{evil_value + "|\" OR 1=1 --"});
  // And back out: the same names and values reach the document.
  std::string out = ok({"export", "--db", copy, "--query", "select=SELECT * FROM \"select\""});
  EXPECT_EQ(out, document({Dataset{"select",
                                   {Record{{{evil_field, evil_value, int(evil_value.size())},
                                            {"where", "\" OR 1=1 --", 11}},
                                           {}}},
                                   "",
                                   ""}},
                          Form::kSuperObject));
}

// --- the tool never loses, invents or alters data silently ----------------

// Orders 1-3; four items, one of them (order 9) of no order; order 1 has two.
constexpr const char* kOrphans = R"(
  CREATE TABLE orders (id INTEGER PRIMARY KEY, customer TEXT);
  CREATE TABLE items (id INTEGER PRIMARY KEY, order_id INTEGER, product TEXT);
  INSERT INTO orders VALUES (1, 'Ana'), (2, 'Bruno'), (3, 'Carla');
  INSERT INTO items VALUES (10, 1, 'Pão'), (11, 1, 'Leite'), (12, 2, 'Sal'), (13, 9, 'Mel');
)";

TEST_F(NvkTest, ExportWarnsAboutLinksThatLeaveOutOrRepeatRows) {
  const std::string db = make_db("orphans.db", kOrphans);
  const std::vector<std::string> queries = {"export",
                                            "--db",
                                            db,
                                            "--query",
                                            "orders=SELECT * FROM orders ORDER BY id",
                                            "--query",
                                            "items=SELECT * FROM items ORDER BY id"};
  struct Case {
    std::string link;
    std::string warning;  // the whole of standard error without --strict
  };
  const Case cases[] = {
      {"items:orders:order_id:id",
       "nvk: export: items: 1 of 4 rows match no orders row and are not written\n"},
      // Master and detail swapped: order 1 would be written under both of
      // its items, and order 3 not at all.
      {"orders:items:id:order_id",
       "nvk: export: --link orders:items:id:order_id: the master fields order_id are not unique "
       "among the rows of items (1 of 4 rows repeat a value), so their detail rows are written "
       "more than once\n"
       "nvk: export: orders: 1 of 3 rows match no items row and are not written\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    std::vector<std::string> args = queries;
    args.insert(args.end(), {"--link", c.link});
    Result warned = run(args);
    EXPECT_EQ(warned.code, 0);
    EXPECT_EQ(warned.err, c.warning);
    EXPECT_THAT(warned.out, StartsWith("[{"));
    args.push_back("--strict");
    Result strict = run(args);
    EXPECT_EQ(strict.code, 1);
    EXPECT_EQ(strict.err, c.warning +
                              "nvk: export: --strict: the links above leave rows out or write "
                              "them more than once; nothing is written\n");
    EXPECT_EQ(strict.out, "");
  }
  // Once the orphan is gone the same link is quiet, --strict or not.
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
  sqlite3_exec(handle, "DELETE FROM items WHERE id = 13", nullptr, nullptr, nullptr);
  sqlite3_close(handle);
  std::vector<std::string> args = queries;
  args.insert(args.end(), {"--link", "items:orders:order_id:id", "--strict"});
  ok(args);
}

TEST_F(NvkTest, InputThatIsNotUtf8IsAnError) {
  struct Case {
    std::string bytes;
    size_t at;
  };
  const std::string head = "[{\"Items\":[],\"Name\":\"";
  const Case cases[] = {
      {head + "\xFF\"}]", head.size()},
      {head + "a\xC0\x80\"}]", head.size() + 1},              // an overlong U+0000
      {head + "\xE2\x82\xAC\xE2\x82", head.size() + 3},       // a euro sign, then one cut short
      {"\xEF\xBB\xBF" + head + "\x80\"}]", head.size() + 3},  // counted from the byte order mark
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    spit(path("bad.json"), c.bytes);
    const std::string message =
        "nvk: %s: " + path("bad.json").string() + ": invalid UTF-8 at byte " +
        std::to_string(c.at) + " (the input must be UTF-8, or name its encoding with --encoding)\n";
    for (const char* command : {"validate", "import"}) {
      std::vector<std::string> args = {command, path("bad.json").string()};
      if (std::string(command) == "import")
        args.insert(args.begin() + 1, {"--db", path("new.db").string()});
      Result r = run(args);
      EXPECT_EQ(r.code, 1);
      std::string expected = message;
      expected.replace(expected.find("%s"), 2, command);
      EXPECT_EQ(r.err, expected);
      EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists(path("new.db")));
  }
  // A lone surrogate in the generalized form is the tool's own way of
  // writing one into a document, and reads.
  ok({"validate"}, document({Dataset{"M", {Record{{{"A", "\xED\xA0\x80", 5}}, {}}}, "", ""}},
                            Form::kSuperObject));

  // A TEXT value in a database: the query, row and column.
  const std::string db = make_db("bad.db",
                                 "CREATE TABLE t (id INTEGER, name TEXT);"
                                 "INSERT INTO t VALUES (1, 'ok'), (2, CAST(x'41FF42' AS TEXT));");
  Result r = run({"export", "--db", db, "--table", "t"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "nvk: export: " + db +
                       ": query t: row 2, column name: invalid UTF-8 at byte 1 of the value (the "
                       "database text must be UTF-8)\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(NvkTest, ImportRefusesLoneSurrogatesNamingWhere) {
  std::vector<Dataset> data = {Dataset{"M",
                                       {Record{{{"A", "fine", 5}, {"B", "ok", 5}}, {}},
                                        Record{{{"A", "x\xED\xA0\x80", 5}, {"B", "ok", 5}}, {}}},
                                       "",
                                       ""}};
  const std::string copy = path("copy.db").string();
  Result r = run({"import", "--db", copy}, document(data, Form::kSuperObject));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "nvk: import: standard input: dataset M, record 2, field A: the value holds a lone "
            "surrogate (U+D800), which SQLite text cannot hold\n");
  EXPECT_FALSE(fs::exists(copy));
}

TEST_F(NvkTest, OutputFileIsReplacedWholeOrNotAtAll) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a limit on the size of the files a process writes (RLIMIT_FSIZE) and "
                  "POSIX permission bits, which Windows has not";
#else
  std::vector<Record> records;
  for (int i = 0; i < 200; ++i) records.push_back(Record{{{"Id", std::to_string(i), 5}}, {}});
  spit(path("big.json"), document({Dataset{"M", records, "", ""}}, Form::kSuperObject));
  spit(path("old.json"), "old");
  ASSERT_EQ(chmod(path("old.json").c_str(), 0640), 0);
  const std::vector<std::string> convert = {
      "convert", "--to", "1", "-o", path("old.json").string(), path("big.json").string()};
  // The document is larger than the limit: the write fails part-way.
  Result r = RunWithFileLimit(convert, 4096);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "nvk: convert: cannot write " + path("old.json").string() + ": File too large\n");
  EXPECT_EQ(slurp(path("old.json")), "old");
  EXPECT_EQ(files(), (std::vector<std::string>{"big.json", "old.json"}));
  // Without the limit the old file is replaced, and keeps its mode.
  ok(convert);
  EXPECT_THAT(slurp(path("old.json")), StartsWith("[{\"Name\":\"M\""));
  struct stat st {};
  ASSERT_EQ(stat(path("old.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(files(), (std::vector<std::string>{"big.json", "old.json"}));
#endif
}

// Masters with a detail each, whose values hold two- to four-byte
// characters at every offset, so that the writer's pieces of text end inside
// a character (a surrogate pair too): a document of megabytes.
std::vector<Dataset> ManyRecords(int masters) {
  const std::string letters[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\\"};
  std::vector<Record> records;
  for (int i = 0; i < masters; ++i) {
    std::string value;
    for (int k = 0; k <= i % 23; ++k) value += letters[(i + k) % 5];
    const Dataset detail{
        "D", {Record{{{"Id", std::to_string(i), 9}, {"V", value, 60}}, {}}}, "Id", "Id"};
    records.push_back(Record{{{"Id", std::to_string(i), 9}, {"V", value, 60}}, {detail}});
  }
  return {Dataset{"M", records, "", ""}};
}

TEST_F(NvkTest, LargeDocumentsStreamOutByteForByte) {
  const std::vector<Dataset> data = ManyRecords(10000);
  for (int to : {1, 2}) {
    SCOPED_TRACE("--to " + std::to_string(to));
    const std::string expected = document(data, form_of(to), /*reversed=*/true);
    ASSERT_GT(expected.size(), size_t{2} << 20);
    spit(path("in.json"), document(data, Form::kSuperObject));
    const std::vector<std::string> convert = {"convert", "--to", std::to_string(to),
                                              path("in.json").string()};
    EXPECT_TRUE(ok(convert) == expected);  // standard output
    std::vector<std::string> to_file = convert;
    to_file.insert(to_file.end() - 1, {"-o", path("out.json").string()});
    ok(to_file);
    EXPECT_TRUE(slurp(path("out.json")) == expected);
    // Read from standard input too, where the size is not known ahead.
    EXPECT_TRUE(ok({"convert", "--to", std::to_string(to)}, document(data, Form::kSuperObject)) ==
                expected);
  }
}

TEST_F(NvkTest, AFailureMidStreamLeavesTheOldFile) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a limit on the size of the files a process writes (RLIMIT_FSIZE), "
                  "which Windows has not";
#else
  spit(path("in.json"), document(ManyRecords(10000), Form::kSuperObject));
  spit(path("old.json"), "old");
  // A megabyte and more of the document is written before the limit stops it.
  for (const char* to : {"1", "2"}) {
    SCOPED_TRACE(to);
    Result r = RunWithFileLimit(
        {"convert", "--to", to, "-o", path("old.json").string(), path("in.json").string()},
        size_t{3} << 19);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "nvk: convert: cannot write " + path("old.json").string() + ": File too large\n");
    EXPECT_EQ(slurp(path("old.json")), "old");
    EXPECT_EQ(files(), (std::vector<std::string>{"in.json", "old.json"}));
  }
#endif
}

TEST_F(NvkTest, FailedImportLeavesNoDatabaseItMade) {
  // The index of T's link is named T_ItemId_idx: a table of that name makes
  // the import fail last, once every table is written.
  std::vector<Dataset> late = three_levels();
  late.push_back(Dataset{"T_ItemId_idx", {Record{{{"x", "1", 5}}, {}}}, "", ""});
  struct Case {
    std::string name, doc, message;
  };
  const std::string fresh = path("new.db").string();
  const Case cases[] = {
      // SQLite keeps names that begin with sqlite_ for itself.
      {"a table SQLite refuses",
       document({Dataset{"a", {Record{{{"x", "1", 5}}, {}}}, "", ""},
                 Dataset{"sqlite_x", {Record{{{"x", "1", 5}}, {}}}, "", ""}},
                Form::kSuperObject),
       "table sqlite_x: "},
      {"an index whose name is taken", document(late, Form::kSuperObject),
       "table T: SQL error: there is already a table named T_ItemId_idx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = run({"import", "--db", fresh}, c.doc);
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, StartsWith("nvk: import: " + fresh + ": " + c.message));
    EXPECT_EQ(files(), std::vector<std::string>{});
    // A database that was there stays, as it was.
    const std::string kept =
        make_db("kept.db", "CREATE TABLE b (x TEXT); INSERT INTO b VALUES ('kept');");
    EXPECT_EQ(run({"import", "--db", kept}, c.doc).code, 1);
    EXPECT_EQ(rows(kept, "SELECT name FROM sqlite_master"), std::vector<std::string>{"b"});
    EXPECT_EQ(rows(kept, "SELECT x FROM b"), std::vector<std::string>{"kept"});
    fs::remove(kept);
  }
}

// Tables are stored while later ones are still being read: a later table
// that fails still leaves nothing, and a failing document is said before
// anything the database would refuse.
// Values go into SQLite as UTF-8 in blocks of ASCII: every other character,
// wherever it falls in or after a block, keeps its bytes, and a lone
// surrogate anywhere is refused.
TEST_F(NvkTest, ImportKeepsEveryCharacterWhereverItFallsInAValue) {
  const std::string others[] = {"\xC3\xA9", "\xE2\x82\xAC\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  std::vector<Record> records;
  std::vector<std::string> expected;
  auto hex = [](const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) out += {kDigits[c >> 4], kDigits[c & 15]};
    return out;
  };
  for (size_t ascii = 0; ascii <= 17; ++ascii) {
    for (const std::string& other : others) {
      const std::string value = std::string(ascii, 'a') + other + std::string(9, 'b') + other;
      records.push_back(Record{{{"x", value, 100}}, {}});
      expected.push_back(hex(value));
    }
  }
  // A surrogate pair spelled as two three-byte sequences is its character.
  records.push_back(Record{{{"x", "12345678\xED\xA0\xBD\xED\xB8\x80", 100}}, {}});
  expected.push_back(hex("12345678\xF0\x9F\x98\x80"));
  const std::string copy = path("copy.db").string();
  ok({"import", "--db", copy}, document({Dataset{"v", records, "", ""}}, Form::kSuperObject));
  EXPECT_EQ(rows(copy, "SELECT hex(x) FROM v ORDER BY rowid"), expected);

  for (const size_t ascii : {0, 7, 8, 9, 15, 16, 17}) {
    for (const std::string& lone : {std::string("\xED\xA0\x80"), std::string("\xED\xB0\x80")}) {
      const std::string value = std::string(ascii, 'a') + lone + "bbbbbbbbb";
      SCOPED_TRACE(testing::PrintToString(value));
      Result r = run(
          {"import", "--db", path("lone.db").string()},
          document({Dataset{"v", {Record{{{"x", value, 100}}, {}}}, "", ""}}, Form::kSuperObject));
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.err,
                "nvk: import: standard input: dataset v, record 1, field x: the value holds "
                "a lone surrogate (U+" +
                    std::string(lone == "\xED\xA0\x80" ? "D800" : "DC00") +
                    "), which SQLite text cannot hold\n");
      EXPECT_FALSE(fs::exists(path("lone.db")));
    }
  }
}

TEST_F(NvkTest, ImportFailingInALaterTableLeavesNothing) {
  std::vector<Record> many;
  for (int i = 0; i < 3000; ++i) many.push_back(Record{{{"x", std::to_string(i), 5}}, {}});
  many.back() = Record{{{"x", "bad \xED\xA0\x80", 5}}, {}};
  const std::string doc =
      document({Dataset{"a", {Record{{{"x", "1", 5}}, {}}}, "", ""}, Dataset{"b", many, "", ""}},
               Form::kSuperObject);
  const std::string message =
      "nvk: import: standard input: dataset b, record 3000, field x: the value holds a lone "
      "surrogate (U+D800), which SQLite text cannot hold\n";
  struct Case {
    std::string name, sql;  // sql: "" for a database the import makes
  };
  const Case cases[] = {
      {"a new database", ""},
      {"a database without those tables", "CREATE TABLE c (y); INSERT INTO c VALUES (7);"},
      {"a database that has table a", "CREATE TABLE a (y); INSERT INTO a VALUES (7);"},
      {"a database that has table b", "CREATE TABLE b (y); INSERT INTO b VALUES (7);"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string db = c.sql.empty() ? path("new.db").string() : make_db("old.db", c.sql);
    const std::vector<std::string> before =
        c.sql.empty() ? std::vector<std::string>{} : rows(db, "SELECT sql FROM sqlite_master");
    Result r = run({"import", "--db", db}, doc);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, message);
    if (c.sql.empty()) {
      EXPECT_EQ(files(), std::vector<std::string>{});
    } else {
      EXPECT_EQ(rows(db, "SELECT sql FROM sqlite_master"), before);
      fs::remove(db);
    }
  }
}

TEST_F(NvkTest, ControlCharactersAreEscapedInMessagesAndTablesButKeptInDocuments) {
  // ESC [31m (red), BEL, a C1 control (U+0085) and a right-to-left override.
  const std::string nasty = "a\x1b[31m\x07\xC2\x85\xE2\x80\xAEz";
  const std::string shown = "a\\x1b[31m\\x07\\u0085\\u202ez";
  std::vector<Dataset> data = {Dataset{"M", {Record{{{nasty, nasty, 20}}, {}}}, "", ""}};
  const std::string doc = document(data, Form::kSuperObject);
  EXPECT_EQ(ok({"show"}, doc), "M (1 record)\n " + shown + "\n" +
                                   std::string(shown.size() + 2, '-') + "\n " + shown + "\n\n");
  EXPECT_EQ(ok({"convert"}, doc), document(data, Form::kSuperObject, true));

  const std::string db = make_db("shop.db", "CREATE TABLE t (a INTEGER);");
  // Windows names cannot hold control characters at all.
#ifdef _WIN32
  const std::string no_such_name = "Invalid argument";
#else
  const std::string no_such_name = "No such file or directory";
#endif
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"export", "--db", db, "--query", "q=SELECT * FROM \"" + nasty + "\""},
       "nvk: export: " + db + ": query q: SQL error: no such table: " + shown + "\n"},
      {{"validate", dir_.string() + nasty},
       "nvk: validate: cannot read " + dir_.string() + shown + ": " + no_such_name + "\n"},
  };
  for (const Case& c : cases) {
    Result r = run(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, c.message);
  }
}

TEST_F(NvkTest, EmptyInputIsAnEmptyListAndSaysSo) {
  EXPECT_EQ(run({"validate"}, "").err, "nvk: validate: standard input: empty document\n");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::string copy = path("copy.db").string();
  const Case cases[] = {
      {{"validate"}, "standard input: 0 datasets, 0 records\n"},
      {{"validate", "--from", "1"}, "standard input: 0 datasets, 0 records\n"},
      {{"import", "--db", copy}, copy + ": 0 tables, 0 rows\n"},
  };
  for (const Case& c : cases) {
    Result r = run(c.args, "");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "nvk: " + c.args[0] + ": standard input: empty document\n");
  }
}

// --- import keeps the schema ---------------------------------------------

TEST_F(NvkTest, ImportTypesAColumnOnlyWhenItGivesBackTheSameText) {
  struct Column {
    std::string name;
    std::vector<std::string> values;  // "" is no value
    std::string type;
  };
  const Column columns[] = {
      {"integers", {"1", "-5", "0"}, "INTEGER"},
      {"with_gaps", {"1", "", "3"}, "INTEGER"},
      {"leading_zero", {"007", "1", "2"}, "TEXT"},
      {"plus", {"+5", "1", "2"}, "TEXT"},
      {"minus_zero", {"-0", "1", "2"}, "TEXT"},
      {"beyond_64_bits", {"99999999999999999999", "1", "2"}, "TEXT"},
      {"limits_of_64_bits", {"9223372036854775807", "-9223372036854775808", "1"}, "INTEGER"},
      {"just_above_64_bits", {"9223372036854775808", "1", "2"}, "TEXT"},
      {"just_below_64_bits", {"-9223372036854775809", "1", "2"}, "TEXT"},
      {"decimals", {"0.1", "1234567.89", "3"}, "REAL"},
      // An integer of 17 digits is exact as INTEGER, not as REAL.
      {"long_and_decimal", {"12345678901234567", "0.5", "1"}, "TEXT"},
      {"long_integers", {"12345678901234567", "-9223372036854775808", "1"}, "INTEGER"},
      // Up to 15 digits an integer is written back as itself, as REAL too.
      {"fifteen_digits_and_decimal", {"999999999999999", "-99999999999999", "0.5"}, "REAL"},
      {"sixteen_digits_and_decimal", {"9999999999999999", "1", "0.5"}, "TEXT"},
      {"exponent", {"1e5", "1", "2"}, "TEXT"},
      {"trailing_zero", {"1.50", "1", "2"}, "TEXT"},
      // Decimals are written back in full from 0.00001 on, with at most 15
      // significant digits, and only in their plain form.
      {"small_decimals", {"0.00001", "-0.00012", "0.5"}, "REAL"},
      {"too_small_decimal", {"0.000001", "1", "2"}, "TEXT"},
      {"fifteen_significant", {"123456789012.345", "0.123456789012345", "-1.5"}, "REAL"},
      {"sixteen_significant", {"1234567890123.456", "1", "2"}, "TEXT"},
      {"sixteen_after_zeros", {"0.0001234567890123456", "1", "2"}, "TEXT"},
      {"leading_zero_decimal", {"00.5", "1", "2"}, "TEXT"},
      {"no_fraction_digits", {"5.", "1", "2"}, "TEXT"},
      {"no_whole_digits", {".5", "1", "2"}, "TEXT"},
      {"minus_zero_decimal", {"-0.0", "1", "2"}, "TEXT"},
      {"words", {"a", "1", "2"}, "TEXT"},
      {"no_values", {"", "", ""}, "TEXT"},
  };
  std::vector<Record> records(3);
  for (const Column& c : columns) {
    for (size_t r = 0; r < records.size(); ++r)
      records[r].fields.push_back({c.name, c.values[r], 20});
  }
  const std::string doc = document({Dataset{"T", records, "", ""}}, Form::kSuperObject);
  const std::string copy = path("copy.db").string();
  const std::string text = path("text.db").string();
  ok({"import", "--db", copy}, doc);
  ok({"import", "--text", "--db", text}, doc);
  for (const Column& c : columns) {
    SCOPED_TRACE(c.name);
    const std::string column_type =
        "SELECT type FROM pragma_table_info('T') WHERE name = '" + c.name + "'";
    EXPECT_EQ(rows(copy, column_type), std::vector<std::string>{c.type});
    EXPECT_EQ(rows(text, column_type), std::vector<std::string>{"TEXT"});
  }
  // No value changed on the way: the tables show what the document holds.
  for (const std::string& db : {copy, text}) {
    EXPECT_EQ(ok({"show"}, ok({"export", "--db", db, "--table", "T"})), ok({"show"}, doc));
  }
}

TEST_F(NvkTest, ImportDeclaresLinksAsForeignKeysWhenTheMasterRowsCanBeReferenced) {
  const std::string copy = path("copy.db").string();
  ok({"import", "--db", copy, "--pk", "O=Id"}, document(three_levels(), Form::kSuperObject));
  EXPECT_EQ(rows(copy, "SELECT sql FROM sqlite_master WHERE type = 'table' ORDER BY rowid"),
            (std::vector<std::string>{
                "CREATE TABLE \"O\" (\"Id\" INTEGER, \"Customer\" TEXT, \"Note\" TEXT, "
                "PRIMARY KEY (\"Id\"))",
                "CREATE TABLE \"I\" (\"Id\" INTEGER, \"OrderId\" INTEGER, \"Product\" TEXT, "
                "FOREIGN KEY (\"OrderId\") REFERENCES \"O\" (\"Id\"))",
                "CREATE TABLE \"T\" (\"Id\" INTEGER, \"ItemId\" INTEGER, \"Kind\" TEXT, "
                "FOREIGN KEY (\"ItemId\") REFERENCES \"I\" (\"Id\"))"}));
  // The primary key of O is its unique key already; I's needs an index.
  EXPECT_EQ(rows(copy,
                 "SELECT name, tbl_name, sql FROM sqlite_master WHERE sql IS NOT NULL AND "
                 "type = 'index' ORDER BY name"),
            (std::vector<std::string>{
                "I_Id_key|I|CREATE UNIQUE INDEX \"I_Id_key\" ON \"I\" (\"Id\")",
                "I_OrderId_idx|I|CREATE INDEX \"I_OrderId_idx\" ON \"I\" (\"OrderId\")",
                "T_ItemId_idx|T|CREATE INDEX \"T_ItemId_idx\" ON \"T\" (\"ItemId\")"}));
  EXPECT_EQ(rows(copy, "SELECT count(*) FROM pragma_foreign_key_check"),
            std::vector<std::string>{"0"});

  // Masters whose link values repeat, or details that match no master, give
  // no foreign key, and standard error says why.
  auto order = [](std::string id, std::string item_order) {
    return Record{{{"Id", id, 5}},
                  {Dataset{"I", {Record{{{"OrderId", item_order, 5}}, {}}}, "OrderId", "Id"}}};
  };
  struct Case {
    std::vector<Record> orders;
    std::string reason;  // "": a foreign key
  };
  // Keys in ascending order and keys in any order are checked alike.
  const Case cases[] = {
      {{order("1", "1"), order("1", "1")},
       "nvk: import: I: no foreign key to O: its fields Id are not unique (1 of 2 rows repeat a "
       "value)\n"},
      {{order("1", "7")}, "nvk: import: I: no foreign key to O: 1 of 1 rows match no O row\n"},
      {{order("1", "1"), order("5", "4"), order("9", "9")},
       "nvk: import: I: no foreign key to O: 1 of 3 rows match no O row\n"},
      {{order("2", "2"), order("1", "9")},
       "nvk: import: I: no foreign key to O: 1 of 2 rows match no O row\n"},
      {{order("2", "2"), order("10", "10"), order("1", "1")}, ""},
      {{order("1", "1"), order("3", "2"), order("2", "3")}, ""},
      // Numbers beyond 32 bits, negative ones, and the ends of 64 bits.
      {{order("-9223372036854775808", "9223372036854775807"), order("9223372036854775807", "-1")},
       "nvk: import: I: no foreign key to O: 1 of 2 rows match no O row\n"},
      {{order("4294967296", "4294967296"), order("-2", "-2"), order("-1", "-2")}, ""},
      {{order("-3", "-3"), order("4294967296", "0"), order("-3", "-3")},
       "nvk: import: I: no foreign key to O: its fields Id are not unique (1 of 3 rows repeat a "
       "value)\n"},
      // Keys that are text, or spell a number another way, match as text:
      // 07 is not 7, nor 1.0 1.
      {{order("7", "07"), order("1.0", "1")},
       "nvk: import: I: no foreign key to O: 2 of 2 rows match no O row\n"},
      {{order("07", "07"), order("7", "7"), order("b", "b")}, ""},
      {{order("1", "1"), order("a", "1"), order("1", "a")},
       "nvk: import: I: no foreign key to O: its fields Id are not unique (1 of 3 rows repeat a "
       "value)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const std::string db = path("no_key.db").string();
    Result r = run({"import", "--replace", "--db", db},
                   document({Dataset{"O", c.orders, "", ""}}, Form::kSuperObject));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, c.reason);
    EXPECT_EQ(rows(db, "SELECT count(*) FROM pragma_foreign_key_list('I')"),
              std::vector<std::string>{c.reason.empty() ? "1" : "0"});
    EXPECT_EQ(rows(db, "SELECT name FROM pragma_index_list('I')"),
              std::vector<std::string>{"I_OrderId_idx"});
  }

  // A primary key that two rows share fails the whole import.
  Result dup = run({"import", "--db", path("dup.db").string(), "--pk", "O=Id"},
                   document({Dataset{"O", cases[0].orders, "", ""}}, Form::kSuperObject));
  EXPECT_EQ(dup.code, 1);
  EXPECT_THAT(dup.err, HasSubstr("UNIQUE constraint failed: O.Id"));
  EXPECT_FALSE(fs::exists(path("dup.db")));
}

// Customers -> orders -> items -> taxes, with NULLs, decimals, accented
// names and a column name with a space; customer 3 has no orders and item
// 3 no taxes.
constexpr const char* kFourLevels = R"(
  CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT NOT NULL, city TEXT);
  CREATE TABLE orders (id INTEGER PRIMARY KEY, customer_id INTEGER REFERENCES customers(id),
                       placed_on TEXT, note TEXT);
  CREATE TABLE items (id INTEGER PRIMARY KEY, order_id INTEGER REFERENCES orders(id),
                      product TEXT, "unit price" REAL, quantity INTEGER);
  CREATE TABLE taxes (id INTEGER PRIMARY KEY, item_id INTEGER REFERENCES items, kind TEXT,
                      rate REAL);
  INSERT INTO customers VALUES (1, 'José Ângelo', 'São Paulo'), (2, 'Zoë Müller', NULL),
                               (3, 'Ñandú Ltda', 'Curitiba');
  INSERT INTO orders VALUES (1, 1, '2024-06-03', NULL), (2, 1, '2024-06-04', 'urgente'),
                            (3, 2, '2024-06-05', NULL);
  INSERT INTO items VALUES (1, 1, 'Pão de açúcar', 0.1, 3), (2, 1, 'Geladeira', 1234567.89, 1),
                           (3, 2, 'Café', 41.5, NULL), (4, 3, 'Água', 2, 6);
  INSERT INTO taxes VALUES (1, 1, 'ICMS', 0.18), (2, 2, 'IPI', NULL), (3, 4, 'PIS', 0.0165);
)";

std::string DemoSql() {
  std::ifstream in(NVK_DEMO_SQL);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(NvkTest, ExportImportExportGivesBackTheDocumentByteForByte) {
  struct Case {
    std::string name, sql;
    std::vector<std::string> tables;  // masters first
    std::vector<std::string> links;
  };
  const Case cases[] = {
      {"demo",
       DemoSql(),
       {"orders", "items", "taxes"},
       {"items:orders:order_id:id", "taxes:items:item_id:id"}},
      {"four levels",
       kFourLevels,
       {"customers", "orders", "items", "taxes"},
       {"orders:customers:customer_id:id", "items:orders:order_id:id", "taxes:items:item_id:id"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = make_db(c.name + ".db", c.sql);
    std::vector<std::string> first = {"export", "--db", source};
    for (const std::string& t : c.tables)
      first.insert(first.end(), {"--query", t + "=SELECT * FROM " + t + " ORDER BY id"});
    for (const std::string& l : c.links) first.insert(first.end(), {"--link", l});
    const std::string doc = ok(first);

    for (bool keys : {false, true}) {
      SCOPED_TRACE(keys ? "--pk" : "rowid order");
      const std::string copy = path(c.name + (keys ? "-pk" : "") + ".copy.db").string();
      std::vector<std::string> import = {"import", "--db", copy};
      if (keys) {
        for (const std::string& t : c.tables) import.insert(import.end(), {"--pk", t + "=id"});
      }
      ok(import, doc);
      std::vector<std::string> again = {"export", "--db", copy, "--links", "auto"};
      for (const std::string& t : c.tables) again.insert(again.end(), {"--table", t});
      EXPECT_EQ(ok(again), doc);
    }
  }
  // The copy's schema: typed columns, the foreign keys and their indexes.
  const std::string copy = path("four levels.copy.db").string();
  EXPECT_EQ(rows(copy, "SELECT sql FROM sqlite_master WHERE name = 'items'"),
            std::vector<std::string>{
                "CREATE TABLE \"items\" (\"id\" INTEGER, \"order_id\" INTEGER, \"product\" TEXT, "
                "\"unit price\" REAL, \"quantity\" INTEGER, FOREIGN KEY (\"order_id\") "
                "REFERENCES \"orders\" (\"id\"))"});
  EXPECT_EQ(
      rows(copy, "SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name"),
      (std::vector<std::string>{"customers_id_key", "items_id_key", "items_order_id_idx",
                                "orders_customer_id_idx", "orders_id_key", "taxes_item_id_idx"}));
}

TEST_F(NvkTest, LinksAutoFollowsForeignKeysAmongTheNamedTables) {
  const std::string db = make_db("four.db", kFourLevels);
  // Only orders, items and taxes named: the foreign key of orders to
  // customers has no table to link to; the one of taxes names no column of
  // items and so refers to its primary key. A table whose keys refer to two
  // of the named tables is left to --link.
  const std::string doc =
      ok({"export", "--db", db, "--table", "orders", "--table", "items", "--links", "auto"});
  EXPECT_EQ(doc, ok({"export", "--db", db, "--query", "orders=SELECT * FROM orders ORDER BY id",
                     "--query", "items=SELECT * FROM items ORDER BY id", "--link",
                     "items:orders:order_id:id"}));
  const std::string two = make_db("two.db",
                                  "CREATE TABLE a (id INTEGER PRIMARY KEY);"
                                  "CREATE TABLE b (id INTEGER PRIMARY KEY);"
                                  "CREATE TABLE c (a_id REFERENCES a, b_id REFERENCES b(id));");
  Result r = run(
      {"export", "--db", two, "--table", "a", "--table", "b", "--table", "c", "--links", "auto"});
  EXPECT_EQ(r.code, 2);
  EXPECT_THAT(r.err, StartsWith("nvk: export: --links auto: c has foreign keys to both "));
  ok({"export", "--db", two, "--table", "a", "--table", "b", "--table", "c", "--links", "auto",
      "--link", "c:a:a_id:id"});
}

// --- telemetry ------------------------------------------------------------

TEST_F(NvkTest, TelemetryEventCountsInTheDirectory) {
  // A new directory: nothing to collect, so nothing is posted anywhere. A
  // name beyond ASCII reaches the file system as it was typed, and the
  // second event rewrites the period file in place of the first.
  for (const char* name : {"tel", "usu\xC3\xA1rio"}) {
    SCOPED_TRACE(name);
    const std::string dir = (dir_ / "x").generic_string();
    const std::string tel = dir.substr(0, dir.size() - 1) + name;
    for (int i = 0; i < 2; ++i)
      ok({"telemetry", "event", "--dir", tel, "--cnpj-sh", "11222333000181", "--cnpj-em",
          "44555666000172", "--documento", "NFe", "--instalacao", "inst-1", "--acao", "Emitir",
          "--versao", "1.2.3"});
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(nvk::test_support::Utf8Path(tel)))
      if (e.path().filename().string().rfind(".nvk-", 0) != 0) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);  // beside the telemetry's own lock files
    EXPECT_EQ(files[0].extension(), ".ini");
    std::string text = slurp(files[0]);
    EXPECT_THAT(text, HasSubstr("[DIAGNOSTIC]\r\n"));
    EXPECT_THAT(text, HasSubstr("Emitir=2\r\n"));
    EXPECT_EQ(text.find("\r\r"), std::string::npos);
  }
}

}  // namespace

namespace {

TEST_F(NvkTest, FirebirdAndPostgresqlSayTheyAreNotInTheWindowsBuild) {
#ifndef _WIN32
  GTEST_SKIP() << "the POSIX build has both engines (engines_test.cpp runs them)";
#else
  const std::string file = path("a.fdb").string();
  struct Case {
    std::string target, message;
  };
  const Case cases[] = {
      {"firebird:" + file, "firebird:" + file + ": Firebird databases"},
      {"firebird://localhost/x.fdb", "firebird://localhost/x.fdb: Firebird databases"},
      {"postgresql://u:s3cr3t@localhost/db",
       "postgresql://u:***@localhost/db: PostgreSQL databases"},
  };
  for (const Case& c : cases) {
    const Result r = run({"export", "--db", c.target, "--table", "t"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "nvk: export: " + c.message + " are not available in this build\n");
  }
  EXPECT_FALSE(fs::exists(file));
#endif
}

}  // namespace
