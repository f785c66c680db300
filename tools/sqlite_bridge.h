#pragma once
// The SQLite bridge of the nvk tool: runs a query into a client dataset and
// stores a dataset into a table, through the SQLite C library. Text crosses
// the bridge as UTF-8 in SQLite and UTF-16 in the datasets (nvk::rtl::ToUtf8 and
// nvk::rtl::FromUtf8, so U+0000 survives); SQLite text is always well-formed
// UTF-8, so a lone surrogate never crosses it. Values reach SQL
// only as bound parameters and names only as quoted identifiers.

#include <nvk/rtl/exception.h>
#include <nvk/rtl/string.h>
#include <nvk/tools/database.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace nvk::db {
class TClientDataSet;
class TDataSet;
class TField;
}  // namespace nvk::db

namespace nvk::sqlite_bridge {

// Every failure of SQLite or of the bridge's own checks. The message says
// what failed and, for SQLite errors, carries SQLite's own message.
class ESqliteError : public nvk::database::EDatabaseError {
 public:
  using nvk::database::EDatabaseError::EDatabaseError;
};

using nvk::database::OpenMode;

// An open database connection. Move-only; closes the connection when it goes.
class Database {
 public:
  // Opens the database file at path (UTF-8). Raises ESqliteError "cannot open
  // database <path>: <reason>" when SQLite cannot open it.
  Database(const std::string& path, OpenMode mode);
  ~Database();
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  sqlite3* Handle() const noexcept { return db_; }
  const std::string& Path() const noexcept { return path_; }

  // Runs SQL text that takes no parameters and gives no rows (BEGIN, COMMIT).
  void Exec(const char* sql);

  // True when a table or view of that name (compared as SQLite compares
  // names, without regard to ASCII letter case) exists in the main schema.
  bool HasTable(std::u16string_view name);

  // SQLite's message for the last failure on this connection.
  std::string LastError() const;

 private:
  sqlite3* db_ = nullptr;
  std::string path_;
};

// One prepared statement. Move-only; finalizes the statement when it goes.
class Statement {
 public:
  // Prepares exactly one SQL statement. Raises ESqliteError when the text
  // does not compile, holds no statement, or holds more than one (text after
  // the first statement other than blanks and comments).
  Statement(Database& db, std::string_view sql);
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* Handle() const noexcept { return stmt_; }

  // Binds parameter index (from 1). Text is bound as UTF-8 with its length,
  // so a U+0000 inside it is kept; text holding a lone surrogate raises
  // ESqliteError.
  void BindNull(int index);
  void BindText(int index, std::u16string_view value);
  void BindInt64(int index, int64_t value);
  void BindDouble(int index, double value);

  // Advances to the next row: true while a row is there, false once the
  // statement is done. Raises ESqliteError on failure.
  bool Step();
  // Resets the statement for another run with new bindings.
  void Reset();

  int ColumnCount() const;
  // The column's name as the query gives it.
  nvk::rtl::String ColumnName(int index) const;
  // The value of a column of the current row as text ("" for NULL).
  nvk::rtl::String ColumnText(int index) const;
  // The declared type of a result column that is a table column ("" for an
  // expression).
  std::string ColumnDecltype(int index) const;

 private:
  Database* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// Syncs the database file through SQLite's own file layer, as a commit with
// synchronous = FULL does: what was written is on the disk when it returns.
// Raises ESqliteError.
void SyncFile(Database& db);

// A transaction that rolls back unless committed. BEGIN IMMEDIATE takes the
// write lock at once, so a busy database fails before any work is done.
class Transaction {
 public:
  explicit Transaction(Database& db);
  // Rolls back when commit was not reached; never throws.
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void Commit();

