/*
 * Connects to a Firebird database, either a file opened by the embedded engine or a server, loads
 * query results into a client dataset and stores datasets as tables, using the client library's C
 * interface. The open functions near the end turn a path or URL into a connection string and
 * return a FirebirdDatabase, which owns the attachment and the main transaction, tr_. Queries and
 * inserts go through Statement, which borrows both handles and fails unless tr_ is open, so
 * BeginSnapshot or Begin has to come first. Rows come in through XSQLDA buffers and Cell, and go
 * out through the Bind methods. DDL runs in short transactions of its own, and what an import
 * makes is noted for Commit and Rollback.
 */
#include <ibase.h>
#include <nvk/db/client_dataset.h>
#include <nvk/db/dataset.h>
#include <nvk/db/fields.h>
#include <nvk/tools/firebird_database.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <system_error>

namespace nvk::database {

namespace {

// Firebird's character set numbers of the two sets the reader tells apart.
constexpr short kOctets = 1, kUtf8 = 4;
// Firebird 3 takes identifiers of at most this many bytes.
constexpr size_t kMaxIdentifier = 31;
// A text column longer than this, or one that would make the row too wide,
// is stored as a text BLOB instead of a VARCHAR.
constexpr size_t kMaxVarchar = 1000;
// The two limits use different units. kMaxVarchar is compared with the length of a framework
// string, while this one is in bytes, counted at four bytes per character plus two for the length.
// A VARCHAR(1000) therefore weighs 4002 bytes here.
constexpr size_t kMaxRowBytes = 60000;

// The messages of a failed call, one after the other, with secret removed.
std::string StatusText(const ISC_STATUS* status, const std::string& secret) {
  // fb_interpret moves cursor on by one message at each call and returns 0 when none is left. A
  // failed call often carries several messages, the general one first, so they are joined with ";
  // ".
  std::string out;
  char buffer[1024];
  const ISC_STATUS* cursor = status;
  while (fb_interpret(buffer, sizeof buffer, &cursor) > 0) {
    if (!out.empty()) out += "; ";
    out += buffer;
  }
  // An empty secret must be skipped: find("") matches at every position, so stars would be put in
  // throughout the message. The search goes on 3 characters further, behind the "***" just
  // written, so the replacement itself is not searched again.
  if (!secret.empty()) {
    for (size_t p = out.find(secret); p != std::string::npos; p = out.find(secret, p + 3))
      out.replace(p, secret.size(), "***");
  }
  // Line breaks inside a message become blanks, so the error stays on one line.
  for (char& c : out) {
    if (c == '\n') c = ' ';
  }
  return out.empty() ? "unknown Firebird error" : out;
}

// A parameter block: a version byte, then tagged items.
class ParamBlock {
 public:
  explicit ParamBlock(char version) { bytes_.push_back(version); }
  void Tag(char tag) { bytes_.push_back(tag); }
  void Text(char tag, const std::string& value) {
    bytes_.push_back(tag);
    // The length of an item is a single byte, so a value is cut at 255 bytes; the length byte and
    // the appended bytes use the same limit and so agree.
    bytes_.push_back(static_cast<char>(std::min<size_t>(value.size(), 255)));
    bytes_.append(value, 0, std::min<size_t>(value.size(), 255));
  }
  void Int(char tag, uint32_t value) {
    bytes_.push_back(tag);
    bytes_.push_back(4);
    // The number goes out with its lowest byte first, whatever the byte order of the machine: 3
    // becomes 03 00 00 00, after a length byte of 4.
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  }
  const char* Data() const { return bytes_.data(); }
  short Size() const { return static_cast<short>(bytes_.size()); }

 private:
  std::string bytes_;
};

// The descriptor comes from calloc, so it has to go back through free and not through delete.
struct SqldaDeleter {
  void operator()(XSQLDA* d) const noexcept { std::free(d); }
};
using Sqlda = std::unique_ptr<XSQLDA, SqldaDeleter>;

// Allocates a descriptor with room for count columns or parameters, and for one at the least,
// since the structure itself includes one entry. The zeroed memory matters: BindNull takes a null
// sqldata as the sign that a parameter was not bound yet.
Sqlda MakeSqlda(int count) {
  const int n = std::max(count, 1);
  auto* d = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(n)));
  if (d == nullptr) throw std::bad_alloc();
  d->version = SQLDA_VERSION1;
  d->sqln = static_cast<ISC_SHORT>(n);
  return Sqlda(d);
}

// Fills up with zeros on the left to width: Pad(7, 2) is "07". A longer number is not cut.
std::string Pad(int value, int width) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*d", width, value);
  return buffer;
}

// The decoded tm counts years from 1900 and months from 0, hence the two additions. The result is
// in the form "2024-03-09".
std::string DateText(const ISC_DATE& date) {
  std::tm t{};
  isc_decode_sql_date(&date, &t);
  return Pad(t.tm_year + 1900, 4) + "-" + Pad(t.tm_mon + 1, 2) + "-" + Pad(t.tm_mday, 2);
}

// The time of day in the framework's form; Firebird keeps 1/10000 seconds.
std::string TimeText(ISC_TIME time) {
  // The last four decimal digits are the fraction of a second. 452967890 splits into 45296 seconds
  // and 7890 ten-thousandths, which gives "12:34:56.789"; the fourth digit of the fraction is
  // dropped, and a fraction of no whole milliseconds is left out.
  const unsigned ms = (time % 10000) / 10;
  const unsigned seconds = time / 10000;
  std::string out = Pad(static_cast<int>(seconds / 3600), 2) + ":" +
                    Pad(static_cast<int>(seconds / 60 % 60), 2) + ":" +
                    Pad(static_cast<int>(seconds % 60), 2);
  if (ms != 0) out += "." + Pad(static_cast<int>(ms), 3);
  return out;
}

// A scaled integer as its exact decimal digits: 12345600 at scale -4 is
// "1234.5600".
std::string ScaledText(int64_t value, int scale) {
  // The sign is split off first and the magnitude taken in unsigned arithmetic, because the lowest
  // int64_t has no positive counterpart and negating it directly would overflow.
  const bool negative = value < 0;
  const uint64_t magnitude =
      negative ? ~static_cast<uint64_t>(value) + 1 : static_cast<uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  if (scale < 0) {
    const size_t places = static_cast<size_t>(-scale);
    // Zeros are put in front until at least one digit stands before the point. For 5 at scale -2,
    // "5" becomes "005" and then "0.05"; without this step the point would have no valid place to
    // go.
    if (digits.size() <= places) digits.insert(0, places + 1 - digits.size(), '0');
    digits.insert(digits.size() - places, ".");
  } else {
    // A positive scale means that many zeros behind the number; scale 0 adds none.
    digits.append(static_cast<size_t>(scale), '0');
  }
  return (negative ? "-" : "") + digits;
}

