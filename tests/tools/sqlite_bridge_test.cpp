// Tests of the SQLite bridge: the rule from result columns to field kinds,
// the way back from datasets to tables, names as identifiers and values as
// parameters, and the transaction around a store.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nvk/db/client_dataset.h>
#include <nvk/db/fields.h>
#include <nvk/tools/sqlite_bridge.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nvk::sqlite_bridge::ColumnType;
using nvk::sqlite_bridge::Database;
using nvk::sqlite_bridge::ESqliteError;
using nvk::sqlite_bridge::OpenMode;
using nvk::sqlite_bridge::TableSchema;
using nvk::sqlite_bridge::TextColumns;
using ::testing::HasSubstr;

// Every test runs on its own database file in a new temporary directory, through the one
// connection held here. Exec prepares tables through the plain SQLite API, rows reads them back as
// SQLite spells them, and query and values go through LoadQuery and a dataset. A stored table can
// therefore be checked apart from the loading code.
class SqliteBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = nvk::test_support::MakeTempDir("nvk_bridge");
    // A fatal failure here skips the test body but still runs TearDown. dir_ is set only after
    // this check, so it is then still empty and remove_all has nothing to delete.
    ASSERT_FALSE(dir.empty());
    dir_ = dir;
    db_ = std::make_unique<Database>((dir_ / "t.db").string(), OpenMode::ReadWrite);
  }
  void TearDown() override {
    // The database goes before its directory, because Windows does not delete a file that is still
    // open.
    db_.reset();
    fs::remove_all(dir_);
  }

  void Exec(const std::string& sql) {
    char* error = nullptr;
    // sqlite3_exec runs every statement in the text, so one call can create and fill several
    // tables. The assertion returns from this helper only: the calling test is marked as failed
    // but carries on.
    ASSERT_EQ(sqlite3_exec(db_->Handle(), sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
  }

  // The rows of a query, each as "a|b" with NULL spelled "NULL".
  std::vector<std::string> rows(const std::string& sql) {
    nvk::sqlite_bridge::Statement st(*db_, sql);
    std::vector<std::string> out;
    while (st.Step()) {
      std::string row;
      for (int c = 0; c < st.ColumnCount(); ++c) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st.Handle(), c));
        // The byte count is asked after the text, so it is the length of the UTF-8 form, and a
        // value with U+0000 inside keeps what follows it. A null pointer stands for SQL NULL,
        // which keeps NULL apart from an empty text.
        row += (c ? "|" : "") + (t ? std::string(t, sqlite3_column_bytes(st.Handle(), c)) : "NULL");
      }
      out.push_back(row);
    }
    return out;
  }

  std::unique_ptr<nvk::db::TClientDataSet> query(const std::string& sql) {
    auto data = std::make_unique<nvk::db::TClientDataSet>();
    nvk::sqlite_bridge::LoadQuery(*db_, sql, *data);
    return data;
  }

  // Every value of the dataset, record by record, "a|b" with null as "NULL".
  static std::vector<std::string> values(nvk::db::TDataSet& data) {
    std::vector<std::string> out;
    // The walk moves the dataset's own cursor and leaves it past the last record, so a test that
    // then wants one record has to call First again.
    for (data.First(); !data.Eof(); data.Next()) {
      std::string row;
      for (int i = 0; i < data.FieldCount(); ++i) {
        nvk::db::TField* f = data.Fields()->Fields(i);
        row +=
            (i ? "|" : "") + (f->IsNull() ? std::string("NULL") : nvk::rtl::ToUtf8(f->AsString()));
      }
      out.push_back(row);
    }
    return out;
  }

  fs::path dir_;
  std::unique_ptr<Database> db_;
};

