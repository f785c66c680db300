#include <nvk/db/client_dataset.h>
#include <nvk/db/dataset.h>
#include <nvk/db/fields.h>
#include <nvk/rtl/variant.h>
#include <nvk/tools/sqlite_bridge.h>
#include <nvk/tools/text_rules.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace nvk::sqlite_bridge {

namespace {

[[noreturn]] void Fail(const std::string& message) {
  throw ESqliteError(nvk::rtl::FromUtf8(message));
}

// SQLite keeps no count of the memory it takes: the count is a lock taken
// and released around every allocation, of every row stored, and nothing
// here reads it. Settable only before SQLite starts, so the first
// connection does it; once SQLite runs (another part of the process opened
// a database first) the call is refused and changes nothing.
void TuneSqliteOnce() {
  // The initialiser of a local static runs once, even when several threads open their first
  // database together.
  static const bool kTuned = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)kTuned;
}

}  // namespace

// ---------------------------------------------------------------------------
// Database

Database::Database(const std::string& path, OpenMode mode) : path_(path) {
  TuneSqliteOnce();
  int flags = mode == OpenMode::ReadOnly ? SQLITE_OPEN_READONLY
                                         : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  // Without SQLite's own mutex a connection and its statements may be used by only one thread at a
  // time. ReadOnly fails on a file that does not exist, while the other mode creates it.
  int rc = sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still gives a handle, which holds the message and has to be closed. It
    // is null only if SQLite could not allocate it, and then the code alone has to explain the
    // failure.
    std::string reason = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    Fail("cannot open database " + path + ": " + reason);
  }
  // Extended codes tell failures apart in more detail. The comparisons with SQLITE_OK, SQLITE_ROW
  // and SQLITE_DONE are not affected by them.
  sqlite3_extended_result_codes(db_, 1);
  // A connection that waits a little for a lock held by another process
  // fails less often than one that gives up at once.
  sqlite3_busy_timeout(db_, 2000);
}

Database::~Database() {
  // close_v2 puts off the actual closing until the last statement of the connection is finalized,
  // so a statement that is destroyed later can still be finalized.
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

// The source is left with a null handle, so its destructor closes nothing. A Statement points to
// the Database object and not to the handle, so one made before the move would ask the emptied
// object for its error text and get an empty string.
Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), path_(std::move(other.path_)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

void Database::Exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    // The message belongs to SQLite and must be freed, so it is copied first. It can be null when
    // memory has run out, and the connection's last error is used then.
    std::string text = message != nullptr ? message : LastError();
    sqlite3_free(message);
    Fail(std::string(sql) + " failed: " + text);
  }
}

// Views count as well, since they share one set of names with tables. NOCASE folds only the
// letters A to Z, so names that differ in the case of other letters count as different.
bool Database::HasTable(std::u16string_view name) {
  Statement st(*this,
               "SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') "
               "AND name = ?1 COLLATE NOCASE");
  st.BindText(1, name);
  return st.Step();
}

std::string Database::LastError() const { return db_ != nullptr ? sqlite3_errmsg(db_) : ""; }

// Asks the file behind the main database to write its contents through to the disk, by calling the
// file's own sync method instead of running SQL. This covers the main file only, not a journal or
// write-ahead log beside it.
void SyncFile(Database& db) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db.Handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr) {
    Fail("cannot reach the database file to sync it");
  }
  const int rc = file->pMethods->xSync(file, SQLITE_SYNC_FULL);
  if (rc != SQLITE_OK) Fail(std::string("cannot sync the database file: ") + sqlite3_errstr(rc));
}

// ---------------------------------------------------------------------------
// Statement