// Declared ahead because Statement holds a reference to the database, while the database's methods
// create Statements.
class FirebirdDatabase;

// One prepared statement of a transaction, with its input and output
// descriptors. Freed when it goes.
class Statement {
 public:
  Statement(FirebirdDatabase& db, isc_tr_handle* tr, const std::string& sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  int ParamCount() const { return in_->sqld; }
  int ColumnCount() const { return out_->sqld; }
  // The entry's data pointer leads into buffers_, which the next Fetch overwrites, so a value has
  // to be copied out before that.
  XSQLVAR& Column(int i) { return out_->sqlvar[i]; }

  // Bindings, by index from 0; each keeps its value until the next.
  void BindNull(int i);
  // Fails for more than 32765 bytes; longer text has to go through BindBlobText.
  void BindText(int i, std::string value);
  void BindInt64(int i, int64_t value);
  void BindDouble(int i, double value);
  void BindBlobText(int i, const std::string& value);

  void Execute();
  // The next row of a query; false once done.
  bool Fetch();

 private:
  // Storage for the value of one parameter. The input descriptor holds nothing but pointers into
  // this struct, so it has to stay at the same address for as long as the statement can be
  // executed.
  struct Param {
    short null = 0;
    std::string text;  // a VARYING: 2 length bytes, then the bytes
    int64_t integer = 0;
    double real = 0;
    ISC_QUAD blob{};
  };

  FirebirdDatabase& db_;
  // Points at the database's own handle and is not a copy. The statement has to be gone before
  // that transaction is committed or rolled back, which is why callers keep it in a narrow scope.
  isc_tr_handle* tr_;
  isc_stmt_handle stmt_ = 0;
  Sqlda in_, out_;
  // Sized once in the constructor and not resized later: the descriptors keep pointers into the
  // elements of this vector and of the two below.
  std::vector<Param> params_;
  std::vector<std::vector<char>> buffers_;
  std::vector<short> nulls_;
  // Set for a SELECT, where Execute has to close the previous cursor before it runs the statement
  // again.
  bool select_ = false;
};

class FirebirdDatabase final : public Database {
 public:
  FirebirdDatabase(std::string label, const std::string& connect, const std::string& user,
                   const std::string& password, bool embedded, OpenMode mode, bool create)
      : Database(std::move(label)),
        password_(password),
        read_only_(mode == OpenMode::ReadOnly),
        created_(create),
        embedded_(embedded),
        connect_(connect) {
    // The client keeps the embedded engine's threads and caches for the
    // process until it is shut down, which ends every connection: at exit.
    static const bool kShutdownAtExit =
        std::atexit([] { fb_shutdown(0, fb_shutrsn_app_stopped); }) == 0;
    (void)kShutdownAtExit;
    // The options for the attachment. They are built once and serve both creating and opening; the
    // two items added under create matter to a new database alone.
    ParamBlock dpb(isc_dpb_version1);
    // The server transcodes every column's text to UTF-8.
    dpb.Text(isc_dpb_lc_ctype, "UTF8");
    // Empty values are left out of the block instead of being sent as empty items.
    if (!user.empty()) dpb.Text(isc_dpb_user_name, user);
    if (!password.empty()) dpb.Text(isc_dpb_password, password);
    // firebird:PATH opens the file with the engine in this process only.
    if (embedded) dpb.Text(isc_dpb_config, "Providers=Engine12");
    // db_ is still 0 when either call fails. The destructor does not run for an object whose
    // constructor threw, so nothing is left to detach.
    ISC_STATUS_ARRAY status;
    if (create) {
      dpb.Text(isc_dpb_set_db_charset, "UTF8");
      dpb.Int(isc_dpb_sql_dialect, 3);
      if (isc_create_database(status, 0, connect.c_str(), &db_, dpb.Size(), dpb.Data(), 0)) {
        Fail("cannot create database " + Label() + ": " + StatusText(status, password_));
      }
    } else if (isc_attach_database(status, 0, connect.c_str(), &db_, dpb.Size(), dpb.Data())) {
      Fail("cannot open database " + Label() + ": " + StatusText(status, password_));
    }
  }

  // Work that was not committed is rolled back. This has to come before the detach, which Firebird
  // refuses while a transaction is active. After Discard both handles are 0 and nothing happens
  // here.
  ~FirebirdDatabase() override {
    ISC_STATUS_ARRAY status;
    if (tr_ != 0) isc_rollback_transaction(status, &tr_);
    if (db_ != 0) isc_detach_database(status, &db_);
  }

  // The way for Statement to report a failed call, so that its messages too pass through the
  // removal of the password.
  [[noreturn]] void Raise(const ISC_STATUS* status) const { Fail(StatusText(status, password_)); }
  isc_db_handle* Handle() { return &db_; }

  void BeginSnapshot() override {
    // A read-only snapshot: every query sees the data as it was here.
    static const char kTpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_concurrency,
                                isc_tpb_nowait};
    // The transaction stays open after the queries, so several LoadQuery calls see the same state
    // of the data. The destructor ends it.
    StartTransaction(kTpb, sizeof kTpb);
  }

  void LoadQuery(std::string_view sql, nvk::db::TClientDataSet& target,
                 const ProgressFn& progress) override {
    // The constructor only prepares the statement. The checks on columns and parameters below
    // therefore come before anything is executed, and a statement without result columns is
    // refused without having run.
    Statement st(*this, &tr_, std::string(sql));
    const int columns = st.ColumnCount();
    if (columns == 0) Fail("the SQL statement gives no result columns");
    if (st.ParamCount() != 0) Fail("the query takes parameters, and none are given");
    std::vector<ResultColumn> result(columns);
    for (int c = 0; c < columns; ++c) {
      const XSQLVAR& v = st.Column(c);
      result[c].name = nvk::rtl::FromUtf8(std::string_view(v.aliasname, v.aliasname_length));
      result[c].kind = KindOf(v);
    }
    CheckColumnNames(result);
    st.Execute();
    // The values of all rows in one flat list, row after row: with 3 columns, the first cell of
    // the second row is at index 3.
    std::vector<nvk::rtl::Variant> cells;
    int64_t rows = 0;
    while (st.Fetch()) {
      ++rows;
      // Cell also raises result[c].longest as it goes, so the column descriptions are complete
      // only after the last row. That is why the dataset is filled after the loop and not during
      // it.
      for (int c = 0; c < columns; ++c) cells.push_back(Cell(st.Column(c), result[c], rows));
      if (progress) progress(rows);
    }
    FillDataset(result, cells, target);
  }

