#include <nvk/rtl/string.h>
#include <nvk/tools/sqlite_bridge.h>
#include <nvk/tools/sqlite_database.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <memory>
#include <system_error>

namespace nvk::database {

namespace {

namespace bridge = nvk::sqlite_bridge;

// Syncs the folder that holds path, so that a file created in it stays
// after a crash; a failure is ignored (the file itself is synced). Windows
// keeps a new name with its file.
void SyncFolder(const std::string& path) {
#ifndef _WIN32
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
#else
  (void)path;
#endif
}

class SqliteDatabase final : public Database {
 public:
  SqliteDatabase(const std::string& path, OpenMode mode, bool created)
      : Database(path), db_(std::make_unique<bridge::Database>(path, mode)), created_(created) {}

  void BeginSnapshot() override { db_->Exec("BEGIN"); }
  void LoadQuery(std::string_view sql, nvk::db::TClientDataSet& target,
                 const ProgressFn& progress) override {
    bridge::LoadQuery(*db_, sql, target, progress);
  }
  std::optional<TableInfo> FindTable(std::u16string_view name) override {
    std::optional<bridge::TableInfo> found = bridge::FindTable(*db_, name);
    if (!found) return std::nullopt;
    return TableInfo{found->name, found->view, found->rowid ? "rowid" : ""};
  }
  int64_t CountRows(std::u16string_view table) override {
    // SQLite counts a table's rows without reading them.
    bridge::Statement count(*db_, "SELECT count(*) FROM " + bridge::QuoteIdentifier(table));
    return count.Step() ? nvk::rtl::TryStrToInt64(count.ColumnText(0)).value_or(-1) : -1;
  }
  std::vector<nvk::rtl::String> PrimaryKey(std::u16string_view table) override {
    return bridge::PrimaryKey(*db_, table);
  }
  std::vector<ForeignKey> ForeignKeys(std::u16string_view table) override {
    return bridge::ForeignKeys(*db_, table);
  }
  std::string QuoteIdentifier(std::u16string_view name) const override {
    return bridge::QuoteIdentifier(name);
  }

  // An import is one transaction. It gets a page cache large enough for
  // the tables of most documents, and sorts for its indexes in memory
  // instead of in temporary files.
  //
  // A database file this command creates is removed again when the import
  // fails, so it is written without a rollback journal on disk and without
  // syncs along the way: its journal is kept in memory (a ROLLBACK still
  // undoes everything) and the commit syncs the file once, so that a
  // finished import is durable. A database that was there before keeps its
  // own journal mode and the default syncs: a crash in the middle of an
  // import leaves it as it was.
  //
  // BEGIN IMMEDIATE takes the write lock at once, so a busy database fails
  // before any work is done.
  void Begin() override {
    db_->Exec("PRAGMA cache_size = -262144");  // KiB
    db_->Exec("PRAGMA temp_store = MEMORY");
    if (created_) {
      db_->Exec("PRAGMA journal_mode = MEMORY");
      db_->Exec("PRAGMA synchronous = OFF");
    }
    db_->Exec("BEGIN IMMEDIATE");
    open_ = true;
  }
  void Commit() override {
    db_->Exec("COMMIT");
    open_ = false;
    // A created file is synced once it is whole (and, on POSIX, its folder,
    // so that the new name is durable too).
    if (created_) {
      bridge::SyncFile(*db_);
      SyncFolder(Label());
    }
  }
  void Rollback() noexcept override {
    if (!open_) return;
    open_ = false;
    try {
      db_->Exec("ROLLBACK");
    } catch (const nvk::rtl::Exception&) {
      // SQLite has rolled back already when a statement failed that way.
    }
  }
  bool HasTable(std::u16string_view name) override { return db_->HasTable(name); }
  bool StoresRows() const override { return true; }
  StoreResult StoreRows(const RowSpool& rows, const TableSchema& schema, std::u16string_view table,
                        const StoreOptions& options, const ProgressFn& progress) override {
    return bridge::StoreRows(*db_, rows, schema, table, options, progress);
  }
  StoreResult StoreDataset(nvk::db::TDataSet& data, const TableSchema& schema,
                           std::u16string_view table, const StoreOptions& options,
                           const ProgressFn& progress) override {
    return bridge::StoreDataset(*db_, data, schema, table, options, progress);
  }
  void CreateIndex(std::u16string_view table, const std::vector<nvk::rtl::String>& columns,
                   bool unique) override {
    bridge::CreateIndex(*db_, table, columns, unique);
  }
  void Discard() noexcept override {
    Rollback();
    if (!created_) return;
    db_.reset();
    std::error_code ignored;
    std::filesystem::remove(Label(), ignored);
    std::filesystem::remove(Label() + "-journal", ignored);
  }

 private:
  std::unique_ptr<bridge::Database> db_;
  bool created_ = false;
  bool open_ = false;
};

}  // namespace

std::unique_ptr<Database> OpenSqlite(const std::string& path, OpenMode mode) {
  std::error_code error;
  const bool created =
      mode == OpenMode::ReadWrite && !std::filesystem::exists(path, error) && !error;
  return std::make_unique<SqliteDatabase>(path, mode, created);
}

}  // namespace nvk::database