Statement::Statement(Database& db, std::string_view sql) : db_(&db) {
  // SQLite compiles the first statement only and sets tail to where it stopped. The length is
  // passed along, so sql need not end in a zero byte.
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db.Handle(), sql.data(), static_cast<int>(sql.size()), &stmt_, &tail) !=
      SQLITE_OK) {
    Fail("SQL error: " + db.LastError());
  }
  // Text that is empty or holds only blanks and comments compiles without an error but gives no
  // statement.
  if (stmt_ == nullptr) Fail("the SQL text holds no statement");
  // The rest may hold blanks and comments only; a second statement would be
  // silently ignored otherwise.
  const char* end = sql.data() + sql.size();
  // Compiling the rest is what tells a comment from a statement. After "SELECT 1; -- note" the
  // rest gives no statement and the loop reaches the end; after "SELECT 1; SELECT 2" it gives one
  // and raises. A rest that does not compile raises the same message.
  while (tail != nullptr && tail < end) {
    sqlite3_stmt* next = nullptr;
    const char* after = nullptr;
    int rc = sqlite3_prepare_v2(db.Handle(), tail, static_cast<int>(end - tail), &next, &after);
    bool more = next != nullptr;
    sqlite3_finalize(next);
    if (rc != SQLITE_OK || more) {
      // The destructor does not run when the constructor throws, so the first statement is
      // finalized by hand.
      sqlite3_finalize(std::exchange(stmt_, nullptr));
      Fail("the SQL text holds more than one statement");
    }
    // Without progress the loop would never end.
    if (after == tail) break;
    tail = after;
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far is finalized before it is overwritten; finalizing null does
    // nothing.
    sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

void Statement::BindNull(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) Fail("bind failed: " + db_->LastError());
}

void Statement::BindText(int index, std::u16string_view value) {
  for (size_t i = 0; i < value.size(); ++i) {
    const char16_t c = value[i];
    // A high surrogate followed by a low one is a valid pair, and both units are skipped. D83D
    // DE00 passes, while D83D followed by a letter falls to the next branch and raises with the
    // index of the D83D.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < value.size() && value[i + 1] >= 0xDC00 &&
        value[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      Fail("the value holds a lone surrogate at code unit " + std::to_string(i) +
           ", which UTF-8 text cannot hold");
    }
  }
  std::string utf8 = nvk::rtl::ToUtf8(value);
  // SQLITE_TRANSIENT makes SQLite copy the text before the call returns, which is needed because
  // utf8 ends with this method. An empty value still has a non-null pointer and is stored as empty
  // text, not as NULL.
  if (sqlite3_bind_text64(stmt_, index, utf8.data(), utf8.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK) {
    Fail("bind failed: " + db_->LastError());
  }
}

void Statement::BindInt64(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) {
    Fail("bind failed: " + db_->LastError());
  }
}

void Statement::BindDouble(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) {
    Fail("bind failed: " + db_->LastError());
  }
}

nvk::rtl::String Statement::ColumnText(int index) const {
  // The text is fetched before its byte count, since fetching may convert the value and so change
  // its length. NULL and empty text both come out as an empty string; callers that must tell them
  // apart ask for the column type.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  if (text == nullptr) return nvk::rtl::String();
  return nvk::rtl::FromUtf8(
      std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, index))));
}

// True means a row is ready to be read, false that the statement has finished. A statement without
// result rows does all its work in the first call.
bool Statement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Fail("SQL error: " + db_->LastError());
}