  std::optional<TableInfo> FindTable(std::u16string_view name) override {
    // The name is matched without regard to case, but an exact match sorts first. With tables
    // Orders and ORDERS both present, asking for "Orders" finds that one. System tables are left
    // out, and the CAST gives each parameter a definite type.
    Statement st(*this, &tr_,
                 "SELECT TRIM(RDB$RELATION_NAME), CASE WHEN RDB$VIEW_BLR IS NULL THEN 0 ELSE 1 "
                 "END FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND "
                 "UPPER(TRIM(RDB$RELATION_NAME)) = UPPER(CAST(? AS VARCHAR(255))) ORDER BY "
                 "CASE WHEN TRIM(RDB$RELATION_NAME) = CAST(? AS VARCHAR(255)) THEN 0 ELSE 1 END "
                 "ROWS 1");
    // The two question marks are separate parameters, so the same name is bound twice.
    st.BindText(0, nvk::rtl::ToUtf8(name));
    st.BindText(1, nvk::rtl::ToUtf8(name));
    st.Execute();
    if (!st.Fetch()) return std::nullopt;
    TableInfo info;
    info.name = TextColumn(st, 0);
    info.view = TextColumn(st, 1) == u"1";
    // RDB$DB_KEY is the position of a stored record. A view need not have records of its own, so
    // it gets no row order.
    if (!info.view) info.row_order = "RDB$DB_KEY";
    return info;
  }

  std::vector<nvk::rtl::String> PrimaryKey(std::u16string_view table) override {
    // The name is compared exactly here, so the caller should pass it as FindTable gave it. The
    // columns come in the order they have in the key, and the list is empty for a table without
    // one.
    Statement st(*this, &tr_,
                 "SELECT TRIM(s.RDB$FIELD_NAME) FROM RDB$RELATION_CONSTRAINTS c JOIN "
                 "RDB$INDEX_SEGMENTS s ON s.RDB$INDEX_NAME = c.RDB$INDEX_NAME WHERE "
                 "c.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' AND c.RDB$RELATION_NAME = "
                 "CAST(? AS VARCHAR(255)) ORDER BY s.RDB$FIELD_POSITION");
    st.BindText(0, nvk::rtl::ToUtf8(table));
    st.Execute();
    std::vector<nvk::rtl::String> out;
    while (st.Fetch()) out.push_back(TextColumn(st, 0));
    return out;
  }

  std::vector<ForeignKey> ForeignKeys(std::u16string_view table) override {
    // Each result row is one pair of columns: the two index segments are joined on their position,
    // so the first column of the key meets the first column it refers to. Sorting by constraint
    // name keeps the rows of one key together, which the loop below relies on.
    Statement st(*this, &tr_,
                 "SELECT TRIM(c.RDB$CONSTRAINT_NAME), TRIM(p.RDB$RELATION_NAME), "
                 "TRIM(s.RDB$FIELD_NAME), TRIM(ps.RDB$FIELD_NAME) FROM RDB$RELATION_CONSTRAINTS "
                 "c JOIN RDB$REF_CONSTRAINTS r ON r.RDB$CONSTRAINT_NAME = c.RDB$CONSTRAINT_NAME "
                 "JOIN RDB$RELATION_CONSTRAINTS p ON p.RDB$CONSTRAINT_NAME = r.RDB$CONST_NAME_UQ "
                 "JOIN RDB$INDEX_SEGMENTS s ON s.RDB$INDEX_NAME = c.RDB$INDEX_NAME JOIN "
                 "RDB$INDEX_SEGMENTS ps ON ps.RDB$INDEX_NAME = p.RDB$INDEX_NAME AND "
                 "ps.RDB$FIELD_POSITION = s.RDB$FIELD_POSITION WHERE c.RDB$CONSTRAINT_TYPE = "
                 "'FOREIGN KEY' AND c.RDB$RELATION_NAME = CAST(? AS VARCHAR(255)) ORDER BY 1, "
                 "s.RDB$FIELD_POSITION");
    st.BindText(0, nvk::rtl::ToUtf8(table));
    st.Execute();
    std::vector<ForeignKey> out;
    nvk::rtl::String constraint;
    while (st.Fetch()) {
      // A new constraint name starts a new key. A key over two columns gives two rows with the
      // same name, so the first row creates the entry and both add a column to each side of it.
      if (out.empty() || constraint != TextColumn(st, 0)) {
        constraint = TextColumn(st, 0);
        out.push_back({{}, TextColumn(st, 1), {}});
      }
      out.back().columns.push_back(TextColumn(st, 2));
      out.back().table_columns.push_back(TextColumn(st, 3));
    }
    return out;
  }

  std::string QuoteIdentifier(std::u16string_view name) const override {
    return QuoteStandardIdentifier(name);
  }

  // Firebird runs a table's DDL only when its transaction commits, and a
  // table is not usable before. So an import commits each CREATE on its own
  // and keeps the names it made: Rollback drops them again, and a database
  // file the import created is dropped whole (Discard).
  void Begin() override {
    if (read_only_) Fail(Label() + " is open for reading only");
    StartWriting();
  }
  // The foreign keys come last, once the keys they refer to are there.
  void Commit() override {
    // The rows have to be committed first: the keys are added in other transactions, which have to
    // see the rows to check them.
    CommitTransaction();
    for (const std::string& key : foreign_keys_) RunDdl(key);
    // The lists are cleared only once every key is in place. If one of them fails, made_ is still
    // filled, and a Rollback that follows can drop the tables.
    foreign_keys_.clear();
    made_.clear();
  }
  void Rollback() noexcept override {
    // The open transaction goes first, since it may still be using the tables that are dropped
    // next.
    ISC_STATUS_ARRAY status;
    if (tr_ != 0) isc_rollback_transaction(status, &tr_);
    tr_ = 0;
    // Goes from the newest object to the oldest, so an index is dropped before the table it
    // belongs to.
    for (auto name = made_.rbegin(); name != made_.rend(); ++name) {
      try {
        RunDdl("DROP " + *name);
      } catch (const nvk::rtl::Exception&) {
        // What cannot be dropped stays; the next object is tried still.
      }
    }
    made_.clear();
    foreign_keys_.clear();
  }

  bool HasTable(std::u16string_view name) override { return FindTable(name).has_value(); }

