#pragma once
// The databases the nvk tool reads and writes, behind one small interface:
// SQLite files, Firebird databases (an embedded file or a server) and
// PostgreSQL servers. Every engine takes values only as bound parameters of
// prepared statements and names only as quoted identifiers of its dialect.
//
// What --db takes (Open):
//   PATH or sqlite:PATH             a SQLite database file
//   firebird:PATH                   a Firebird database file, opened by the
//                                   embedded engine (no server)
//   firebird://[USER[:PASS]@]HOST[:PORT]/PATH
//                                   a Firebird server; PATH is what the server
//                                   takes (an alias, or "/abs/file.fdb" written
//                                   as firebird://host//abs/file.fdb)
//   postgresql://... postgres://... a libpq connection URI
// Credentials come from the URL or from each client's own environment
// (ISC_USER and ISC_PASSWORD; PGUSER, PGPASSWORD and ~/.pgpass). Messages name
// a database by its Label, which never holds a password.
//
// Field kinds on reading follow the declared column types for Firebird and
// PostgreSQL (integers: 64-bit integer fields; floating types: float fields;
// exact decimals: string fields with the exact digits the engine gives,
// never read through a double; dates, times and timestamps: date, time and
// date-time fields, to the millisecond; Booleans: Boolean fields; the rest:
// string fields, sized to the longest value). Binary values (BLOB, bytea,
// OCTETS) are refused, as for SQLite. SQLite keeps its own rule, from the
// values (nvk::sqlite_bridge::LoadQuery).

#include <nvk/rtl/exception.h>
#include <nvk/rtl/string.h>
#include <nvk/rtl/variant.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nvk::db {
class TClientDataSet;
class TDataSet;
class TField;
}  // namespace nvk::db

namespace nvk::database {

// Every failure of an engine or of the tool's checks on one. The message says
// what failed and carries the engine's own message.
class EDatabaseError : public nvk::rtl::Exception {
 public:
  using nvk::rtl::Exception::Exception;
};

enum class OpenMode {
  ReadOnly,   // the database must exist; nothing is ever written to it
  ReadWrite,  // a SQLite or embedded Firebird file is created when missing
};

// Told how many rows or records a long operation has handled so far.
using ProgressFn = std::function<void(int64_t done)>;

// The type a stored column is declared with; values are bound as that type.
enum class ColumnType {
  Text,     // the field's AsString
  Integer,  // the field's AsLargeInt; REQUIRES: every value a decimal integer
  Real,     // the field's AsFloat; REQUIRES: every value a number
};

struct Column {
  nvk::db::TField* field = nullptr;  // the column is named after its FieldName
  ColumnType type = ColumnType::Text;
};

// FOREIGN KEY (columns) REFERENCES table (table_columns).
struct ForeignKey {
  std::vector<nvk::rtl::String> columns;
  nvk::rtl::String table;
  std::vector<nvk::rtl::String> table_columns;
};

// What the CREATE TABLE of a stored dataset declares.
struct TableSchema {
  std::vector<Column> columns;
  std::vector<nvk::rtl::String> primary_key;  // column names; empty: none
  std::vector<ForeignKey> foreign_keys;
};

struct StoreOptions {
  // Drop a table (not a view) of the same name first, instead of failing.
  bool replace = false;
  // Leave out records in which every field is null. The document writes a
  // dataset without records, and a master record without detail records, as
  // one record of empty values; this keeps such stand-ins out of the table.
  bool skip_valueless = false;
};

// The records of a dataset read once into memory, each value as UTF-8 text,
// so that a table can be written from them after the dataset is gone. Rows
// are row-major: cell (row, column) is cells[row * names.size() + column].
struct RowSpool {
  std::vector<nvk::rtl::String> names;  // the column names, in column order
  std::string text;                     // the values, one after another
  // Per cell: the end of its value in text, shifted left by one, with the
  // low bit set for a cell without a value (NULL). A value starts where the
  // cell before it ends.
  std::vector<uint64_t> cells;
  int64_t skipped = 0;  // records left out as valueless

  size_t Columns() const noexcept { return names.size(); }
  size_t RowCount() const noexcept { return names.empty() ? 0 : cells.size() / names.size(); }
  bool IsNull(size_t cell) const noexcept { return (cells[cell] & 1) != 0; }
  std::string_view Value(size_t cell) const noexcept {
    const size_t begin = cell == 0 ? 0 : cells[cell - 1] >> 1;
    return std::string_view(text).substr(begin, (cells[cell] >> 1) - begin);
  }
  // Appends a cell: a value as the UTF-8 text appended to text since the
  // last cell, or NULL (nothing appended).
  void EndCell(bool null) { EndCell(null, text.size()); }
  // The same for a value that ends at end of text, for a writer that
  // makes room in text first and gives back what it did not use.
  void EndCell(bool null, size_t end) { cells.push_back((uint64_t{end} << 1) | (null ? 1 : 0)); }
};

struct StoreResult {
  int64_t stored = 0;   // rows inserted
  int64_t skipped = 0;  // records left out by skip_valueless
};

// The name of the table or view called name (letter case ignored) as the
// database spells it, and whether it is a view.
struct TableInfo {
  nvk::rtl::String name;
  bool view = false;
  // The engine's own row order for a table without a primary key (SQLite's
  // rowid, PostgreSQL's ctid, Firebird's RDB$DB_KEY); empty when it has none.
  std::string row_order;
};

// One open connection. Not copyable; closes the connection when it goes.
class Database {
 public:
  virtual ~Database() = default;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // How messages name the database: the path, or the URL without password.
  const std::string& Label() const noexcept { return label_; }