void Statement::Reset() {
  // Resetting keeps the bound values, so they are cleared separately. The code returned by the
  // reset repeats the error of the last step, which Step has already raised.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::ColumnCount() const { return sqlite3_column_count(stmt_); }

nvk::rtl::String Statement::ColumnName(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name != nullptr ? nvk::rtl::FromUtf8(name) : nvk::rtl::String();
}

std::string Statement::ColumnDecltype(int index) const {
  // SQLite gives null for a column that is an expression and not a plain table column; the empty
  // string then makes KindFromDecltype choose String.
  const char* type = sqlite3_column_decltype(stmt_, index);
  return type != nullptr ? type : "";
}

// ---------------------------------------------------------------------------
// Transaction

Transaction::Transaction(Database& db) : db_(db) { db_.Exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  // Reached with open_ still set when Commit was not called or failed. The outcome of the rollback
  // is ignored, because a destructor should not throw while another exception is on its way.
  if (open_) sqlite3_exec(db_.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::Commit() {
  db_.Exec("COMMIT");
  // Cleared only after COMMIT has succeeded. If it fails, for instance because another process
  // holds a lock, the destructor still rolls back.
  open_ = false;
}

// ---------------------------------------------------------------------------

std::string QuoteIdentifier(std::u16string_view name) {
  if (name.empty()) Fail("an empty name cannot name a table or column");
  // SQLite stops reading SQL text at a zero byte, so such a name would cut the statement short.
  if (name.find(u'\0') != std::u16string_view::npos) {
    Fail("a name holding U+0000 cannot name a table or column");
  }
  std::string utf8 = nvk::rtl::ToUtf8(name);
  std::string out;
  out.reserve(utf8.size() + 2);
  out.push_back('"');
  for (char c : utf8) {
    // A quote inside the name is doubled: a"b becomes "a""b". In quotes a name may also be a
    // keyword or hold blanks.
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// ---------------------------------------------------------------------------
// Query to dataset

namespace {

enum class Kind { Integer, Float, String };

// What the values of one result column were, over all rows.
struct ColumnSeen {
  bool integer = false, real = false, text = false;
  size_t longest = 0;  // UTF-16 code units of the longest text value
};

// Used only for a column without any value in the result. INT is tested first, as in SQLite's own
// rules for column types, so CHARINT counts as Integer. Types that match nothing, such as NUMERIC
// or an empty string, give String.
Kind KindFromDecltype(const std::string& declared) {
  std::string t;
  for (char c : declared) t.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
  if (t.find("INT") != std::string::npos) return Kind::Integer;
  if (t.find("CHAR") != std::string::npos || t.find("CLOB") != std::string::npos ||
      t.find("TEXT") != std::string::npos) {
    return Kind::String;
  }
  if (t.find("REAL") != std::string::npos || t.find("FLOA") != std::string::npos ||
      t.find("DOUB") != std::string::npos) {
    return Kind::Float;
  }
  return Kind::String;
}

// The widest kind seen wins, whatever the declared type says, because SQLite lets one column hold
// values of different types. The values 1 and 2.5 give Float; 1 and x give String.
Kind KindOf(const ColumnSeen& seen, const std::string& declared) {
  if (seen.text) return Kind::String;
  if (seen.real) return Kind::Float;
  if (seen.integer) return Kind::Integer;
  return KindFromDecltype(declared);
}

std::unique_ptr<nvk::db::TField> MakeField(Kind kind, const ColumnSeen& seen) {
  switch (kind) {
    case Kind::Integer:
      return std::make_unique<nvk::db::TLargeintField>();
    case Kind::Float:
      return std::make_unique<nvk::db::TFloatField>();
    case Kind::String:
      break;
  }
  auto field = std::make_unique<nvk::db::TStringField>();
  // The size is the length of the longest text in UTF-16 units, kept between 1 and the largest
  // int. A column without text therefore gets size 1.
  field->SetSize(static_cast<int>(std::max<size_t>(1, std::min<size_t>(seen.longest, INT32_MAX))));
  return field;
}

// Values written one after another into blocks of memory that never move,
// and read back in the same order: each a tag byte, then for a number its
// eight bytes, for a text its length (four bytes) and its bytes.
class Spool {
 public:
  enum class Tag : char { Null, Integer, Real, Text };
  struct Item {
    Tag tag;
    const char* data;
    size_t size;
  };

  void Put(Tag tag, const void* data, size_t size) {
    // A null takes 1 byte, a number 9, and the text abc 1 + 4 + 3 = 8.
    const size_t need = 1 + (tag == Tag::Text ? 4 : 0) + size;
    if (blocks_.empty() || end_ - used_ < need) {
      // A value larger than a block gets a block of its own size, so a value is never split. What
      // is left at the end of the block before stays unused.
      const size_t bytes = std::max(kBlock, need);
      // Plain new leaves the bytes unset, which saves clearing a megabyte that is about to be
      // written. When blocks_ grows, only the pointers move and the bytes stay where they are.
      blocks_.push_back({std::unique_ptr<char[]>(new char[bytes]), 0});
      used_ = 0;
      end_ = bytes;
    }
    char* out = blocks_.back().bytes.get() + used_;
    *out++ = static_cast<char>(tag);
    if (tag == Tag::Text) {
      const auto length = static_cast<uint32_t>(size);
      std::memcpy(out, &length, 4);
      out += 4;
    }
    if (size > 0) std::memcpy(out, data, size);
    used_ += need;
    // The reader needs this mark to know where the values of a block end, as the block may have
    // unused room behind them.
    blocks_.back().used = used_;
  }

  class Reader {
   public:
    explicit Reader(const Spool& spool) : spool_(spool) {}
    // The next value. REQUIRES: one was put that was not read yet.
    Item Next() {
      // Moves on when the block's values are used up. Reading past the last value would run beyond
      // the last block, so the caller has to read exactly as many values as were put.
      while (at_ == spool_.blocks_[block_].used) {
        ++block_;
        at_ = 0;
      }
      const char* p = spool_.blocks_[block_].bytes.get() + at_;
      // The item points into the spool and is valid as long as the spool lives. Numbers may lie at
      // any address, so they have to be copied out with memcpy and not read through a cast
      // pointer.
      Item item{static_cast<Tag>(*p++), p, 0};
      if (item.tag == Tag::Integer || item.tag == Tag::Real) {
        item.size = 8;
      } else if (item.tag == Tag::Text) {
        uint32_t length = 0;
        std::memcpy(&length, p, 4);
        item.data = p + 4;
        item.size = length;
      }
      // The next value starts where this one's data ends. For the text abc the data begins 5 bytes
      // in and is 3 long, so at_ moves by 8, the same size that Put reserved.
      at_ +=
          static_cast<size_t>(item.data + item.size - (spool_.blocks_[block_].bytes.get() + at_));
      return item;
    }

   private:
    const Spool& spool_;
    size_t block_ = 0, at_ = 0;
  };

 private:
  static constexpr size_t kBlock = size_t{1} << 20;
  struct Block {
    std::unique_ptr<char[]> bytes;  // written before read, never cleared
    size_t used;
  };
  std::vector<Block> blocks_;
  size_t used_ = 0, end_ = 0;
};

// The UTF-16 code units of well-formed UTF-8 text: one per character, two
// for a character from U+10000 (a four-byte sequence).
size_t Utf16Length(std::string_view utf8) {
  size_t units = 0;
  for (const char ch : utf8) {
    const auto b = static_cast<unsigned char>(ch);
    // Continuation bytes, 10xxxxxx, add nothing, and a lead byte from F0 adds two. The bytes C3 A9
    // give 1 unit, F0 9F 98 80 gives 2.
    units += static_cast<size_t>((b & 0xC0) != 0x80) + static_cast<size_t>(b >= 0xF0);
  }
  return units;
}

}  // namespace

void LoadQuery(Database& db, std::string_view sql, nvk::db::TClientDataSet& target,
               const ProgressFn& progress) {
  // The query defines the fields, so the dataset must not have any before.
  if (target.Active() || target.FieldCount() != 0) {
    Fail("the dataset that takes the query must be closed and without fields");
  }
  Statement st(db, sql);
  const int columns = st.ColumnCount();
  if (columns == 0) Fail("the SQL statement gives no result columns");
  std::vector<nvk::rtl::String> names(columns);
  for (int c = 0; c < columns; ++c) {
    names[c] = st.ColumnName(c);
    // Names are compared without regard to case, so id and ID in one result are refused.
    for (int k = 0; k < c; ++k) {
      if (nvk::rtl::SameText(names[k], names[c])) {
        Fail("the query gives two columns named \"" + nvk::rtl::ToUtf8(names[c]) +
             "\"; name them apart with AS");
      }
    }
  }

  // The kinds depend on every value of a column, so the rows are read
  // first, into a compact spool (text stays UTF-8), and then into the
  // dataset.
  std::vector<ColumnSeen> seen(columns);
  Spool spool;
  int64_t rows = 0;
  sqlite3_stmt* h = st.Handle();
  while (st.Step()) {
    for (int c = 0; c < columns; ++c) {
      // The type is asked before the value is read, because reading a value as another type may
      // convert it and make the answer undefined.
      switch (sqlite3_column_type(h, c)) {
        case SQLITE_INTEGER: {
          seen[c].integer = true;
          const int64_t value = sqlite3_column_int64(h, c);
          spool.Put(Spool::Tag::Integer, &value, sizeof value);
          break;
        }
        case SQLITE_FLOAT: {
          seen[c].real = true;
          const double value = sqlite3_column_double(h, c);
          spool.Put(Spool::Tag::Real, &value, sizeof value);
          break;
        }
        case SQLITE_TEXT: {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(h, c));
          int bytes = sqlite3_column_bytes(h, c);
          const std::string_view utf8(text, static_cast<size_t>(bytes));
          // Checked before the text is spooled, since Utf16Length and the later conversion need
          // well-formed UTF-8. The row in the message counts from 1.
          if (const size_t bad = nvk::tool::FindInvalidUtf8(utf8, false); bad != utf8.npos) {
            Fail("row " + std::to_string(rows + 1) + ", column " + nvk::rtl::ToUtf8(names[c]) +
                 ": invalid UTF-8 at byte " + std::to_string(bad) +
                 " of the value (the database text must be UTF-8)");
          }
          seen[c].text = true;
          seen[c].longest = std::max(seen[c].longest, Utf16Length(utf8));
          spool.Put(Spool::Tag::Text, utf8.data(), utf8.size());
          break;
        }
        case SQLITE_BLOB:
          Fail("column \"" + nvk::rtl::ToUtf8(names[c]) + "\" holds a BLOB in row " +
               std::to_string(rows + 1) +
               "; the document carries text only (convert it in the query, e.g. hex(...))");
        default:
          // A null needs an entry too: the reader finds values by their order alone, and a gap
          // would shift all values after it.
          spool.Put(Spool::Tag::Null, nullptr, 0);
          break;
      }
    }
    ++rows;
    if (progress) progress(rows);
  }

  // The fields have to exist before CreateDataSet builds the dataset from them. The statement is
  // still open, so the declared type can be asked for columns that held no values.
  for (int c = 0; c < columns; ++c) {
    std::unique_ptr<nvk::db::TField> field =
        MakeField(KindOf(seen[c], st.ColumnDecltype(c)), seen[c]);
    field->SetFieldName(names[c]);
    field->SetDataSet(&target);
    field.release();  // the dataset owns its fields now
  }
  target.CreateDataSet();
  std::vector<nvk::db::TField*> fields(columns);
  for (int c = 0; c < columns; ++c) fields[c] = target.Fields()->Fields(c);
  Spool::Reader values(spool);
  for (int64_t r = 0; r < rows; ++r) {
    // Straight into the fields, the text moved in: no Variant in between.
    target.Append();
    try {
      // The cells are read in the order they were put, row after row and column after column. The
      // tag is the type of the single value and not that of the field, so in a String column that
      // also holds the number 7, the field is given an integer and converts it.
      for (int c = 0; c < columns; ++c) {
        const Spool::Item v = values.Next();
        switch (v.tag) {
          case Spool::Tag::Integer: {
            int64_t value = 0;
            std::memcpy(&value, v.data, sizeof value);
            fields[c]->SetAsLargeInt(value);
            break;
          }
          case Spool::Tag::Real: {
            double value = 0;
            std::memcpy(&value, v.data, sizeof value);
            fields[c]->SetAsFloat(value);
            break;
          }
          case Spool::Tag::Text:
            fields[c]->SetAsString(nvk::rtl::FromUtf8(std::string_view(v.data, v.size)));
            break;
          default:
            break;  // a new record's fields start without values
        }
      }
      target.Post();
    } catch (...) {
      // Drops the half-filled record, so that the dataset is left out of insert state with the
      // rows posted so far.
      target.Cancel();
      throw;
    }
  }
}

// ---------------------------------------------------------------------------
// Dataset to table

namespace {

const char* TypeName(ColumnType type) {
  switch (type) {
    case ColumnType::Integer:
      return "INTEGER";
    case ColumnType::Real:
      return "REAL";
    case ColumnType::Text:
      break;
  }
  return "TEXT";
}

std::string QuotedList(const std::vector<nvk::rtl::String>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + QuoteIdentifier(names[i]);
  return out;
}

// Foreign keys are part of the CREATE statement because SQLite accepts a reference to a table that
// does not exist yet, so the tables can be stored in any order.
std::string CreateTable(const std::string& quoted, const TableSchema& schema,
                        const std::vector<nvk::rtl::String>& names) {
  std::string create = "CREATE TABLE " + quoted + " (";
  for (size_t i = 0; i < schema.columns.size(); ++i) {
    create += (i ? ", " : "") + QuoteIdentifier(names[i]) + " " + TypeName(schema.columns[i].type);
  }
  if (!schema.primary_key.empty())
    create += ", PRIMARY KEY (" + QuotedList(schema.primary_key) + ")";
  for (const ForeignKey& key : schema.foreign_keys) {
    create += ", FOREIGN KEY (" + QuotedList(key.columns) + ") REFERENCES " +
              QuoteIdentifier(key.table) + " (" + QuotedList(key.table_columns) + ")";
  }
  return create + ")";
}

void Bind(Statement& st, int index, const Column& column, nvk::rtl::String& scratch) {
  const nvk::db::TField& field = *column.field;
  if (field.IsNull()) return st.BindNull(index);
  switch (column.type) {
    case ColumnType::Integer:
      return st.BindInt64(index, field.AsLargeInt());
    case ColumnType::Real:
      return st.BindDouble(index, field.AsFloat());
    case ColumnType::Text:
      break;
  }
  // BindText makes its own copy of the text, so the view has to last only until this call returns
  // and the next column can use scratch again.
  st.BindText(index, field.AsStringView(scratch));
}

}  // namespace

// Gives every field a TEXT column, in the order of the list, and sets no keys.
TableSchema TextColumns(const std::vector<nvk::db::TField*>& fields) {
  TableSchema schema;
  for (nvk::db::TField* field : fields) schema.columns.push_back({field, ColumnType::Text});
  return schema;
}

namespace {

// Rows inserted by one statement: fewer statements to run, for about the
// same work per row.
constexpr size_t kRowsPerInsert = 64;

// The number a value of an INTEGER or REAL column spells. Raises
// ESqliteError for text that is no such number.
template <typename Number>
Number ParseNumber(std::string_view value) {
  Number number{};
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  // The whole text has to be the number: 12x stops at the x and raises, as do empty text, a
  // leading blank, a leading plus sign and an integer too large for the type.
  if (error != std::errc() || end != value.data() + value.size())
    Fail("'" + std::string(value) + "' is not a number of its column's type");
  return number;
}

// Creates the table (dropping one of that name first with options.replace)
// and gives the start of the statements that insert into it:
// INSERT INTO "t" ("a", "b") VALUES
std::string NewTable(Database& db, const TableSchema& schema,
                     const std::vector<nvk::rtl::String>& names, std::u16string_view table,
                     const StoreOptions& options) {
  if (schema.columns.empty()) Fail("a table needs at least one column");
  const std::string quoted = QuoteIdentifier(table);
  // The drop happens before the new table is created and filled, so outside a transaction a later
  // failure would leave the old table gone.
  if (db.HasTable(table)) {
    if (!options.replace) Fail("table " + quoted + " exists already");
    Statement(db, "DROP TABLE " + quoted).Step();
  }
  std::string insert = "INSERT INTO " + quoted + " (";
  for (size_t i = 0; i < names.size(); ++i) insert += (i ? ", " : "") + QuoteIdentifier(names[i]);
  Statement(db, CreateTable(quoted, schema, names)).Step();
  return insert + ") VALUES ";
}

// The statement that inserts rows rows of columns values each, the
// parameters numbered from 1 row after row: ... VALUES (?, ?), (?, ?).
Statement InsertRows(Database& db, const std::string& insert, size_t columns, size_t rows) {
  // Row r and column c, both counted from 0, get parameter r * columns + c + 1. With 3 columns the
  // last value of the second row is parameter 6.
  std::string sql = insert;
  for (size_t r = 0; r < rows; ++r) {
    sql += r ? ", (" : "(";
    for (size_t c = 0; c < columns; ++c) sql += c ? ", ?" : "?";
    sql += ")";
  }
  return Statement(db, sql);
}

}  // namespace

StoreResult StoreDataset(Database& db, nvk::db::TDataSet& data, const TableSchema& schema,
                         std::u16string_view table, const StoreOptions& options,
                         const ProgressFn& progress) {
  const std::vector<Column>& columns = schema.columns;
  std::vector<nvk::rtl::String> names;
  for (const Column& column : columns) names.push_back(column.field->FieldName());
  // NewTable runs first, as its result is an argument here. The order matters, since SQLite can
  // prepare the insert only once the table exists.
  Statement ins = InsertRows(db, NewTable(db, schema, names, table, options), columns.size(), 1);

  StoreResult result;
  nvk::rtl::String scratch;
  for (data.First(); !data.Eof(); data.Next()) {
    bool any_value = false;
    // A record counts as valueless when all the columns to be stored are null, even if other
    // fields of the dataset hold values.
    for (const Column& column : columns) any_value = any_value || !column.field->IsNull();
    if (!any_value && options.skip_valueless) {
      ++result.skipped;
      continue;
    }
    for (size_t i = 0; i < columns.size(); ++i)
      Bind(ins, static_cast<int>(i + 1), columns[i], scratch);
    ins.Step();
    // A statement that has run must be reset before it takes new values.
    ins.Reset();
    ++result.stored;
    if (progress) progress(result.stored);
  }
  return result;
}

StoreResult StoreRows(Database& db, const RowSpool& rows, const TableSchema& schema,
                      std::u16string_view table, const StoreOptions& options,
                      const ProgressFn& progress) {
  // Cells are found by counting, so a different number of columns would put values under the wrong
  // names.
  if (schema.columns.size() != rows.Columns()) Fail("the rows do not fit the table's columns");
  const std::string insert = NewTable(db, schema, rows.names, table, options);
  const size_t columns = rows.Columns();
  // As many rows per statement as SQLite takes parameters, up to
  // kRowsPerInsert; the last rows of the table go one at a time.
  const auto parameters = static_cast<size_t>(
      std::max(sqlite3_limit(db.Handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1), 1));
  // With room for 999 parameters, 100 columns give 9 rows per statement, and 3 columns give 333,
  // cut to 64. The lower bound of 1 covers a table with more columns than parameters. NewTable has
  // already refused a schema without columns, so the division is never by zero.
  const size_t batch = std::clamp<size_t>(parameters / columns, 1, kRowsPerInsert);
  Statement many = InsertRows(db, insert, columns, batch);
  Statement one = InsertRows(db, insert, columns, 1);
  StoreResult result;
  result.skipped = rows.skipped;
  size_t cell = 0;
  for (size_t row = 0, count = rows.RowCount(); row < count;) {
    // With a batch of 64, 130 rows take four runs: 64, 64, 1 and 1. If the batch is itself 1, the
    // first statement does all the work.
    const size_t n = count - row >= batch ? batch : 1;
    sqlite3_stmt* st = n == batch ? many.Handle() : one.Handle();
    // Every parameter is bound again for each run, so the bindings of the
    // run before need no clearing.
    for (size_t p = 0; p < n * columns; ++p, ++cell) {
      // p counts the parameters of this run and starts again at 0 each time, while cell goes on
      // through the whole spool. Since a run always starts at a row's first cell, the remainder is
      // the column.
      const size_t c = p % columns;
      const int index = static_cast<int>(p + 1);
      int rc = SQLITE_OK;
      if (rows.IsNull(cell)) {
        rc = sqlite3_bind_null(st, index);
      } else {
        const std::string_view value = rows.Value(cell);
        switch (schema.columns[c].type) {
          case ColumnType::Integer:
            rc = sqlite3_bind_int64(st, index, ParseNumber<int64_t>(value));
            break;
          case ColumnType::Real:
            rc = sqlite3_bind_double(st, index, ParseNumber<double>(value));
            break;
          case ColumnType::Text:
            // The spool outlives the step, so SQLite need not copy the text.
            rc = sqlite3_bind_text64(st, index, value.data(), value.size(), SQLITE_STATIC,
                                     SQLITE_UTF8);
            break;
        }
      }
      if (rc != SQLITE_OK) Fail("bind failed: " + db.LastError());
    }
    (n == batch ? many : one).Step();
    // SQLite refuses to bind to a statement that has been run and not reset.
    sqlite3_reset(st);
    row += n;
    result.stored += static_cast<int64_t>(n);
    if (progress) progress(result.stored);
  }
  return result;
}

void CreateIndex(Database& db, std::u16string_view table,
                 const std::vector<nvk::rtl::String>& columns, bool unique) {
  // The name is made from the table and its columns: a unique index of orders on id and line is
  // called orders_id_line_key, a plain one orders_id_line_idx. The statement fails if that name is
  // already taken.
  nvk::rtl::String name(table);
  for (const nvk::rtl::String& column : columns) name += u"_" + column;
  name += unique ? u"_key" : u"_idx";
  Statement(db, std::string(unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") +
                    QuoteIdentifier(name) + " ON " + QuoteIdentifier(table) + " (" +
                    QuotedList(columns) + ")")
      .Step();
}

// ---------------------------------------------------------------------------
// The schema

std::optional<TableInfo> FindTable(Database& db, std::u16string_view name) {
  // wr marks a table declared WITHOUT ROWID, so info.rowid is true only for a table whose rows
  // have one. Virtual tables have a type of their own and are not found. The name returned is
  // spelled as in the database, which may differ in case from the one asked for.
  Statement st(db,
               "SELECT name, type = 'view', type = 'table' AND NOT wr FROM pragma_table_list "
               "WHERE schema = 'main' AND type IN ('table', 'view') AND name = ?1 COLLATE NOCASE");
  st.BindText(1, name);
  if (!st.Step()) return std::nullopt;
  TableInfo info;
  info.name = st.ColumnText(0);
  info.view = sqlite3_column_int(st.Handle(), 1) != 0;
  info.rowid = sqlite3_column_int(st.Handle(), 2) != 0;
  return info;
}

std::vector<nvk::rtl::String> PrimaryKey(Database& db, std::u16string_view table) {
  // pk is the column's place in the key, counted from 1, and 0 for columns outside it. Sorting by
  // it gives b, a for PRIMARY KEY (b, a). A table without a declared key gives an empty list.
  Statement st(db, "SELECT name FROM pragma_table_info(?1) WHERE pk > 0 ORDER BY pk");
  st.BindText(1, table);
  std::vector<nvk::rtl::String> out;
  while (st.Step()) out.push_back(st.ColumnText(0));
  return out;
}

std::vector<ForeignKey> ForeignKeys(Database& db, std::u16string_view table) {
  // A key of several columns comes as several rows with the same id, and seq gives their order
  // within the key.
  Statement st(db,
               "SELECT id, \"table\", \"from\", \"to\" FROM pragma_foreign_key_list(?1) "
               "ORDER BY id, seq");
  st.BindText(1, table);
  std::vector<ForeignKey> out;
  int64_t id = -1;
  bool implicit = false;
  while (st.Step()) {
    const int64_t row_id = sqlite3_column_int64(st.Handle(), 0);
    if (out.empty() || row_id != id) {
      // The key just finished named no target columns, so it refers to the primary key of its
      // table. With t keyed by id, FOREIGN KEY (x) REFERENCES t gets columns x and table_columns
      // id.
      if (implicit) out.back().table_columns = PrimaryKey(db, out.back().table);
      out.push_back({{}, st.ColumnText(1), {}});
      id = row_id;
      implicit = false;
    }
    out.back().columns.push_back(st.ColumnText(2));
    // SQLite reports NULL here when the declaration leaves the target columns out; they are looked
    // up once all rows of the key have been read.
    if (sqlite3_column_type(st.Handle(), 3) == SQLITE_NULL) {
      implicit = true;
    } else {
      out.back().table_columns.push_back(st.ColumnText(3));
    }
  }
  // The loop completes a key only when the next one begins, so the last key is completed here.
  if (implicit) out.back().table_columns = PrimaryKey(db, out.back().table);
  return out;
}

}  // namespace nvk::sqlite_bridge