  StoreResult StoreDataset(nvk::db::TDataSet& data, const TableSchema& schema,
                           std::u16string_view table, const StoreOptions& options,
                           const ProgressFn& progress) override {
    const std::vector<Column>& columns = schema.columns;
    if (columns.empty()) Fail("a table needs at least one column");
    const std::string quoted = QuoteIdentifier(table);
    // Runs through the whole dataset, and CreateTable does so again. The insert loop starts over
    // with First(), so the position they leave behind does not matter.
    const std::vector<bool> blob = BlobColumns(data, columns);
    std::optional<TableInfo> old = FindTable(table);
    if (old && !options.replace) Fail("table " + quoted + " exists already");
    // Ends the transaction that FindTable used and that may hold the rows of the table stored
    // before. The DDL below runs in transactions of its own and should not meet locks held by this
    // one. KeysReferring also needs tr_ to be 0, as it starts a transaction itself.
    CommitTransaction();
    if (old) {
      // The foreign keys of other tables that refer to it go first: the import
      // replaces those tables too, or they lose that key.
      for (const auto& [other, constraint] : KeysReferring(old->name)) {
        RunDdl("ALTER TABLE " + QuoteIdentifier(other) + " DROP CONSTRAINT " +
               QuoteIdentifier(constraint));
      }
      // Uses the name from the catalog, which may differ in case from the requested one; a quoted
      // name has to match exactly.
      RunDdl("DROP TABLE " + QuoteIdentifier(old->name));
    }
    RunDdl(CreateTable(quoted, schema, blob, data));
    // Noted only after the CREATE went through, so Rollback does not try to drop a table this
    // import did not make.
    made_.push_back("TABLE " + quoted);
    for (const ForeignKey& key : schema.foreign_keys) {
      // Kept as finished SQL until Commit, because the table a key refers to may be stored later
      // than this one.
      foreign_keys_.push_back("ALTER TABLE " + quoted + " ADD FOREIGN KEY (" + List(key.columns) +
                              ") REFERENCES " + QuoteIdentifier(key.table) + " (" +
                              List(key.table_columns) + ")");
    }
    // A snapshot transaction sees what was committed before it began, so it has to start after the
    // CREATE TABLE.
    StartWriting();

    std::string insert = "INSERT INTO " + quoted + " (", params;
    // Column names and question marks are built side by side, so parameter i belongs to column i.
    // For three columns params becomes "?, ?, ?".
    for (size_t i = 0; i < columns.size(); ++i) {
      insert += (i ? ", " : "") + QuoteIdentifier(columns[i].field->FieldName());
      params += i ? ", ?" : "?";
    }
    // Prepared once and executed for each row. A binding lasts until the next one, so the loop
    // below sets every parameter anew, with BindNull for a null field; otherwise the value of the
    // row before would be stored again.
    Statement st(*this, &tr_, insert + ") VALUES (" + params + ")");
    StoreResult result;
    for (data.First(); !data.Eof(); data.Next()) {
      bool any_value = false;
      // A row counts as valueless when each of its fields is null. An empty string that is not
      // null is a value, and such a row is stored.
      for (const Column& column : columns) any_value = any_value || !column.field->IsNull();
      if (!any_value && options.skip_valueless) {
        ++result.skipped;
        continue;
      }
      for (size_t i = 0; i < columns.size(); ++i) {
        const int index = static_cast<int>(i);
        const nvk::db::TField& field = *columns[i].field;
        if (field.IsNull()) {
          st.BindNull(index);
          continue;
        }
        switch (columns[i].type) {
          case ColumnType::Integer:
            st.BindInt64(index, field.AsLargeInt());
            break;
          case ColumnType::Real:
            st.BindDouble(index, field.AsFloat());
            break;
          case ColumnType::Text:
            if (blob[i]) {
              st.BindBlobText(index, nvk::rtl::ToUtf8(field.AsString()));
            } else {
              st.BindText(index, nvk::rtl::ToUtf8(field.AsString()));
            }
            break;
        }
      }
      st.Execute();
      ++result.stored;
      if (progress) progress(result.stored);
    }
    return result;
  }

  // The tables and names of the foreign keys that refer to table.
  std::vector<std::pair<nvk::rtl::String, nvk::rtl::String>> KeysReferring(
      const nvk::rtl::String& table) {
    // Has to be called with no transaction open, since it starts one and commits it. A key of the
    // table to itself is left out by the last condition of the query; it disappears with the
    // table.
    std::vector<std::pair<nvk::rtl::String, nvk::rtl::String>> out;
    StartWriting();
    {
      // The inner block destroys the statement before the commit that follows it.
      Statement st(*this, &tr_,
                   "SELECT TRIM(c.RDB$RELATION_NAME), TRIM(c.RDB$CONSTRAINT_NAME) FROM "
                   "RDB$RELATION_CONSTRAINTS c JOIN RDB$REF_CONSTRAINTS r ON r.RDB$CONSTRAINT_NAME "
                   "= c.RDB$CONSTRAINT_NAME JOIN RDB$RELATION_CONSTRAINTS p ON "
                   "p.RDB$CONSTRAINT_NAME = r.RDB$CONST_NAME_UQ WHERE p.RDB$RELATION_NAME = "
                   "CAST(? AS VARCHAR(255)) AND c.RDB$RELATION_NAME <> p.RDB$RELATION_NAME");
      st.BindText(0, nvk::rtl::ToUtf8(table));
      st.Execute();
      while (st.Fetch()) out.emplace_back(TextColumn(st, 0), TextColumn(st, 1));
    }
    CommitTransaction();
    return out;
  }

  // A foreign key refers to a PRIMARY KEY or UNIQUE constraint in Firebird,
  // so a unique index is made as a UNIQUE constraint (with its own index).
  void CreateIndex(std::u16string_view table, const std::vector<nvk::rtl::String>& columns,
                   bool unique) override {
    const std::string name = QuoteIdentifier(ShortName(IndexName(table, columns, unique)));
    // As in StoreDataset, the rows are committed before the DDL, so the index is built over data
    // its transaction can see. A new writing transaction then takes over for the next step.
    CommitTransaction();
    if (unique) {
      // Not noted in made_: a constraint goes away when its table is dropped, whereas a plain
      // index gets an entry of its own.
      RunDdl("ALTER TABLE " + QuoteIdentifier(table) + " ADD CONSTRAINT " + name + " UNIQUE (" +
             List(columns) + ")");
    } else {
      RunDdl("CREATE INDEX " + name + " ON " + QuoteIdentifier(table) + " (" + List(columns) + ")");
      made_.push_back("INDEX " + name);
    }
    StartWriting();
  }

  std::string List(const std::vector<nvk::rtl::String>& names) const {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + QuoteIdentifier(names[i]);
    return out;
  }

  void Discard() noexcept override {
    // Only a database this object created may be deleted; one that existed before is left alone.
    if (!created_ || db_ == 0) return;
    ISC_STATUS_ARRAY status;
    if (tr_ != 0) isc_rollback_transaction(status, &tr_);
    tr_ = 0;
    if (isc_drop_database(status, &db_) != 0) {
      // When Firebird cannot drop the database, the connection is given up and the file deleted
      // directly. That works for the embedded engine only, where connect_ is a path on this
      // machine. Errors are ignored, since this runs as cleanup and may not throw.
      isc_detach_database(status, &db_);
      if (embedded_) {
        std::error_code ignored;
        std::filesystem::remove(connect_, ignored);
      }
    }
    db_ = 0;
  }