 private:
  Database& db_;
  bool open_ = true;
};

// The name as an SQL identifier in double quotes, each inner double quote
// doubled, in UTF-8. Raises ESqliteError for an empty name or one holding
// U+0000, which no SQLite identifier can carry.
std::string QuoteIdentifier(std::u16string_view name);

using nvk::database::ProgressFn;

// Runs one SQL query on db and loads its rows, in query order, into target,
// which must be inactive and without fields; target is opened with
// CreateDataSet. Field kinds follow one rule, decided per result column over
// all of its values:
//  - only INTEGER values: a 64-bit integer field (TLargeintField);
//  - INTEGER and REAL values, at least one REAL: a float field (TFloatField);
//  - any TEXT value: a string field whose Size is the longest value in
//    UTF-16 code units (at least 1), INTEGER and REAL values as their text;
//  - no value but NULL (or no rows): the kind the column's declared type
//    names (INT: integer, REAL/FLOA/DOUB: float, otherwise string of size 1).
// A NULL value leaves the field without a value (IsNull). A TEXT value must
// be UTF-8 (a lone surrogate is not): otherwise the error names the row (from
// 1), the column and the offset of the first bad byte. A BLOB value is an
// error: the document carries text only, so a query converts blobs itself
// (hex(x), CAST(x AS TEXT)). Two result columns with the same name (letter
// case ignored) are an error too, since a dataset cannot hold both.
// While the query runs its rows wait in a compact spool (text as UTF-8), which
// is freed once they are in the dataset.
// Raises ESqliteError, or the dataset framework's errors.
void LoadQuery(Database& db, std::string_view sql, nvk::db::TClientDataSet& target,
               const ProgressFn& progress = {});

// The tool's own types of stored columns, keys and schemas.
using nvk::database::Column;
using nvk::database::ColumnType;
using nvk::database::ForeignKey;
using nvk::database::TableSchema;

// A schema of TEXT columns, one per field, in that order, without keys.
TableSchema TextColumns(const std::vector<nvk::db::TField*>& fields);

using nvk::database::StoreOptions;
using nvk::database::StoreResult;

// Stores the records of data, from First to Eof, as the rows of a new table
// named table with the columns of schema, in that order, and its keys. A
// field without a value becomes NULL, every other value is bound as its
// column's type. REQUIRES: data open, the columns' fields fields of data, at
// least one column. Raises ESqliteError when a table or view of that name
// exists already (unless options.replace), for a name that SQLite refuses,
// and for any SQLite failure (a primary key that two rows share, say). The
// caller runs the call inside a Transaction; nothing here commits, so a
// failure leaves the rollback to it.
StoreResult StoreDataset(Database& db, nvk::db::TDataSet& data, const TableSchema& schema,
                         std::u16string_view table, const StoreOptions& options,
                         const ProgressFn& progress = {});

using nvk::database::RowSpool;

// StoreDataset from rows read beforehand: the columns take the spool's names
// and schema's types (the fields of schema are not read). Text values are
// bound straight from the spool, numbers parsed from it. REQUIRES: every
// value of an INTEGER column a decimal integer within 64 bits, of a REAL
// column a decimal number; text well-formed UTF-8. Raises ESqliteError as
// StoreDataset does.
StoreResult StoreRows(Database& db, const RowSpool& rows, const TableSchema& schema,
                      std::u16string_view table, const StoreOptions& options,
                      const ProgressFn& progress = {});

// CREATE [UNIQUE] INDEX "<table>_<column>_..._key" (unique) or "..._idx" ON
// table (columns). Raises ESqliteError, among others when an object of that
// name exists.
void CreateIndex(Database& db, std::u16string_view table,
                 const std::vector<nvk::rtl::String>& columns, bool unique);

// --- the schema of a database, for reading it back ---

// The name of the table or view called name (letter case ignored) as the
// database spells it, and whether it is a view; nothing when there is none.
struct TableInfo {
  nvk::rtl::String name;
  bool view = false;
  bool rowid = true;  // false for views and WITHOUT ROWID tables
};
std::optional<TableInfo> FindTable(Database& db, std::u16string_view name);

// The columns of the table's primary key, in key order; empty without one.
std::vector<nvk::rtl::String> PrimaryKey(Database& db, std::u16string_view table);

// The table's FOREIGN KEY declarations, in the order SQLite lists them. A declaration
// that names no parent columns refers to the parent's primary key, and
// comes back with those columns.
std::vector<ForeignKey> ForeignKeys(Database& db, std::u16string_view table);

}  // namespace nvk::sqlite_bridge
