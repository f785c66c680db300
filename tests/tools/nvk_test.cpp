// End-to-end tests of the nvk tool: every case runs the built binary with
// its own files in a temporary directory and checks exit code, standard
// output and standard error.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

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
    std::string dir = nvk::testing::MakeTempDir("nvk_test");
    ASSERT_FALSE(dir.empty());
    dir_ = dir;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path path(const std::string& name) const { return dir_ / name; }

  // Runs nvk with args; input goes to its standard input.
  Result run(const std::vector<std::string>& args, const std::string& input = "") {
    spit(path(".stdin"), input);
    Result r;
    r.code = nvk::testing::RunProcess(NVK_TOOL_PATH, args, path(".stdin").string(),
                                      path(".stdout").string(), path(".stderr").string());
    if (r.code < 0) {
      ADD_FAILURE() << "cannot start " << NVK_TOOL_PATH;
      return r;
    }
    r.out = slurp(path(".stdout"));
    r.err = slurp(path(".stderr"));
    return r;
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
      {{"convert", "--bogus"}, 2, "nvk: convert: The following argument was not expected: --bogus"},
      {{"export", "--query", "a=SELECT 1"}, 2, "nvk: export: --db is required"},
      {{"export", "--db", db}, 2, "nvk: export: --query is required"},
      {{"export", "--db", db, "--query", "SELECT 1"},
       2,
       "nvk: export: --query \"SELECT 1\": give NAME=SQL"},
      {{"export", "--db", db, "--query", "a b=SELECT 1"},
       2,
       "nvk: export: --query \"a b=SELECT 1\""},
      {{"export", "--db", db, "--query", "a=SELECT 1", "--query", "A=SELECT 2"},
       2,
       "nvk: export: --query: two queries are named A"},
      {{"export", "--db", db, "--query", "a=SELECT 1", "--link", "a:b:x:y"},
       2,
       "nvk: export: --link \"a:b:x:y\": no --query is named b"},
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
  EXPECT_EQ(rows(copy, "SELECT * FROM orders ORDER BY id"),
            (std::vector<std::string>{"1|Ana|10.5|NULL", "2|Bruno|3|sem itens"}));
  EXPECT_EQ(rows(copy, "SELECT name, type FROM pragma_table_info('items')"),
            (std::vector<std::string>{"id|TEXT", "order_id|TEXT", "product|TEXT"}));
  EXPECT_EQ(rows(copy, "SELECT * FROM taxes ORDER BY id"),
            (std::vector<std::string>{"100|10|ICMS", "101|10|PIS"}));

  // From the copy, the same document comes back, but for the kinds: every
  // column is TEXT now, so every size is the longest value.
  std::string again = ok(shop_export_args(copy, "CAST(id AS INTEGER)"));
  EXPECT_EQ(ok({"show"}, again), ok({"show"}, doc));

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
    for (const auto& e : fs::directory_iterator(nvk::testing::Utf8Path(tel)))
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