 private:
  friend class Statement;

  // tr_ has to be 0 here, because Firebird takes a handle that is not 0 for a transaction already
  // in use. The size is passed along since a parameter block is binary and has no terminator.
  void StartTransaction(const char* tpb, unsigned short size) {
    ISC_STATUS_ARRAY status;
    if (isc_start_transaction(status, &tr_, 1, &db_, size, tpb)) Raise(status);
  }
  void StartWriting() {
    static const char kTpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_concurrency, isc_tpb_wait};
    StartTransaction(kTpb, sizeof kTpb);
  }
  void CommitTransaction() {
    // Having nothing to commit is no error, so callers can use this simply to make sure that no
    // transaction is open.
    if (tr_ == 0) return;
    ISC_STATUS_ARRAY status;
    if (isc_commit_transaction(status, &tr_)) Raise(status);
    tr_ = 0;
  }
  // One DDL statement in a transaction of its own.
  void RunDdl(const std::string& sql) {
    // A local handle, so tr_ is neither used nor changed. The 3 passed below is the SQL dialect,
    // in which names in double quotes are identifiers.
    isc_tr_handle tr = 0;
    ISC_STATUS_ARRAY status;
    if (isc_start_transaction(status, &tr, 1, &db_, 0, nullptr)) Raise(status);
    if (isc_dsql_execute_immediate(status, &db_, &tr, 0, sql.c_str(), 3, nullptr)) {
      // The text is taken before the rollback, because that call overwrites status and the real
      // cause would be lost.
      const std::string message = StatusText(status, password_);
      isc_rollback_transaction(status, &tr);
      Fail(message);
    }
    if (isc_commit_transaction(status, &tr)) {
      const std::string message = StatusText(status, password_);
      isc_rollback_transaction(status, &tr);
      Fail(message);
    }
  }

  // A name Firebird takes: a long one becomes "nvk_" and a hash of it.
  static nvk::rtl::String ShortName(const nvk::rtl::String& name) {
    // The limit is in bytes, so the UTF-8 form is measured; a name with accented letters reaches
    // it with fewer characters. The replacement has 4 + 16 = 20 characters, the same for the same
    // name within a run.
    if (nvk::rtl::ToUtf8(name).size() <= kMaxIdentifier) return name;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "nvk_%016zx", std::hash<nvk::rtl::String>()(name));
    return nvk::rtl::FromUtf8(buffer);
  }

  // Which text columns become text BLOBs: the long ones, then the widest
  // until a row fits Firebird's row size.
  static std::vector<bool> BlobColumns(nvk::db::TDataSet& data,
                                       const std::vector<Column>& columns) {
    // Starts at 1, so a column that is empty throughout still counts as one character wide.
    // CreateTable does the same, as VARCHAR(0) is not allowed.
    std::vector<size_t> longest(columns.size(), 1);
    for (data.First(); !data.Eof(); data.Next()) {
      for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].type == ColumnType::Text && !columns[i].field->IsNull())
          longest[i] = std::max(longest[i], columns[i].field->AsString().size());
      }
    }
    std::vector<bool> blob(columns.size(), false);
    size_t row = 0;
    for (size_t i = 0; i < columns.size(); ++i) {
      if (columns[i].type != ColumnType::Text) {
        // Numbers and BLOB references count as 8 bytes each.
        row += 8;
      } else if (longest[i] > kMaxVarchar) {
        blob[i] = true;
        row += 8;
      } else {
        row += longest[i] * 4 + 2;
      }
    }
    // Fifteen text columns of 1000 characters count 60030 bytes, which is too wide. Moving one to
    // a BLOB takes off 4002 and adds 8, leaving 56036, and the loop ends. Of equally wide columns
    // the first is taken.
    while (row > kMaxRowBytes) {
      size_t widest = columns.size();
      for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].type == ColumnType::Text && !blob[i] &&
            (widest == columns.size() || longest[i] > longest[widest]))
          widest = i;
      }
      // No text column is left to move, for instance in a table with a very large number of
      // numeric columns. The row stays too wide by this count, and the loop has to end all the
      // same.
      if (widest == columns.size()) break;
      blob[widest] = true;
      row -= longest[widest] * 4 + 2 - 8;
    }
    return blob;
  }

  std::string CreateTable(const std::string& quoted, const TableSchema& schema,
                          const std::vector<bool>& blob, nvk::db::TDataSet& data) const {
    std::vector<size_t> longest(schema.columns.size(), 1);
    for (data.First(); !data.Eof(); data.Next()) {
      for (size_t i = 0; i < schema.columns.size(); ++i) {
        const nvk::db::TField& f = *schema.columns[i].field;
        if (!f.IsNull()) longest[i] = std::max(longest[i], f.AsString().size());
      }
    }
    auto list = [this](const std::vector<nvk::rtl::String>& names) {
      std::string out;
      for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + QuoteIdentifier(names[i]);
      return out;
    };
    std::string create = "CREATE TABLE " + quoted + " (";
    for (size_t i = 0; i < schema.columns.size(); ++i) {
      const Column& c = schema.columns[i];
      // The later assignments win: the width is replaced for a BLOB, and for a number the type is
      // set whatever its text length was. blob[i] is true for text columns only, so the two cases
      // do not meet.
      std::string type = "VARCHAR(" + std::to_string(longest[i]) + ")";
      if (blob[i]) type = "BLOB SUB_TYPE TEXT";
      if (c.type == ColumnType::Integer) type = "BIGINT";
      if (c.type == ColumnType::Real) type = "DOUBLE PRECISION";
      // A key column must be NOT NULL in Firebird.
      bool key = false;
      for (const nvk::rtl::String& k : schema.primary_key)
        key = key || nvk::rtl::SameText(k, c.field->FieldName());
      create += (i ? ", " : "") + QuoteIdentifier(c.field->FieldName()) + " " + type +
                (key ? " NOT NULL" : "");
    }
    if (!schema.primary_key.empty()) create += ", PRIMARY KEY (" + list(schema.primary_key) + ")";
    return create + ")";
  }

  static FieldKind KindOf(const XSQLVAR& v) {
    // The lowest bit of sqltype says that the column may be null; it is masked off to compare the
    // type itself.
    switch (v.sqltype & ~1) {
      case SQL_SHORT:
      case SQL_LONG:
      case SQL_INT64:
        // Firebird sends NUMERIC and DECIMAL as integers with a negative scale. A NUMERIC(9,2)
        // arrives with scale -2 and becomes Decimal, whose values Cell passes on as text so that
        // no digit is lost to rounding.
        return v.sqlscale < 0 ? FieldKind::Decimal : FieldKind::Integer;
      case SQL_FLOAT:
      case SQL_DOUBLE:
      case SQL_D_FLOAT:
        return FieldKind::Float;
      case SQL_BOOLEAN:
        return FieldKind::Boolean;
      case SQL_TYPE_DATE:
        return FieldKind::Date;
      case SQL_TYPE_TIME:
        return FieldKind::Time;
      case SQL_TIMESTAMP:
        return FieldKind::DateTime;
      default:
        // Types that cannot be carried end up here too. They are refused in Cell, when a row
        // really holds a value of them.
        return FieldKind::Text;
    }
  }

  [[noreturn]] static void Binary(const ResultColumn& column, int64_t row, const char* what) {
    Fail("column \"" + nvk::rtl::ToUtf8(column.name) + "\" holds " + what + " in row " +
         std::to_string(row) +
         "; the document carries text only (convert it in the query, e.g. CAST(x AS "
         "VARCHAR(100) CHARACTER SET UTF8) or a hex form)");
  }

  nvk::rtl::Variant Cell(XSQLVAR& v, ResultColumn& column, int64_t row) {
    // Tested before the type, so a null passes even in a binary or otherwise refused column. The
    // null indicator has a meaning only when the lowest type bit is set.
    if ((v.sqltype & 1) && *v.sqlind < 0) return nvk::rtl::Variant::Null();
    const char* data = v.sqldata;
    std::string text;
    switch (v.sqltype & ~1) {
      case SQL_SHORT:
      case SQL_LONG:
      case SQL_INT64: {
        int64_t value = 0;
        if ((v.sqltype & ~1) == SQL_SHORT) value = *reinterpret_cast<const ISC_SHORT*>(data);
        if ((v.sqltype & ~1) == SQL_LONG) value = *reinterpret_cast<const ISC_LONG*>(data);
        if ((v.sqltype & ~1) == SQL_INT64) value = *reinterpret_cast<const ISC_INT64*>(data);
        if (v.sqlscale >= 0) {
          // With a positive scale the stored integer is a multiple of a power of ten: 12 at scale
          // 2 stands for 1200.
          for (int i = 0; i < v.sqlscale; ++i) value *= 10;
          return value;
        }
        text = ScaledText(value, v.sqlscale);
        break;
      }
      case SQL_FLOAT:
        return static_cast<double>(*reinterpret_cast<const float*>(data));
      case SQL_DOUBLE:
      case SQL_D_FLOAT:
        return *reinterpret_cast<const double*>(data);
      case SQL_BOOLEAN:
        return *reinterpret_cast<const FB_BOOLEAN*>(data) != 0;
      case SQL_TYPE_DATE:
        return nvk::rtl::FromUtf8(DateText(*reinterpret_cast<const ISC_DATE*>(data)));
      case SQL_TYPE_TIME:
        return nvk::rtl::FromUtf8(TimeText(*reinterpret_cast<const ISC_TIME*>(data)));
      case SQL_TIMESTAMP: {
        const auto* stamp = reinterpret_cast<const ISC_TIMESTAMP*>(data);
        return nvk::rtl::FromUtf8(DateText(stamp->timestamp_date) + "T" +
                                  TimeText(stamp->timestamp_time));
      }
      case SQL_VARYING:
        if (v.sqlsubtype == kOctets) Binary(column, row, "binary data (OCTETS)");
        // A VARYING value begins with its length in two bytes, and the text follows without a
        // terminator.
        text.assign(data + 2, static_cast<size_t>(*reinterpret_cast<const short*>(data)));
        break;
      case SQL_TEXT: {
        if (v.sqlsubtype == kOctets) Binary(column, row, "binary data (OCTETS)");
        // CHAR(n) comes padded with blanks.
        text.assign(data, static_cast<size_t>(v.sqllen));
        // For a value of blanks only, find_last_not_of gives npos; adding 1 wraps round to 0, so
        // the whole text is erased.
        text.erase(text.find_last_not_of(' ') + 1);
        break;
      }
      case SQL_BLOB:
        if (v.sqlsubtype != isc_blob_text) Binary(column, row, "a BLOB");
        text = ReadBlob(*reinterpret_cast<ISC_QUAD*>(v.sqldata));
        break;
      default:
        Fail("column \"" + nvk::rtl::ToUtf8(column.name) + "\" has a type (" +
             std::to_string(v.sqltype & ~1) +
             ") the document cannot carry; convert it in the query");
    }
    nvk::rtl::String value = TextOf(text, row, column.name);
    // Reached by text and by decimals with a fraction, the other types having returned above. The
    // longest value is measured here for the dataset's column.
    column.longest = std::max(column.longest, value.size());
    return value;
  }

  // Opens the BLOB within tr_ and reads it piece by piece until the end. The id is valid within
  // that transaction, so the value is read while the row is being fetched.
  std::string ReadBlob(ISC_QUAD id) {
    ISC_STATUS_ARRAY status;
    isc_blob_handle blob = 0;
    if (isc_open_blob2(status, &db_, &tr_, &blob, &id, 0, nullptr)) Raise(status);
    std::string out;
    char buffer[16384];
    for (;;) {
      unsigned short got = 0;
      const ISC_STATUS rc = isc_get_segment(status, &blob, &got, sizeof buffer, buffer);
      // isc_segment is no failure: the segment was longer than the buffer, and the next call
      // brings the rest. The part already received is appended as usual.
      if (rc != 0 && rc != isc_segment) {
        if (rc == isc_segstr_eof) break;
        // A second status array keeps the first error intact for Raise.
        ISC_STATUS_ARRAY ignored;
        isc_close_blob(ignored, &blob);
        Raise(status);
      }
      out.append(buffer, got);
    }
    isc_close_blob(status, &blob);
    return out;
  }

  // Reads a column of the catalog queries as text, with an empty string for null. It covers the
  // types these queries give: VARCHAR from TRIM, an integer from CASE as in FindTable, and
  // otherwise CHAR with its padding removed.
  static nvk::rtl::String TextColumn(Statement& st, int i) {
    XSQLVAR& v = st.Column(i);
    if ((v.sqltype & 1) && *v.sqlind < 0) return {};
    if ((v.sqltype & ~1) == SQL_VARYING) {
      return nvk::rtl::FromUtf8(std::string_view(
          v.sqldata + 2, static_cast<size_t>(*reinterpret_cast<short*>(v.sqldata))));
    }
    if ((v.sqltype & ~1) == SQL_LONG) {
      return nvk::rtl::FromUtf8(std::to_string(*reinterpret_cast<ISC_LONG*>(v.sqldata)));
    }
    std::string text(v.sqldata, static_cast<size_t>(v.sqllen));
    text.erase(text.find_last_not_of(' ') + 1);
    return nvk::rtl::FromUtf8(text);
  }

  // 0 stands for no connection here and for no transaction in tr_. Cleanup and the start of each
  // Statement go by these zeros.
  isc_db_handle db_ = 0;
  isc_tr_handle tr_ = 0;
  // Kept after connecting so that StatusText can remove it from later messages.
  std::string password_;
  bool read_only_ = false;
  bool created_ = false;
  bool embedded_ = false;
  // For the embedded engine this is the plain file path, which Discard relies on.
  std::string connect_;
  std::vector<std::string> made_;          // "TABLE name" or "INDEX name", in order made
  std::vector<std::string> foreign_keys_;  // ALTER TABLE ... ADD FOREIGN KEY, for Commit
};

