/*
 * Picks the database engine from the form of the target text and holds the helpers for SQL text
 * and query results. A result passes through CheckColumnNames, which refuses what a dataset cannot
 * hold, and FillDataset, which makes one field per column and moves the cells in row by row.
 * Failures leave through Fail as an EDatabaseError, so code after a call to it does not run.
 */
#include <nvk/db/client_dataset.h>
#include <nvk/db/dataset.h>
#include <nvk/db/fields.h>
#include <nvk/tools/database.h>
#include <nvk/tools/firebird_database.h>
#include <nvk/tools/postgres_database.h>
#include <nvk/tools/sqlite_database.h>
#include <nvk/tools/text_rules.h>

#include <algorithm>
#include <charconv>
#include <climits>

namespace nvk::database {

namespace {

// A text shorter than the prefix compares unequal; compare() clips the length and does not throw.
bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

void Fail(const std::string& message) { throw EDatabaseError(nvk::rtl::FromUtf8(message)); }

std::string RedactPassword(const std::string& target) {
  std::string out = target;
  const size_t scheme = out.find("://");
  if (scheme != std::string::npos) {
    const size_t start = scheme + 3;
    // The user part ends at the first '/' or '?', so an '@' further on is not mistaken for its
    // end; npos is the largest value, so min() passes over a character that is absent. The last
    // '@' before that point counts, as a password may hold one itself.
    const size_t end = std::min(out.find('/', start), out.find('?', start));
    const size_t at = out.rfind('@', end == std::string::npos ? out.size() : end);
    if (at != std::string::npos && at >= start) {
      const size_t colon = out.find(':', start);
      if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
    }
  }
  // libpq takes password=... among the URI's parameters too.
  for (size_t p = out.find("password="); p != std::string::npos; p = out.find("password=", p + 1)) {
    if (p > 0 && out[p - 1] != '?' && out[p - 1] != '&') continue;
    const size_t value = p + 9;
    const size_t end = out.find('&', value);
    out.replace(value, (end == std::string::npos ? out.size() : end) - value, "***");
  }
  return out;
}

std::unique_ptr<Database> Open(const std::string& target, OpenMode mode) {
  if (StartsWith(target, "postgresql://") || StartsWith(target, "postgres://"))
    return OpenPostgres(target, mode);
  // Must be tested before "firebird:", which is a prefix of it too and would take the server
  // address for a file path.
  if (StartsWith(target, "firebird://")) return OpenFirebirdServer(target, mode);
  if (StartsWith(target, "firebird:")) return OpenFirebirdFile(target.substr(9), mode);
  if (StartsWith(target, "sqlite:")) return OpenSqlite(target.substr(7), mode);
  const size_t scheme = target.find("://");
  if (scheme != std::string::npos && scheme > 0 &&
      target.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+.-") == scheme) {
    Fail(RedactPassword(target) +
         ": no such kind of database; give a SQLite file (PATH or sqlite:PATH), firebird:PATH, "
         "firebird://HOST[:PORT]/PATH or postgresql://...");
  }
  return OpenSqlite(target, mode);
}

StoreResult Database::StoreRows(const RowSpool& /*rows*/, const TableSchema& /*schema*/,
                                std::u16string_view /*table*/, const StoreOptions& /*options*/,
                                const ProgressFn& /*progress*/) {
  Fail(Label() + ": this database takes datasets only");
}

std::string Database::TableQuery(const TableInfo& table) {
  std::string sql = "SELECT * FROM " + QuoteIdentifier(table.name);
  // A view is not asked for a key. Without a key the engine's row_order is used, put into the SQL
  // as it stands, so it must be valid SQL already; with neither, the order is left to the
  // database.
  const std::vector<nvk::rtl::String> key =
      table.view ? std::vector<nvk::rtl::String>() : PrimaryKey(table.name);
  if (!key.empty()) {
    sql += " ORDER BY ";
    for (size_t i = 0; i < key.size(); ++i) sql += (i ? ", " : "") + QuoteIdentifier(key[i]);
  } else if (!table.row_order.empty()) {
    sql += " ORDER BY " + table.row_order;
  }
  return sql;
}

void CheckColumnNames(const std::vector<ResultColumn>& columns) {
  if (columns.empty()) Fail("the SQL statement gives no result columns");
  // Each column is compared with those before it: "SELECT o.id, i.id" fails at the second id.
  for (size_t c = 0; c < columns.size(); ++c) {
    for (size_t k = 0; k < c; ++k) {
      if (nvk::rtl::SameText(columns[k].name, columns[c].name)) {
        Fail("the query gives two columns named \"" + nvk::rtl::ToUtf8(columns[c].name) +
             "\"; name them apart with AS");
      }
    }
  }
}

// cells holds whole rows one after another, so its size must be a multiple of the column count.
// The values are moved out, and the caller must not use them afterwards.
void FillDataset(const std::vector<ResultColumn>& columns, std::vector<nvk::rtl::Variant>& cells,
                 nvk::db::TClientDataSet& target) {
  if (target.Active() || target.FieldCount() != 0) {
    Fail("the dataset that takes the query must be closed and without fields");
  }
  for (const ResultColumn& column : columns) {
    std::unique_ptr<nvk::db::TField> field;
    // A new FieldKind needs a case here, or field stays null when it is used below.
    switch (column.kind) {
      case FieldKind::Integer:
        field = std::make_unique<nvk::db::TLargeintField>();
        break;
      case FieldKind::Float:
        field = std::make_unique<nvk::db::TFloatField>();
        break;
      case FieldKind::Boolean:
        field = std::make_unique<nvk::db::TBooleanField>();
        break;
      case FieldKind::Date:
        field = std::make_unique<nvk::db::TDateField>();
        break;
      case FieldKind::Time:
        field = std::make_unique<nvk::db::TTimeField>();
        break;
      case FieldKind::DateTime:
        field = std::make_unique<nvk::db::TDateTimeField>();
        break;
      // A decimal is kept as text, so its digits do not pass through a double.
      case FieldKind::Decimal:
      case FieldKind::Text: {
        auto text = std::make_unique<nvk::db::TStringField>();
        // The size is at least 1, even when every value is empty, and is capped to fit the int
        // that SetSize takes.
        text->SetSize(
            static_cast<int>(std::max<size_t>(1, std::min<size_t>(column.longest, INT32_MAX))));
        field = std::move(text);
        break;
      }
    }
    field->SetFieldName(column.name);
    field->SetDataSet(&target);
    field.release();  // the dataset owns its fields now
  }
  target.CreateDataSet();
  const size_t width = columns.size();
  nvk::rtl::VariantArray row(static_cast<int>(width));
  for (size_t r = 0; r * width < cells.size(); ++r) {
    // With 3 columns, row 2 and column 1 is cell 7. Every element of row is overwritten each time,
    // so nothing carries over from the row before.
    for (size_t c = 0; c < width; ++c) row[c] = std::move(cells[r * width + c]);
    target.AppendRecord(row);
  }
}

nvk::rtl::String TextOf(std::string_view utf8, int64_t row, const nvk::rtl::String& column) {
  // Checked before converting, so that the message can name the row, the column and the byte.
  if (const size_t bad = nvk::tool::FindInvalidUtf8(utf8, false); bad != utf8.npos) {
    Fail("row " + std::to_string(row) + ", column " + nvk::rtl::ToUtf8(column) +
         ": invalid UTF-8 at byte " + std::to_string(bad) +
         " of the value (the database text must be UTF-8)");
  }
  return nvk::rtl::FromUtf8(utf8);
}

std::string QuoteStandardIdentifier(std::u16string_view name) {
  if (name.empty()) Fail("an empty name cannot name a table or column");
  // Interfaces that take SQL as a C string would end the statement at this character.
  if (name.find(u'\0') != std::u16string_view::npos)
    Fail("a name holding U+0000 cannot name a table or column");
  std::string out = "\"";
  for (char c : nvk::rtl::ToUtf8(name)) {
    // A quote inside the name is doubled: a"b becomes "a""b". Going byte by byte is sound, as no
    // byte of a multi-byte UTF-8 character equals a quote.
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

std::string ShortestText(double value) {
  char buffer[64];
  // Without a format, to_chars gives the shortest text that reads back as the same double,
  // whatever the locale. That is at most 24 characters, so the buffer cannot run out.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

nvk::rtl::String IndexName(std::u16string_view table, const std::vector<nvk::rtl::String>& columns,
                           bool unique) {
  // Table items with columns order_id and line gives items_order_id_line_idx, or ..._key when
  // unique. The name is not quoted here.
  nvk::rtl::String name(table);
  for (const nvk::rtl::String& column : columns) name += u"_" + column;
  name += unique ? u"_key" : u"_idx";
  return name;
}

}  // namespace nvk::database
