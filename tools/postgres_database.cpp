/*
 * Reads query results from a PostgreSQL server into client datasets and writes datasets back as
 * tables, over one libpq connection that the database object owns. For reading, Query fetches the
 * whole result as text, KindOf picks a field kind for each column type, and Cell converts the
 * values before the dataset is filled. For writing, the calls go Begin, StoreDataset for each
 * table, CreateIndex, then Commit, which adds the foreign keys that StoreDataset has queued.
 * Messages from the server pass through Clean, which masks the password.
 */
#include <libpq-fe.h>
#include <nvk/db/client_dataset.h>
#include <nvk/db/dataset.h>
#include <nvk/db/fields.h>
#include <nvk/tools/postgres_database.h>

#include <charconv>

namespace nvk::database {

namespace {

// The type OIDs of PostgreSQL's built-in types that the reader tells apart.
constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700,
              kFloat8 = 701, kDate = 1082, kTime = 1083, kTimestamp = 1114, kNumeric = 1700;

// Types without a case of their own become Text, so a timestamp with time zone keeps its offset as
// written by the server. Bytea lands there too, and Cell has to turn it away by its OID. Numeric
// is Decimal and not Float, so its digits never pass through a double.
FieldKind KindOf(Oid type) {
  switch (type) {
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid:
      return FieldKind::Integer;
    case kFloat4:
    case kFloat8:
      return FieldKind::Float;
    case kNumeric:
      return FieldKind::Decimal;
    case kBool:
      return FieldKind::Boolean;
    case kDate:
      return FieldKind::Date;
    case kTime:
      return FieldKind::Time;
    case kTimestamp:
      return FieldKind::DateTime;
    default:
      return FieldKind::Text;
  }
}

// "HH:MM:SS.ffffff" or "... HH:MM:SS.ffffff" in the framework's form: "T"
// between date and time, and the fraction cut to milliseconds.
std::string FrameworkTime(std::string_view text) {
  std::string out(text);
  const size_t space = out.find(' ');
  if (space != std::string::npos) out[space] = 'T';
  const size_t dot = out.find('.');
  if (dot != std::string::npos) {
    // At most three digits are taken and a short fraction is filled up with zeros: .5 becomes
    // .500, and .123987 becomes .123, cut and not rounded. A fraction that comes out as 000 is
    // dropped with its point, so 12:30:05.0004 gives 12:30:05.
    std::string fraction = out.substr(dot + 1, 3);
    fraction.resize(3, '0');
    out = out.substr(0, dot) + (fraction == "000" ? "" : "." + fraction);
  }
  return out;
}

struct ResultDeleter {
  void operator()(PGresult* r) const noexcept { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// While a Pipeline lives, the connection takes no synchronous calls such as PQexec, so Run and
// Query must stay out of that stretch.
class PostgresDatabase final : public Database {
 public:
  PostgresDatabase(const std::string& uri, OpenMode mode)
      : Database(RedactPassword(uri)), read_only_(mode == OpenMode::ReadOnly) {
    // The URI goes in as dbname, and the last argument, 1, has libpq expand it. Entries after it
    // win over the URI, so the encoding is UTF8 whatever the URI asks for, while the fallback name
    // counts only if no application name is given elsewhere.
    const char* keywords[] = {"dbname", "client_encoding", "fallback_application_name", nullptr};
    const char* values[] = {uri.c_str(), "UTF8", "nvk", nullptr};
    conn_ = PQconnectdbParams(keywords, values, 1);
    if (conn_ == nullptr) Fail("cannot connect to " + Label() + ": out of memory");
    // The password is read back from the connection because libpq may have taken it from an
    // environment variable and not from the URI. This comes before the status check, so that Clean
    // can mask it in the message of a failed connection.
    if (PQconninfoOption* options = PQconninfo(conn_)) {
      for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
        if (std::string_view(o->keyword) == "password" && o->val != nullptr) password_ = o->val;
      }
      PQconninfoFree(options);
    }
    if (PQstatus(conn_) != CONNECTION_OK) {
      const std::string message = "cannot connect to " + Label() + ": " + ServerMessage();
      PQfinish(conn_);
      conn_ = nullptr;
      Fail(message);
    }
    // Without this, libpq prints the server's notices to stderr, for instance those about objects
    // that a DROP with CASCADE takes along.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
    try {
      // Dates and floats in the forms the reader parses: ISO dates, and the
      // shortest float text that reads back as the same value.
      Run("SET DateStyle = ISO, YMD");
      Run("SET extra_float_digits = 1");
    } catch (...) {
      // The destructor does not run for an object whose constructor throws, so the connection is
      // closed here.
      PQfinish(conn_);
      throw;
    }
  }
  ~PostgresDatabase() override { PQfinish(conn_); }

  // Repeatable read shows every query of the transaction the same state, so tables loaded one
  // after another fit together. open_ stays false, so Rollback leaves this transaction alone.
  void BeginSnapshot() override { Run("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"); }

  void LoadQuery(std::string_view sql, nvk::db::TClientDataSet& target,
                 const ProgressFn& progress) override {
    // The whole result is in memory before the first cell is converted. r must outlive the loops,
    // because text is only a view into it.
    const Result r = Query(std::string(sql), {});
    const int columns = PQnfields(r.get());
    const int rows = PQntuples(r.get());
    std::vector<ResultColumn> result(columns);
    for (int c = 0; c < columns; ++c) {
      result[c].name = nvk::rtl::FromUtf8(PQfname(r.get(), c));
      result[c].kind = KindOf(PQftype(r.get(), c));
    }
    CheckColumnNames(result);
    std::vector<nvk::rtl::Variant> cells;
    // Cells lie row after row: row r, column c is at r * columns + c. The cast makes the product a
    // size_t, so it cannot overflow int.
    cells.reserve(static_cast<size_t>(rows) * columns);
    for (int row = 0; row < rows; ++row) {
      for (int c = 0; c < columns; ++c) {
        // PQgetvalue gives an empty string for a null as well, so only this test tells the two
        // apart.
        if (PQgetisnull(r.get(), row, c)) {
          cells.push_back(nvk::rtl::Variant::Null());
          continue;
        }
        const std::string_view text(PQgetvalue(r.get(), row, c),
                                    static_cast<size_t>(PQgetlength(r.get(), row, c)));
        cells.push_back(Cell(result[c], PQftype(r.get(), c), text, row + 1));
      }
      if (progress) progress(row + 1);
    }
    FillDataset(result, cells, target);
  }

  std::optional<TableInfo> FindTable(std::u16string_view name) override {
    // An exact match sorts first, as true comes before false in descending order: with tables
    // Orders and orders, a search for orders gives orders. Otherwise the match may differ in case,
    // so go on with info.name and not with the name asked for.
    const Result r = Query(
        "SELECT c.relname, c.relkind FROM pg_class c JOIN pg_namespace n ON n.oid = "
        "c.relnamespace WHERE n.nspname = current_schema() AND lower(c.relname) = lower($1) "
        "AND c.relkind IN ('r', 'p', 'v', 'm', 'f') ORDER BY c.relname = $1 DESC LIMIT 1",
        {nvk::rtl::ToUtf8(name)});
    if (PQntuples(r.get()) == 0) return std::nullopt;
    const std::string_view kind = PQgetvalue(r.get(), 0, 1);
    TableInfo info;
    info.name = nvk::rtl::FromUtf8(PQgetvalue(r.get(), 0, 0));
    info.view = kind == "v" || kind == "m";
    // ctid is a row's physical place within one table. In a partitioned table the values repeat
    // from partition to partition, and a plain view has none, so only an ordinary table gets this
    // order.
    if (kind == "r") info.row_order = "ctid";
    return info;
  }

  std::vector<nvk::rtl::String> PrimaryKey(std::u16string_view table) override {
    // The name is compared exactly, unlike in FindTable. The ordinality keeps the order of the
    // key, so PRIMARY KEY (b, a) gives b, a whatever the order in the table. A table without a
    // primary key gives an empty list.
    const Result r = Query(
        "SELECT a.attname FROM pg_index i CROSS JOIN LATERAL unnest(i.indkey) WITH ORDINALITY "
        "AS k(attnum, ord) JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = "
        "k.attnum WHERE i.indisprimary AND i.indrelid = (SELECT c.oid FROM pg_class c JOIN "
        "pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = current_schema() AND "
        "c.relname = $1) ORDER BY k.ord",
        {nvk::rtl::ToUtf8(table)});
    std::vector<nvk::rtl::String> out;
    for (int i = 0; i < PQntuples(r.get()); ++i)
      out.push_back(nvk::rtl::FromUtf8(PQgetvalue(r.get(), i, 0)));
    return out;
  }

  std::vector<ForeignKey> ForeignKeys(std::u16string_view table) override {
    // The two arrays are unnested side by side, so each row pairs a column with the one it refers
    // to: FOREIGN KEY (a, b) REFERENCES t (x, y) gives the rows a, x and b, y.
    const Result r = Query(
        "SELECT c.conname, p.relname, a.attname, pa.attname FROM pg_constraint c "
        "CROSS JOIN LATERAL unnest(c.conkey, c.confkey) WITH ORDINALITY AS k(col, pcol, ord) "
        "JOIN pg_class p ON p.oid = c.confrelid "
        "JOIN pg_attribute a ON a.attrelid = c.conrelid AND a.attnum = k.col "
        "JOIN pg_attribute pa ON pa.attrelid = c.confrelid AND pa.attnum = k.pcol "
        "WHERE c.contype = 'f' AND c.conrelid = (SELECT t.oid FROM pg_class t JOIN "
        "pg_namespace n ON n.oid = t.relnamespace WHERE n.nspname = current_schema() AND "
        "t.relname = $1) ORDER BY c.conname, k.ord",
        {nvk::rtl::ToUtf8(table)});
    std::vector<ForeignKey> out;
    std::string constraint;
    for (int i = 0; i < PQntuples(r.get()); ++i) {
      // Sorting by constraint name keeps the rows of one key together, so a changed name starts
      // the next key.
      if (out.empty() || constraint != PQgetvalue(r.get(), i, 0)) {
        constraint = PQgetvalue(r.get(), i, 0);
        out.push_back({{}, nvk::rtl::FromUtf8(PQgetvalue(r.get(), i, 1)), {}});
      }
      out.back().columns.push_back(nvk::rtl::FromUtf8(PQgetvalue(r.get(), i, 2)));
      out.back().table_columns.push_back(nvk::rtl::FromUtf8(PQgetvalue(r.get(), i, 3)));
    }
    return out;
  }

  std::string QuoteIdentifier(std::u16string_view name) const override {
    return QuoteStandardIdentifier(name);
  }

  void Begin() override {
    if (read_only_) Fail(Label() + " is open for reading only");
    Run("BEGIN");
    open_ = true;
  }
  // The foreign keys come last, once the unique indexes they refer to are
  // there, still inside the one transaction.
  void Commit() override {
    // If a key or the COMMIT fails, open_ is still true, so a Rollback afterwards ends the
    // transaction.
    for (const std::string& key : foreign_keys_) Run(key);
    foreign_keys_.clear();
    Run("COMMIT");
    open_ = false;
  }
  void Rollback() noexcept override {
    // Keys queued for abandoned tables must not reach the next Commit.
    foreign_keys_.clear();
    if (!open_) return;
    open_ = false;
    PQclear(PQexec(conn_, "ROLLBACK"));
  }

  bool HasTable(std::u16string_view name) override { return FindTable(name).has_value(); }

  // Call this between Begin and Commit. The drop, the new table and its rows are then undone
  // together after a failure, and the queued foreign keys get added.
  StoreResult StoreDataset(nvk::db::TDataSet& data, const TableSchema& schema,
                           std::u16string_view table, const StoreOptions& options,
                           const ProgressFn& progress) override {
    const std::vector<Column>& columns = schema.columns;
    if (columns.empty()) Fail("a table needs at least one column");
    const std::string quoted = QuoteIdentifier(table);
    // The old table is dropped under its own spelling, which may differ in case from the new one:
    // storing orders with replace removes Orders.
    if (std::optional<TableInfo> old = FindTable(table)) {
      if (!options.replace) Fail("table " + quoted + " exists already");
      // CASCADE takes the foreign keys of other tables that refer to it
      // along: the import replaces those tables too, or they lose that key.
      Run("DROP TABLE " + QuoteIdentifier(old->name) + " CASCADE");
    }
    Run(CreateTable(quoted, schema));
    for (const ForeignKey& key : schema.foreign_keys) {
      // Queued and not run, because the table a key refers to may be stored after this one.
      foreign_keys_.push_back("ALTER TABLE " + quoted + " ADD FOREIGN KEY (" +
                              QuotedList(key.columns) + ") REFERENCES " +
                              QuoteIdentifier(key.table) + " (" + QuotedList(key.table_columns) +
                              ")");
    }
    std::string insert = "INSERT INTO " + quoted + " (", params;
    for (size_t i = 0; i < columns.size(); ++i) {
      insert += (i ? ", " : "") + QuoteIdentifier(columns[i].field->FieldName());
      params += (i ? ", $" : "$") + std::to_string(i + 1);
    }
    // Prepared before the pipeline starts, as PQprepare is a synchronous call. No parameter types
    // are given, so the server takes them from the target columns and the values can all go out as
    // text.
    Check(Result(PQprepare(conn_, "", (insert + ") VALUES (" + params + ")").c_str(),
                           static_cast<int>(columns.size()), nullptr)),
          PGRES_COMMAND_OK);

    // The rows go out without waiting for each answer, and the answers are
    // read every kPipelineRows rows: one round trip per batch, not per row.
    Pipeline pipeline(*this);
    StoreResult result;
    std::vector<std::string> values(columns.size());
    std::vector<const char*> pointers(columns.size());
    int64_t record = 0;
    for (data.First(); !data.Eof(); data.Next()) {
      ++record;
      bool any_value = false;
      for (const Column& column : columns) any_value = any_value || !column.field->IsNull();
      if (!any_value && options.skip_valueless) {
        ++result.skipped;
        continue;
      }
      for (size_t i = 0; i < columns.size(); ++i) {
        const nvk::db::TField& field = *columns[i].field;
        // A null pointer is how libpq is told of SQL NULL. Setting it first keeps the previous
        // record's value from being sent again.
        pointers[i] = nullptr;
        if (field.IsNull()) continue;
        switch (columns[i].type) {
          case ColumnType::Integer:
            values[i] = std::to_string(field.AsLargeInt());
            break;
          case ColumnType::Real:
            values[i] = ShortestText(field.AsFloat());
            break;
          case ColumnType::Text:
            values[i] = nvk::rtl::ToUtf8(field.AsString());
            // Parameters go out as C strings without a length, so whatever follows a U+0000 would
            // be lost silently.
            if (values[i].find('\0') != std::string::npos) {
              Fail("record " + std::to_string(record) + ", field " +
                   nvk::rtl::ToUtf8(field.FieldName()) +
                   ": the value holds U+0000, which PostgreSQL text cannot hold");
            }
            break;
        }
        // Taken after the assignment, which may have moved the string's buffer. libpq copies the
        // values while sending, so the strings can be reused for the next record.
        pointers[i] = values[i].c_str();
      }
      pipeline.Send(pointers);
      ++result.stored;
      // With 2500 rows this drains after 1000 and after 2000, and the call behind the loop fetches
      // the last 500 answers. A refused row therefore raises here, later than the record that
      // caused it.
      if (result.stored % kPipelineRows == 0) pipeline.Drain();
      if (progress) progress(result.stored);
    }
    // Needed before returning: the destructor would read the remaining answers too, but it
    // swallows their failure.
    pipeline.Drain();
    return result;
  }

  void CreateIndex(std::u16string_view table, const std::vector<nvk::rtl::String>& columns,
                   bool unique) override {
    Run(std::string(unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") +
        QuoteIdentifier(IndexName(table, columns, unique)) + " ON " + QuoteIdentifier(table) +
        " (" + QuotedList(columns) + ")");
  }

 private:
  static constexpr int64_t kPipelineRows = 1000;

  // libpq's pipeline mode while it lives: Send queues a run of the unnamed
  // statement without waiting for its answer, Drain reads every answer so
  // far and raises the first failure.
  class Pipeline {
   public:
    explicit Pipeline(PostgresDatabase& db) : db_(db) {
      if (!PQenterPipelineMode(db_.conn_)) Fail(db_.ServerMessage());
    }
    ~Pipeline() {
      // Rows still unanswered here mean that an exception is on its way. Their answers are read
      // first, because libpq does not leave pipeline mode with results pending.
      if (sent_ > 0) {
        try {
          Drain();
        } catch (const nvk::rtl::Exception&) {
          // The failure that ended the rows is the one to tell.
        }
      }
      PQexitPipelineMode(db_.conn_);
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    void Send(const std::vector<const char*>& values) {
      ++sent_;
      if (!PQsendQueryPrepared(db_.conn_, "", static_cast<int>(values.size()), values.data(),
                               nullptr, nullptr, 0)) {
        Fail(db_.ServerMessage());
      }
    }

    void Drain() {
      // Zeroed before anything can fail, so that the destructor does not drain a second time after
      // an exception from here.
      sent_ = 0;
      if (!PQpipelineSync(db_.conn_)) Fail(db_.ServerMessage());
      std::string failure;
      // A null result only ends the answers of one statement; the answer to the sync ends the
      // loop. After an error the server skips the statements up to the sync, and these answer
      // PGRES_PIPELINE_ABORTED, which is passed over so that the real cause is kept.
      for (;;) {
        const Result r(PQgetResult(db_.conn_));
        if (!r) {
          // Between the answers of two statements; or the connection is gone.
          if (PQstatus(db_.conn_) == CONNECTION_BAD) Fail(db_.ServerMessage());
          continue;
        }
        const ExecStatusType status = PQresultStatus(r.get());
        if (status == PGRES_PIPELINE_SYNC) break;
        if (status == PGRES_FATAL_ERROR && failure.empty())
          failure = db_.Clean(PQresultErrorMessage(r.get()));
      }
      if (!failure.empty()) Fail(failure);
    }

   private:
    PostgresDatabase& db_;
    int64_t sent_ = 0;
  };

  // The server's last message, without a trailing line break and without
  // the password.
  std::string ServerMessage() const { return Clean(PQerrorMessage(conn_)); }
  std::string Clean(std::string message) const {
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
      message.pop_back();
    if (!password_.empty()) {
      // The search goes on behind the three stars. Starting at p again would never end for a
      // password of a single star, which is found in its own replacement.
      for (size_t p = message.find(password_); p != std::string::npos;
           p = message.find(password_, p + 3))
        message.replace(p, password_.size(), "***");
    }
    for (char& c : message) {
      if (c == '\n') c = ' ';
    }
    return message;
  }

  Result Check(Result r, ExecStatusType want) const {
    if (!r || PQresultStatus(r.get()) != want) Fail(ServerMessage());
    return r;
  }

  // Only for statements that return no rows: one that does gives PGRES_TUPLES_OK and fails the
  // check.
  void Run(const std::string& sql) { Check(Result(PQexec(conn_, sql.c_str())), PGRES_COMMAND_OK); }

  Result Query(const std::string& sql, const std::vector<std::string>& params) {
    std::vector<const char*> values;
    for (const std::string& p : params) values.push_back(p.c_str());
    Result r(PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                          values.data(), nullptr, nullptr, 0));
    if (r && PQresultStatus(r.get()) == PGRES_COMMAND_OK)
      Fail("the SQL statement gives no result columns");
    return Check(std::move(r), PGRES_TUPLES_OK);
  }

  // Text, dates and decimals raise column.longest, so the dataset must not be filled before every
  // row has been through here. Numbers, booleans and times return early and leave it as it is.
  nvk::rtl::Variant Cell(ResultColumn& column, Oid type, std::string_view text, int64_t row) {
    switch (column.kind) {
      case FieldKind::Integer: {
        int64_t value = 0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        return value;
      }
      case FieldKind::Float: {
        double value = 0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        return value;
      }
      case FieldKind::Boolean:
        return text == "t";
      case FieldKind::Time:
      case FieldKind::DateTime:
        return nvk::rtl::FromUtf8(FrameworkTime(text));
      case FieldKind::Date:
      case FieldKind::Decimal:
      case FieldKind::Text:
        break;
    }
    if (type == kBytea) {
      Fail("column \"" + nvk::rtl::ToUtf8(column.name) + "\" holds binary data (bytea) in row " +
           std::to_string(row) +
           "; the document carries text only (convert it in the query, e.g. encode(x, 'hex'))");
    }
    nvk::rtl::String value = TextOf(text, row, column.name);
    column.longest = std::max(column.longest, value.size());
    return value;
  }

  std::string QuotedList(const std::vector<nvk::rtl::String>& names) const {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + QuoteIdentifier(names[i]);
    return out;
  }

  // BIGINT and DOUBLE PRECISION hold the int64 and double values that StoreDataset writes. Foreign
  // keys are left out, as they wait for Commit.
  std::string CreateTable(const std::string& quoted, const TableSchema& schema) const {
    std::string create = "CREATE TABLE " + quoted + " (";
    for (size_t i = 0; i < schema.columns.size(); ++i) {
      const char* type = "TEXT";
      if (schema.columns[i].type == ColumnType::Integer) type = "BIGINT";
      if (schema.columns[i].type == ColumnType::Real) type = "DOUBLE PRECISION";
      create +=
          (i ? ", " : "") + QuoteIdentifier(schema.columns[i].field->FieldName()) + " " + type;
    }
    if (!schema.primary_key.empty())
      create += ", PRIMARY KEY (" + QuotedList(schema.primary_key) + ")";
    return create + ")";
  }

  PGconn* conn_ = nullptr;
  // The password in effect, kept for masking it in messages; empty if there is none.
  std::string password_;
  std::vector<std::string> foreign_keys_;  // ALTER TABLE ... ADD FOREIGN KEY, for Commit
  bool read_only_ = false;
  bool open_ = false;
};

}  // namespace

std::unique_ptr<Database> OpenPostgres(const std::string& uri, OpenMode mode) {
  return std::make_unique<PostgresDatabase>(uri, mode);
}

}  // namespace nvk::database