Statement::Statement(FirebirdDatabase& db, isc_tr_handle* tr, const std::string& sql)
    : db_(db), tr_(tr), in_(MakeSqlda(1)), out_(MakeSqlda(1)) {
  ISC_STATUS_ARRAY status;
  if (*tr_ == 0) Fail("no transaction is open");
  if (isc_dsql_allocate_statement(status, db.Handle(), &stmt_)) db.Raise(status);
  // An exception from a constructor does not run the destructor, so the statement handle has to be
  // freed in the catch below.
  try {
    if (isc_dsql_prepare(status, tr_, &stmt_, 0, sql.c_str(), 3, out_.get())) db.Raise(status);
    // The first attempt has room for one column. sqld tells how many there are and sqln how many
    // fit, so a query of 5 columns gets a larger descriptor and is described again. The parameters
    // are handled the same way.
    if (out_->sqld > out_->sqln) {
      out_ = MakeSqlda(out_->sqld);
      if (isc_dsql_describe(status, &stmt_, 1, out_.get())) db.Raise(status);
    }
    if (isc_dsql_describe_bind(status, &stmt_, 1, in_.get())) db.Raise(status);
    if (in_->sqld > in_->sqln) {
      in_ = MakeSqlda(in_->sqld);
      if (isc_dsql_describe_bind(status, &stmt_, 1, in_.get())) db.Raise(status);
    }
    // Exactly one statement, and a query or a change: never a transaction
    // statement of its own.
    static const char kItems[] = {isc_info_sql_stmt_type};
    char info[16];
    if (isc_dsql_sql_info(status, &stmt_, sizeof kItems, kItems, sizeof info, info))
      db.Raise(status);
    // The reply is one byte for the item, two for the length and then the value, lowest byte
    // first. With a length of 4 the type is in bytes 3 to 6.
    const int length = isc_vax_integer(info + 1, 2);
    const int type = isc_vax_integer(info + 3, static_cast<short>(length));
    select_ = type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd;
    if (type == isc_info_sql_stmt_start_trans || type == isc_info_sql_stmt_commit ||
        type == isc_info_sql_stmt_rollback) {
      Fail("the SQL statement ends or starts a transaction, which the tool does itself");
    }
  } catch (...) {
    isc_dsql_free_statement(status, &stmt_, DSQL_drop);
    throw;
  }
  params_.resize(static_cast<size_t>(in_->sqld));
  buffers_.resize(static_cast<size_t>(out_->sqld));
  nulls_.resize(static_cast<size_t>(out_->sqld));
  for (int i = 0; i < out_->sqld; ++i) {
    XSQLVAR& v = out_->sqlvar[i];
    size_t size = static_cast<size_t>(v.sqllen);
    // sqllen counts the text alone; the two length bytes in front of a VARYING need room as well.
    if ((v.sqltype & ~1) == SQL_VARYING) size += 2;
    // At least 8 bytes, so the fixed-size numbers, timestamps and BLOB ids fit and no buffer is
    // empty.
    buffers_[i].assign(std::max<size_t>(size, 8), 0);
    v.sqldata = buffers_[i].data();
    v.sqlind = &nulls_[i];
  }
  // Each parameter starts as null, so the descriptor is valid even before the first binding.
  for (int i = 0; i < in_->sqld; ++i) BindNull(i);
}