TEST_F(SqliteBridgeTest, FieldKindsFollowTheValuesOfEachColumn) {
  // Table t stays empty, so queries on it give no values and only the declared types are left to
  // decide. The column of mixed has no type, so SQLite keeps 1 as an integer and 2.5 as a real.
  Exec(
      "CREATE TABLE t (i INTEGER, r REAL, s VARCHAR(10), n NUMERIC, x);"
      "CREATE TABLE mixed (v);"
      "INSERT INTO mixed VALUES (1), (2.5), (NULL);");
  struct Case {
    const char* sql;
    nvk::db::TFieldType kind;
    int size;
    std::vector<std::string> values;
  };
  // The smallest 64-bit integer is written as a subtraction because 9223372036854775808 alone does
  // not fit an integer and would turn into a real. 'ação' has width 4 although it takes 6 bytes in
  // UTF-8, and the one emoji has width 2 because it is a surrogate pair. An empty text gives width
  // 1, not 0, and reads back as null.
  const Case cases[] = {
      {"SELECT 1 AS v UNION ALL SELECT -9223372036854775807 - 1",
       nvk::db::TFieldType::ftLargeint,
       0,
       {"1", "-9223372036854775808"}},
      {"SELECT v FROM mixed", nvk::db::TFieldType::ftFloat, 0, {"1", "2.5", "NULL"}},
      {"SELECT NULL AS v UNION ALL SELECT 7", nvk::db::TFieldType::ftLargeint, 0, {"NULL", "7"}},
      // Any text makes a string field as wide as its longest value, in
      // UTF-16 code units; numbers then give their text.
      {"SELECT 'ação' AS v UNION ALL SELECT 12 UNION ALL SELECT 1.5",
       nvk::db::TFieldType::ftString,
       4,
       {"ação", "12", "1.5"}},
      {"SELECT '\xF0\x9F\x98\x80' AS v", nvk::db::TFieldType::ftString, 2, {"\xF0\x9F\x98\x80"}},
      {"SELECT '' AS v", nvk::db::TFieldType::ftString, 1, {"NULL"}},
      // No value but NULL: the declared type decides.
      {"SELECT i AS v FROM t", nvk::db::TFieldType::ftLargeint, 0, {}},
      {"SELECT r AS v FROM t", nvk::db::TFieldType::ftFloat, 0, {}},
      {"SELECT s AS v FROM t", nvk::db::TFieldType::ftString, 1, {}},
      {"SELECT n AS v FROM t", nvk::db::TFieldType::ftString, 1, {}},
      {"SELECT NULL AS v", nvk::db::TFieldType::ftString, 1, {"NULL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto data = query(c.sql);
    // Fatal, since the next line takes field 0 without a check of its own.
    ASSERT_EQ(data->FieldCount(), 1);
    nvk::db::TField* f = data->Fields()->Fields(0);
    EXPECT_EQ(f->FieldName(), u"v");
    EXPECT_EQ(f->DataType(), c.kind);
    EXPECT_EQ(f->Size(), c.size);
    EXPECT_EQ(values(*data), c.values);
  }
}

TEST_F(SqliteBridgeTest, ManyRowsAndLongValuesComeThroughWhole) {
  // Megabytes of rows in all, one value longer than a megabyte, numbers and
  // NULLs between texts: every value lands in its own record and field.
  Exec(
      "CREATE TABLE t (i INTEGER, r REAL, s TEXT);"
      "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 4000)"
      "  INSERT INTO t SELECT k, CASE WHEN k % 3 = 0 THEN NULL ELSE k / 8.0 END,"
      "    CASE WHEN k % 5 = 0 THEN NULL ELSE printf('%d:%.*c\xC3\xA9', k, k % 700, 'x') END"
      "  FROM n;"
      "UPDATE t SET s = printf('%.*c', 1500000, 'y') WHERE i = 2000;");
  // Record 1 reads 1, 0.125 and "1:xé"; every third r and every fifth s is NULL. The text of row
  // 2000 starts as NULL, because 2000 is a multiple of 5, and the UPDATE then makes it the long
  // value.
  auto data = query("SELECT i, r, s FROM t ORDER BY i");
  ASSERT_EQ(data->RecordCount(), 4000);
  // One value alone sets this width: the other texts stay near 700 characters.
  EXPECT_EQ(data->Fields()->Fields(2)->Size(), 1500000);
  // SQLite's own reading of the same query is the reference, taken without the dataset.
  const std::vector<std::string> expected = rows("SELECT i, r, s FROM t ORDER BY i");
  std::vector<std::string> got = values(*data);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t r = 0; r < got.size(); ++r) {
    // REAL text differs between SQLite and the dataset (2.0 against 2):
    // compare through the dataset's own spelling of the same double.
    const std::string want = expected[r];
    // Only the middle cell is cut out. Row 16 begins "16|2.0|16:", so a is 2, b is 6 and real is
    // "2.0"; that is respelled as "2", and the rest from the second bar on is kept as it is.
    const size_t a = want.find('|'), b = want.find('|', a + 1);
    const std::string real = want.substr(a + 1, b - a - 1);
    const std::string spelled =
        real == "NULL" ? real : nvk::rtl::ToUtf8(nvk::rtl::FloatToStr(std::stod(real)));
    // Fatal, so that a shift of records stops at the first wrong row instead of reporting
    // thousands.
    ASSERT_EQ(got[r], want.substr(0, a + 1) + spelled + want.substr(b)) << "row " << r + 1;
  }
}

TEST_F(SqliteBridgeTest, RowsKeepQueryOrderAndColumnNames) {
  // The rows go in as 2, 1, 3, which is neither ascending nor descending, so the expected order
  // can only come from the ORDER BY.
  Exec("CREATE TABLE t (a INTEGER, b TEXT); INSERT INTO t VALUES (2, 'x'), (1, NULL), (3, 'z');");
  auto data = query("SELECT b AS \"Nota fiscal\", a FROM t ORDER BY a DESC");
  EXPECT_EQ(data->Fields()->Fields(0)->FieldName(), u"Nota fiscal");
  EXPECT_EQ(data->Fields()->Fields(1)->FieldName(), u"a");
  EXPECT_EQ(values(*data), (std::vector<std::string>{"z|3", "x|2", "NULL|1"}));
}

TEST_F(SqliteBridgeTest, QueriesThatCannotBecomeADatasetFail) {
  Exec("CREATE TABLE t (a INTEGER, b BLOB); INSERT INTO t VALUES (1, x'00ff');");
  struct Case {
    const char* sql;
    const char* message;
  };
  // Names that differ only in letter case count as duplicates, as "a" and "A" show. The texts with
  // DELETE and CREATE TABLE must fail without having any effect, which the checks after the loop
  // confirm.
  const Case cases[] = {
      {"SELECT b FROM t", "column \"b\" holds a BLOB in row 1"},
      {"SELECT a, a AS A FROM t", "the query gives two columns named \"A\""},
      {"SELECT a FROM t; DELETE FROM t", "the SQL text holds more than one statement"},
      {"  -- nothing\n", "the SQL text holds no statement"},
      {"SELEC 1", "SQL error: near \"SELEC\": syntax error"},
      {"CREATE TABLE u (a)", "the SQL statement gives no result columns"},
      // Text that is not UTF-8: the row, the column and the first bad byte.
      {"SELECT 'ok' AS v UNION ALL SELECT CAST(x'41C080' AS TEXT)",
       "row 2, column v: invalid UTF-8 at byte 1 of the value"},
      {"SELECT CAST(x'EDA080' AS TEXT) AS lone", "row 1, column lone: invalid UTF-8 at byte 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // A new dataset for each case, so that the check of Active below speaks of this load alone.
    nvk::db::TClientDataSet data;
    try {
      nvk::sqlite_bridge::LoadQuery(*db_, c.sql, data);
      // Reached only when LoadQuery returns normally. It records the failure without leaving the
      // loop, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const ESqliteError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
    // A failed load leaves the dataset closed, even when the bad value comes in row 2 after a good
    // first row.
    EXPECT_FALSE(data.Active());
  }
  // Comments after the one statement are fine, and nothing ran twice.
  EXPECT_EQ(values(*query("SELECT count(*) AS n FROM t; -- done")), std::vector<std::string>{"1"});
  // The CREATE TABLE case was refused before it ran, so no table u exists.
  EXPECT_EQ(rows("SELECT count(*) FROM sqlite_master WHERE name = 'u'"),
            std::vector<std::string>{"0"});
}

TEST_F(SqliteBridgeTest, QuotedIdentifiersDoubleInnerQuotes) {
  EXPECT_EQ(nvk::sqlite_bridge::QuoteIdentifier(u"orders"), "\"orders\"");
  // The name a"b"" has three quotes; each is doubled, and one more is put at either end.
  EXPECT_EQ(nvk::sqlite_bridge::QuoteIdentifier(u"a\"b\"\""), "\"a\"\"b\"\"\"\"\"");
  EXPECT_EQ(nvk::sqlite_bridge::QuoteIdentifier(u"ação"), "\"ação\"");
  EXPECT_THROW(nvk::sqlite_bridge::QuoteIdentifier(u""), ESqliteError);
  // The length is given because a string built from the bare literal would stop at U+0000 and
  // leave the plain name "a".
  EXPECT_THROW(nvk::sqlite_bridge::QuoteIdentifier(std::u16string(u"a\0b", 3)), ESqliteError);
}

// A dataset of two string fields with the given records.
std::unique_ptr<nvk::db::TClientDataSet> strings(
    const std::u16string& a, const std::u16string& b,
    const std::vector<std::vector<nvk::rtl::Variant>>& records) {
  auto data = std::make_unique<nvk::db::TClientDataSet>();
  // Both fields are defined before CreateDataSet, which builds the dataset from these definitions.
  // Each record then gives its values in the order a, b.
  data->FieldDefs()->Add(a, nvk::db::TFieldType::ftString, 20);
  data->FieldDefs()->Add(b, nvk::db::TFieldType::ftString, 20);
  data->CreateDataSet();
  for (const auto& r : records) data->AppendRecord(nvk::rtl::VariantArray(r));
  return data;
}

TEST_F(SqliteBridgeTest, StoreKeepsNamesAndValuesAsData) {
  Exec("CREATE TABLE keep (x TEXT); INSERT INTO keep VALUES ('kept');");
  // Table name, column name and value are each written so that, pasted into SQL without quoting or
  // binding, they would close their quotes and drop the table keep.
  const std::u16string table = u"t\"; DROP TABLE keep; --";
  const std::u16string column = u"c\" TEXT); DROP TABLE keep; --";
  const std::u16string nasty = u"'); DROP TABLE keep; --";
  // U+0000 and a character beyond the BMP inside a value survive the trip.
  const std::u16string odd(u"a\0b\U0001F600z", 6);
  // The second column is named after an SQL keyword, so it works only as a quoted identifier.
  auto data = strings(column, u"select", {{nasty, u"from"}, {odd, nvk::rtl::Variant::Null()}});
  {
    nvk::sqlite_bridge::Transaction tx(*db_);
    // The fields are passed in reverse, and the table takes its column order from this list rather
    // than from the dataset: "select" comes first.
    auto r = nvk::sqlite_bridge::StoreDataset(
        *db_, *data, TextColumns({data->Fields()->Fields(1), data->Fields()->Fields(0)}), table,
        {});
    EXPECT_EQ(r.stored, 2);
    tx.Commit();
  }
  EXPECT_EQ(rows("SELECT x FROM keep"), std::vector<std::string>{"kept"});
  EXPECT_EQ(rows("SELECT name, type FROM pragma_table_info('t\"; DROP TABLE keep; --')"),
            (std::vector<std::string>{"select|TEXT", nvk::rtl::ToUtf8(column) + "|TEXT"}));
  auto back = query("SELECT * FROM \"t\"\"; DROP TABLE keep; --\"");
  EXPECT_EQ(values(*back), (std::vector<std::string>{"from|" + nvk::rtl::ToUtf8(nasty),
                                                     "NULL|" + nvk::rtl::ToUtf8(odd)}));
  // values left the cursor at the end. The second record holds the odd text, compared here in
  // UTF-16 without the detour through UTF-8.
  back->First();
  back->Next();
  EXPECT_EQ(back->Fields()->Fields(1)->AsString(), odd);
  // A lone surrogate has no UTF-8 form: storing it fails instead of writing
  // bytes that no SQLite client can read.
  auto lone = strings(u"a", u"b", {{std::u16string(u"x\xD800", 2), u"y"}});
  try {
    nvk::sqlite_bridge::StoreDataset(*db_, *lone, TextColumns({lone->Fields()->Fields(0)}), u"lone",
                                     {});
    ADD_FAILURE() << "no error";
  } catch (const ESqliteError& e) {
    // The x is code unit 0, so the surrogate stands at 1.
    EXPECT_THAT(e.what(), HasSubstr("lone surrogate at code unit 1"));
  }
}

TEST_F(SqliteBridgeTest, StoredRowsKeepTheirTypesNullsAndText) {
  // A spool holds its cells row by row as one run of text: the text of a cell is appended first,
  // and EndCell then closes it and says whether it is null.
  nvk::database::RowSpool spool;
  spool.names = {u"n", u"x", u"t"};
  const std::string odd("a\0b\xF0\x9F\x98\x80z", 8);  // U+0000 and U+1F600 inside
  // A missing value and an empty text both append nothing; only the flag given to EndCell tells
  // them apart.
  auto cell = [&spool](std::optional<std::string> value) {
    if (value) spool.text += *value;
    spool.EndCell(!value);
  };
  for (const auto& row :
       std::vector<std::vector<std::optional<std::string>>>{{"-9223372036854775808", "0.1", odd},
                                                            {std::nullopt, "1234567.89", ""},
                                                            {"42", std::nullopt, std::nullopt}}) {
    for (const auto& value : row) cell(value);
  }
  // The spool brings its own count of skipped rows, which StoreRows must pass on in its result
  // beside the rows it stored.
  spool.skipped = 3;
  TableSchema schema;
  // The fields are never read: the spool names the columns.
  schema.columns = {
      {nullptr, ColumnType::Integer}, {nullptr, ColumnType::Real}, {nullptr, ColumnType::Text}};
  {
    nvk::sqlite_bridge::Transaction tx(*db_);
    auto r = nvk::sqlite_bridge::StoreRows(*db_, spool, schema, u"r", {});
    EXPECT_EQ(r.stored, 3);
    EXPECT_EQ(r.skipped, 3);
    tx.Commit();
  }
  EXPECT_EQ(rows("SELECT name, type FROM pragma_table_info('r')"),
            (std::vector<std::string>{"n|INTEGER", "x|REAL", "t|TEXT"}));
  // hex shows the bytes after U+0000 as well. It gives nothing both for NULL and for an empty
  // text, so typeof stands beside it: row 2 holds an empty text, row 3 a NULL.
  EXPECT_EQ(rows("SELECT quote(n), typeof(x), x, typeof(t), hex(t) FROM r ORDER BY rowid"),
            (std::vector<std::string>{"-9223372036854775808|real|0.1|text|610062F09F98807A",
                                      "NULL|real|1234567.89|text|", "42|null|NULL|null|"}));
  // Rows go in several to a statement: a table of rows that are no whole
  // number of such runs keeps every row, in order, each value in its place.
  nvk::database::RowSpool many;
  many.names = {u"n", u"x", u"t"};
  constexpr int kMany = 1000;
  for (int i = 0; i < kMany; ++i) {
    many.text += std::to_string(i);
    many.EndCell(false);
    many.EndCell(true);
    many.text += "v" + std::to_string(i);
    many.EndCell(false);
  }
  {
    nvk::sqlite_bridge::Transaction tx(*db_);
    EXPECT_EQ(nvk::sqlite_bridge::StoreRows(*db_, many, schema, u"many", {}).stored, kMany);
    tx.Commit();
  }
  // Rowids count from 1 in insertion order, so the row with n = 0 has rowid 1. A row adds 1 to the
  // sum only if its number, its NULL and its text are all right, so 1000 means that each row is.
  EXPECT_EQ(rows("SELECT count(*), sum(n = rowid - 1 AND x IS NULL AND t = 'v' || n) FROM many"),
            std::vector<std::string>{"1000|1000"});
  // A value that is not of its column's type fails instead of being stored
  // as something else.
  nvk::database::RowSpool bad;
  bad.names = {u"n", u"x", u"t"};
  // Only the first value is wrong for its column: it starts with digits but does not end there.
  // "1" suits the real column and "t" the text column.
  for (const char* value : {"12abc", "1", "t"}) {
    bad.text += value;
    bad.EndCell(false);
  }
  try {
    nvk::sqlite_bridge::StoreRows(*db_, bad, schema, u"bad", {});
    ADD_FAILURE() << "no error";
  } catch (const ESqliteError& e) {
    EXPECT_STREQ(e.what(), "'12abc' is not a number of its column's type");
  }
}

TEST_F(SqliteBridgeTest, StoreRefusesAnExistingTableUnlessReplacing) {
  Exec("CREATE TABLE T (old TEXT); INSERT INTO T VALUES ('old'); CREATE VIEW v AS SELECT 1;");
  auto data =
      strings(u"a", u"b", {{u"1", u"2"}, {nvk::rtl::Variant::Null(), nvk::rtl::Variant::Null()}});
  std::vector<nvk::db::TField*> columns = {data->Fields()->Fields(0), data->Fields()->Fields(1)};
  // This transaction is never committed. The reads below see its changes because they use the same
  // connection, and it ends before the data set and the database do.
  nvk::sqlite_bridge::Transaction tx(*db_);
  // Table names compare without regard to letter case.
  try {
    nvk::sqlite_bridge::StoreDataset(*db_, *data, TextColumns(columns), u"t", {});
    ADD_FAILURE() << "no error";
  } catch (const ESqliteError& e) {
    EXPECT_STREQ(e.what(), "table \"t\" exists already");
  }
  // The refused store left the old table and its row alone, and the transaction can still be used
  // for the next one.
  EXPECT_EQ(rows("SELECT * FROM T"), std::vector<std::string>{"old"});
  // With replace the old table gives way to the new one. The record whose two values are both null
  // is left out and counted as skipped, so one row is stored.
  auto r = nvk::sqlite_bridge::StoreDataset(*db_, *data, TextColumns(columns), u"t",
                                            {.replace = true, .skip_valueless = true});
  EXPECT_EQ(r.stored, 1);
  EXPECT_EQ(r.skipped, 1);
  EXPECT_EQ(rows("SELECT * FROM t"), std::vector<std::string>{"1|2"});
  // A view is never dropped as if it were a table.
  EXPECT_THROW(
      nvk::sqlite_bridge::StoreDataset(*db_, *data, TextColumns(columns), u"v", {.replace = true}),
      ESqliteError);
  // The view still answers after the refusal, so nothing was dropped before the error.
  EXPECT_EQ(rows("SELECT * FROM v"), std::vector<std::string>{"1"});
}

TEST_F(SqliteBridgeTest, UncommittedStoreLeavesNoTrace) {
  auto data = strings(u"a", u"b", {{u"1", u"2"}});
  {
    nvk::sqlite_bridge::Transaction tx(*db_);
    nvk::sqlite_bridge::StoreDataset(*db_, *data, TextColumns({data->Fields()->Fields(0)}), u"gone",
                                     {});
    // Inside the open transaction the same connection sees the new table, which proves that the
    // store did happen before it was undone.
    EXPECT_EQ(rows("SELECT a FROM gone"), std::vector<std::string>{"1"});
  }
  // The transaction left its scope without Commit. SQLite rolls back table creation along with the
  // rows, so the table itself is gone as well.
  EXPECT_EQ(rows("SELECT count(*) FROM sqlite_master WHERE name = 'gone'"),
            std::vector<std::string>{"0"});
}

TEST_F(SqliteBridgeTest, ReadOnlyOpenOfAMissingFileFailsAndCreatesNothing) {
  const std::string missing = (dir_ / "missing.db").string();
  try {
    Database d(missing, OpenMode::ReadOnly);
    ADD_FAILURE() << "no error";
  } catch (const ESqliteError& e) {
    // The message must name the path. The reason after the colon is left unchecked.
    EXPECT_THAT(e.what(), HasSubstr("cannot open database " + missing + ": "));
  }
  // The read-write open in SetUp creates its file in the new directory; a read-only open must not
  // leave even an empty one behind.
  EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
