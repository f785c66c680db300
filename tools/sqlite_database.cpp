#include <nvk/rtl/string.h>
#include <nvk/tools/sqlite_bridge.h>
#include <nvk/tools/sqlite_database.h>

#include <filesystem>
#include <memory>
#include <system_error>

namespace nvk::database {

namespace {

namespace bridge = nvk::sqlite_bridge;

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

  // BEGIN IMMEDIATE takes the write lock at once, so a busy database fails
  // before any work is done.
  void Begin() override {
    db_->Exec("BEGIN IMMEDIATE");
    open_ = true;
  }
  void Commit() override {
    db_->Exec("COMMIT");
    open_ = false;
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