Statement::~Statement() {
  ISC_STATUS_ARRAY status;
  isc_dsql_free_statement(status, &stmt_, DSQL_drop);
}

void Statement::BindNull(int i) {
  XSQLVAR& v = in_->sqlvar[i];
  Param& p = params_[i];
  p.null = -1;
  v.sqltype = static_cast<short>((v.sqltype & ~1) | 1);
  v.sqlind = &p.null;
  // A parameter that was never bound has no storage yet, so it is declared as an empty VARYING.
  // After an earlier binding the type and pointer stay as they are, and the indicator of -1 alone
  // makes it null.
  if (v.sqldata == nullptr) {
    v.sqltype = SQL_VARYING | 1;
    v.sqlsubtype = kUtf8;
    p.text.assign(2, '\0');
    v.sqllen = 0;
    v.sqldata = p.text.data();
  }
}

void Statement::BindText(int i, std::string value) {
  XSQLVAR& v = in_->sqlvar[i];
  Param& p = params_[i];
  // The length has to fit the signed 16-bit sqllen, and two more bytes are taken by the length in
  // front: 32765 + 2 = 32767.
  if (value.size() > 32765) Fail("a text value longer than 32765 bytes for a VARCHAR");
  p.null = 0;
  const auto size = static_cast<unsigned short>(value.size());
  p.text.assign(2, '\0');
  std::memcpy(p.text.data(), &size, 2);
  p.text += value;
  // The type is set to what is sent, not to what the column has; Firebird converts it. The lowest
  // bit makes it look at the null indicator, which is needed as the same parameter may be null in
  // the next row.
  v.sqltype = SQL_VARYING | 1;
  v.sqlsubtype = kUtf8;
  v.sqlscale = 0;
  v.sqllen = static_cast<short>(size);
  // Set at every binding, because growing the string may have moved its bytes.
  v.sqldata = p.text.data();
  v.sqlind = &p.null;
}

void Statement::BindInt64(int i, int64_t value) {
  XSQLVAR& v = in_->sqlvar[i];
  Param& p = params_[i];
  p.null = 0;
  p.integer = value;
  v.sqltype = SQL_INT64 | 1;
  v.sqlscale = 0;
  v.sqllen = sizeof(int64_t);
  v.sqldata = reinterpret_cast<char*>(&p.integer);
  v.sqlind = &p.null;
}

void Statement::BindDouble(int i, double value) {
  XSQLVAR& v = in_->sqlvar[i];
  Param& p = params_[i];
  p.null = 0;
  p.real = value;
  v.sqltype = SQL_DOUBLE | 1;
  v.sqlscale = 0;
  v.sqllen = sizeof(double);
  v.sqldata = reinterpret_cast<char*>(&p.real);
  v.sqlind = &p.null;
}