  // --- reading ---

  // Starts the one read-only transaction every later read sees: all queries
  // and catalog reads see the same data.
  virtual void BeginSnapshot() = 0;
  // Runs one query and loads its rows, in query order, into target, which must
  // be inactive and without fields. Two result columns with the same name
  // (letter case ignored) are an error, since a dataset cannot hold both.
  virtual void LoadQuery(std::string_view sql, nvk::db::TClientDataSet& target,
                         const ProgressFn& progress) = 0;
  virtual std::optional<TableInfo> FindTable(std::u16string_view name) = 0;
  // The columns of the table's primary key, in key order; empty without one.
  virtual std::vector<nvk::rtl::String> PrimaryKey(std::u16string_view table) = 0;
  // The table's foreign keys, each with the referenced columns.
  virtual std::vector<ForeignKey> ForeignKeys(std::u16string_view table) = 0;
  // The name as an identifier of the engine's dialect, in UTF-8.
  virtual std::string QuoteIdentifier(std::u16string_view name) const = 0;
  // The number of rows of the table when the engine knows it without
  // reading them (for a progress bar with a total); -1 otherwise.
  virtual int64_t CountRows(std::u16string_view /*table*/) { return -1; }

  // --- writing ---

  // One transaction for a whole import: Commit keeps all of it, Rollback
  // (or a connection closed before Commit) leaves none of it.
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() noexcept = 0;
  // True when a table or view of that name (letter case ignored) exists.
  virtual bool HasTable(std::u16string_view name) = 0;
  // Stores the records of data, from First to Eof, as the rows of a new table
  // named table with the columns of schema, in that order, and its keys. A
  // field without a value becomes NULL. Raises EDatabaseError when a table of
  // that name exists (unless options.replace) and for any engine failure.
  virtual StoreResult StoreDataset(nvk::db::TDataSet& data, const TableSchema& schema,
                                   std::u16string_view table, const StoreOptions& options,
                                   const ProgressFn& progress) = 0;
  // True when the engine stores a RowSpool (StoreRows): the caller may then
  // free the datasets before their rows are written.
  virtual bool StoresRows() const { return false; }
  // StoreDataset from rows read beforehand. The fields of schema's columns
  // are never read (their datasets may be gone): the columns take the
  // spool's names, in its order, and schema's types; every value must fit
  // its column's type (ColumnType). Rows are stored as they are (the
  // spool left valueless records out already). The default raises
  // EDatabaseError.
  virtual StoreResult StoreRows(const RowSpool& rows, const TableSchema& schema,
                                std::u16string_view table, const StoreOptions& options,
                                const ProgressFn& progress);
  // CREATE [UNIQUE] INDEX "<table>_<column>_..._key" (unique) or "..._idx".
  virtual void CreateIndex(std::u16string_view table, const std::vector<nvk::rtl::String>& columns,
                           bool unique) = 0;
  // After a failed import into a database this connection created: closes it
  // and removes it. Does nothing for a database that was there before, or on
  // a server. Never throws.
  virtual void Discard() noexcept {}

  // The SQL of --table: every column of the table, in primary key order, or
  // in the engine's row order.
  std::string TableQuery(const TableInfo& table);

 protected:
  explicit Database(std::string label) : label_(std::move(label)) {}

 private:
  std::string label_;
};

// Opens what --db names (see the top of this file). Raises EDatabaseError,
// whose message names the database by its label.
std::unique_ptr<Database> Open(const std::string& target, OpenMode mode);

// The target with any password in it replaced by "***".
std::string RedactPassword(const std::string& target);

// --- shared by the engines ---

// The kind of a result column, from its declared type.
enum class FieldKind { Integer, Float, Decimal, Boolean, Date, Time, DateTime, Text };

struct ResultColumn {
  nvk::rtl::String name;
  FieldKind kind = FieldKind::Text;
  size_t longest = 0;  // UTF-16 code units of the longest text value
};

// Checks that no two columns share a name (letter case ignored).
void CheckColumnNames(const std::vector<ResultColumn>& columns);

// Creates target's fields from columns and appends the rows of cells
// (row-major, one Variant per column; Null for NULL). Decimal and text cells
// are strings; date and time cells strings in the framework's forms.
void FillDataset(const std::vector<ResultColumn>& columns, std::vector<nvk::rtl::Variant>& cells,
                 nvk::db::TClientDataSet& target);

// The text of a UTF-8 value read from an engine; raises EDatabaseError naming
// the row (from 1) and column when it is not well-formed.
nvk::rtl::String TextOf(std::string_view utf8, int64_t row, const nvk::rtl::String& column);

// A double as the shortest decimal text that reads back as the same double.
std::string ShortestText(double value);

// "<table>_<col>_..._key" or "..._idx".
nvk::rtl::String IndexName(std::u16string_view table, const std::vector<nvk::rtl::String>& columns,
                           bool unique);

// The name as a standard SQL quoted identifier ("a ""b"""), in UTF-8, as
// Firebird and PostgreSQL take it; raises EDatabaseError for an empty name
// or one holding U+0000.
std::string QuoteStandardIdentifier(std::u16string_view name);

[[noreturn]] void Fail(const std::string& message);

}  // namespace nvk::database