void Statement::BindBlobText(int i, const std::string& value) {
  XSQLVAR& v = in_->sqlvar[i];
  Param& p = params_[i];
  ISC_STATUS_ARRAY status;
  isc_blob_handle blob = 0;
  p.blob = {};
  if (isc_create_blob2(status, db_.Handle(), tr_, &blob, &p.blob, 0, nullptr)) db_.Raise(status);
  // Written in pieces, since the length of a segment has 16 bits: 70000 bytes go as 32768, 32768
  // and 4464. Empty text writes no piece and gives an empty BLOB, not a null.
  for (size_t done = 0; done < value.size();) {
    const auto part = static_cast<unsigned short>(std::min<size_t>(value.size() - done, 32768));
    if (isc_put_segment(status, &blob, part, value.data() + done)) {
      ISC_STATUS_ARRAY ignored;
      isc_cancel_blob(ignored, &blob);
      db_.Raise(status);
    }
    done += part;
  }
  // The BLOB has to be closed before the row that carries its id is inserted. The parameter is
  // pointed at it only after that has succeeded.
  if (isc_close_blob(status, &blob)) db_.Raise(status);
  p.null = 0;
  v.sqltype = SQL_BLOB | 1;
  v.sqlsubtype = isc_blob_text;
  v.sqlscale = 0;
  v.sqllen = sizeof(ISC_QUAD);
  v.sqldata = reinterpret_cast<char*>(&p.blob);
  v.sqlind = &p.null;
}

void Statement::Execute() {
  ISC_STATUS_ARRAY status;
  // A cursor left open would make the next execution fail. The result is not looked at, as on the
  // first run there is no cursor to close.
  if (select_) isc_dsql_free_statement(status, &stmt_, DSQL_close);
  if (isc_dsql_execute(status, tr_, &stmt_, 1, in_->sqld > 0 ? in_.get() : nullptr))
    db_.Raise(status);
}

bool Statement::Fetch() {
  ISC_STATUS_ARRAY status;
  const ISC_STATUS rc = isc_dsql_fetch(status, &stmt_, 1, out_.get());
  // 100 is Firebird's code for the end of the rows and not an error.
  if (rc == 100) return false;
  if (rc != 0) db_.Raise(status);
  return true;
}

// Text of a URL with each %XX as its byte.
std::string PercentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Both characters after the % have to be hex digits, or the % is kept as it stands: "a%20b"
    // becomes "a b", while "100%" stays the same.
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// USER[:PASSWORD]@ at the front of rest, taken off it; %XX decoded.
void TakeCredentials(std::string& rest, std::string& user, std::string& password) {
  const size_t slash = rest.find('/');
  // Takes the last @ before the first slash, so an @ in the path is not mistaken for the end of
  // the credentials, and one inside the password is kept. A slash in the password has to be
  // written as %2F.
  const size_t at = rest.rfind('@', slash);
  if (at == std::string::npos) return;
  const std::string credentials = rest.substr(0, at);
  rest.erase(0, at + 1);
  const size_t colon = credentials.find(':');
  // Decoded only after the split, so a %3A in the user name does not act as the separator. From
  // "user:p%40ss@host/db" come "user" and "p@ss", with "host/db" left in rest. Without a colon,
  // password keeps the value the caller gave it.
  user = PercentDecoded(credentials.substr(0, colon));
  if (colon != std::string::npos) password = PercentDecoded(credentials.substr(colon + 1));
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

std::unique_ptr<Database> OpenFirebirdFile(const std::string& path, OpenMode mode) {
  if (path.empty()) Fail("firebird: the database file is missing (firebird:PATH)");
  std::error_code error;
  // A new file is made only for writing, and only when the lookup says clearly that none exists.
  // If the lookup itself fails, the path is opened as an existing database, and Firebird reports
  // what is wrong.
  const bool create =
      mode == OpenMode::ReadWrite && !std::filesystem::exists(path, error) && !error;
  // The embedded engine checks no password, but wants a user name.
  std::string user = Environment("ISC_USER");
  if (user.empty()) user = "SYSDBA";
  return std::make_unique<FirebirdDatabase>("firebird:" + path, path, user, "", true, mode, create);
}

std::unique_ptr<Database> OpenFirebirdServer(const std::string& url, OpenMode mode) {
  // The form of the URL with its password redacted; the messages use this one.
  const std::string label = RedactPassword(url);
  std::string rest = url.substr(std::string("firebird://").size());
  // The environment gives the defaults, which the credentials in the URL then replace.
  std::string user = Environment("ISC_USER"), password = Environment("ISC_PASSWORD");
  TakeCredentials(rest, user, password);
  const size_t slash = rest.find('/');
  // Refuses a URL without a slash, without a host in front of it or without a path behind it.
  if (slash == std::string::npos || slash == 0 || slash + 1 == rest.size())
    Fail(label + ": give firebird://[USER[:PASSWORD]@]HOST[:PORT]/PATH");
  std::string host = rest.substr(0, slash);
  const std::string path = PercentDecoded(rest.substr(slash + 1));
  // HOST:PORT is written HOST/PORT in a Firebird connection string.
  const size_t colon = host.rfind(':');
  // For example "host:3051/employee" is split at the slash and becomes "host/3051:employee". The
  // first slash only separates, so an absolute path needs a second one.
  if (colon != std::string::npos) host[colon] = '/';
  return std::make_unique<FirebirdDatabase>(label, host + ":" + path, user, password, false, mode,
                                            false);
}

}  // namespace nvk::database

// The Firebird client and its engine keep character set converters (iconv,
// ICU) for the life of the process and never free them, even after
// fb_shutdown; the leak checker of a sanitized build is told so. Unused in
// other builds.
extern "C" const char*
__lsan_default_suppressions() {  // NOLINT(readability-identifier-naming,bugprone-reserved-identifier)
  // The sanitizer looks this function up by its plain name, hence extern "C" and the place outside
  // the namespace. The two literals join into one string with one rule per line.
  return "leak:libfbclient.so\nleak:libEngine12.so\nleak:libicuuc.so\nleak:__gconv_lookup_cache\n"
         "leak:_dl_map_object_deps\nleak:_dl_new_object\nleak:_dl_allocate_tls\n";
}

// Quiet about those, so that standard error stays the tool's own.
//
// The checker does not scan the threads' dynamic TLS blocks (use_tls=0):
// its record of them goes stale once the engine's plugins, which hold
// thread-local data, are loaded and unloaded, and reading that record
// crashes the checker itself ("Tracer caught signal 11"), depending only on
// where things happen to lie in memory. Without that scan what the dynamic
// loader keeps for the libraries it loaded (reached from there alone) is
// no leak of ours either.
extern "C" const char*
__lsan_default_options() {  // NOLINT(readability-identifier-naming,bugprone-reserved-identifier)
  // Found by name in the same way; the options are separated by colons.
  return "print_suppressions=0:use_tls=0";
}
