// nvk import: every dataset of a document into a table of its own, typed,
// with the document's links as foreign keys.

#include <nvk/db/client_dataset.h>
#include <nvk/db/dataset.h>
#include <nvk/rtl/exception.h>
#include <nvk/tools/cli_io.h>
#include <nvk/tools/commands.h>
#include <nvk/tools/database.h>
#include <nvk/tools/documents.h>
#include <nvk/tools/show.h>

#include <cmath>
#include <map>
#include <memory>
#include <unordered_set>

namespace nvk::tool {

namespace {

namespace dbi = nvk::database;

const std::string kCommand = "import";

std::string Utf8(std::u16string_view text) { return nvk::rtl::ToUtf8(text); }

// A dataset of the document and what its table declares.
struct Table {
  nvk::db::TDataSet* data = nullptr;
  std::vector<nvk::db::TField*> fields;  // in document order
  dbi::TableSchema schema;
  // The document's link, when the dataset is a detail.
  nvk::db::TDataSet* master = nullptr;
  std::vector<nvk::rtl::String> index_fields, master_fields;
};

// A decimal integer exactly as SQLite writes it back: no "+", no leading
// zero, no "-0", within 64 bits.
bool IsExactInteger(std::u16string_view text) {
  const size_t start = !text.empty() && text[0] == u'-' ? 1 : 0;
  if (start == text.size()) return false;
  if (text[start] == u'0') return start == 0 && text.size() == 1;
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
  }
  return nvk::rtl::TryStrToInt64(text).has_value();
}

// A number whose double the export writes back as this very text.
bool IsExactReal(std::u16string_view text) {
  if (text == u"-0") return false;  // SQLite may keep -0.0 as 0
  const std::optional<double> value = nvk::rtl::TryStrToFloat(text);
  if (!value || !std::isfinite(*value)) return false;
  // The same text reads as the same value again.
  return nvk::rtl::FloatToStr(*value) == text;
}

// The first lone surrogate of text, or 0.
char16_t LoneSurrogate(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return c;
    }
  }
  return 0;
}

std::string Hex4(char16_t c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "U+";
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(c >> shift) & 15];
  return out;
}

std::vector<nvk::rtl::String> SplitNames(std::u16string_view names) {
  std::vector<nvk::rtl::String> out;
  for (const std::string& name : SplitFieldNames(Utf8(names)))
    out.push_back(nvk::rtl::FromUtf8(name));
  return out;
}

std::string JoinNames(const std::vector<nvk::rtl::String>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ";" : "") + Utf8(names[i]);
  return out;
}

bool SameNames(const std::vector<nvk::rtl::String>& a, const std::vector<nvk::rtl::String>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!nvk::rtl::SameText(a[i], b[i])) return false;
  }
  return true;
}

// The tables of the document's datasets, with their links, which are read
// off before the details are detached.
std::vector<Table> TablesOf(const std::vector<nvk::db::TDataSet*>& datasets,
                            const std::string& label) {
  std::vector<Table> tables;
  for (size_t i = 0; i < datasets.size(); ++i) {
    nvk::db::TDataSet* data = datasets[i];
    const nvk::rtl::String& name = data->Name();
    if (name.empty()) {
      throw ToolError(label + ": dataset " + std::to_string(i + 1) +
                      " has no name, and a table needs one");
    }
    for (const Table& t : tables) {
      if (nvk::rtl::SameText(t.data->Name(), name)) {
        throw ToolError(label + ": two datasets are named " + Utf8(name) +
                        ", and one table cannot take both");
      }
    }
    if (data->FieldCount() == 0) {
      throw ToolError(label + ": dataset " + Utf8(name) +
                      " has no fields, and a table needs a column");
    }
    Table t;
    t.data = data;
    t.fields = DocumentOrder(*data);
    if (HasMaster(*data)) {
      const auto& client = dynamic_cast<const nvk::db::TClientDataSet&>(*data);
      t.master = client.MasterSource()->DataSet();
      t.master_fields = SplitNames(client.MasterFields());
      // Without index fields a detail links by its fields named as the
      // master's.
      t.index_fields =
          client.IndexFieldNames().empty() ? t.master_fields : SplitNames(client.IndexFieldNames());
    }
    tables.push_back(std::move(t));
  }
  return tables;
}

// The column types, from every value that will be stored; and no lone
// surrogate anywhere, since SQLite TEXT is UTF-8.
void TypeColumns(Table& t, bool text_only, const std::string& label) {
  const std::string where = label + ": dataset " + Utf8(t.data->Name());
  std::vector<bool> integer(t.fields.size(), true), real(t.fields.size(), true),
      seen(t.fields.size(), false);
  for (size_t c = 0; c < t.fields.size(); ++c) {
    if (char16_t s = LoneSurrogate(t.fields[c]->FieldName())) {
      throw ToolError(where + ": a field name holds a lone surrogate (" + Hex4(s) +
                      "), which SQLite text cannot hold");
    }
  }
  int64_t record = 0;
  nvk::rtl::String scratch;
  for (t.data->First(); !t.data->Eof(); t.data->Next()) {
    ++record;
    if (Valueless(*t.data)) continue;
    for (size_t c = 0; c < t.fields.size(); ++c) {
      nvk::db::TField* field = t.fields[c];
      if (field->IsNull()) continue;
      const std::u16string_view value = field->AsStringView(scratch);
      if (char16_t s = LoneSurrogate(value)) {
        throw ToolError(where + ", record " + std::to_string(record) + ", field " +
                        Utf8(field->FieldName()) + ": the value holds a lone surrogate (" +
                        Hex4(s) + "), which SQLite text cannot hold");
      }
      seen[c] = true;
      const bool exact_integer = integer[c] && IsExactInteger(value);
      integer[c] = exact_integer;
      // An integer of up to 15 digits is a double that is written back as
      // its own text.
      if (real[c] && !(exact_integer && value.size() <= 15)) real[c] = IsExactReal(value);
    }
  }
  for (size_t c = 0; c < t.fields.size(); ++c) {
    dbi::ColumnType type = dbi::ColumnType::Text;
    if (!text_only && seen[c] && integer[c]) type = dbi::ColumnType::Integer;
    if (!text_only && seen[c] && !integer[c] && real[c]) type = dbi::ColumnType::Real;
    t.schema.columns.push_back({t.fields[c], type});
  }
}

Table* FindTable(std::vector<Table>& tables, std::u16string_view name) {
  for (Table& t : tables) {
    if (nvk::rtl::SameText(t.data->Name(), name)) return &t;
  }
  return nullptr;
}

// The field names as the dataset spells them. Raises ToolError.
std::vector<nvk::rtl::String> FieldNames(nvk::db::TDataSet& data,
                                         const std::vector<nvk::rtl::String>& names,
                                         const std::string& where) {
  std::vector<nvk::rtl::String> out;
  try {
    for (const nvk::rtl::String& name : names) out.push_back(data.FieldByName(name)->FieldName());
  } catch (const nvk::rtl::Exception& e) {
    throw ToolError(where + ": " + e.what());
  }
  return out;
}

void SetPrimaryKeys(std::vector<Table>& tables, const std::vector<std::string>& options) {
  for (const std::string& option : options) {
    const size_t eq = option.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == option.size())
      throw UsageError("--pk \"" + option + "\": give DATASET=FIELDS");
    Table* t = FindTable(tables, nvk::rtl::FromUtf8(option.substr(0, eq)));
    if (t == nullptr)
      throw UsageError("--pk \"" + option + "\": the document has no dataset " +
                       option.substr(0, eq));
    if (!t->schema.primary_key.empty())
      throw UsageError("--pk: " + option.substr(0, eq) + " has two primary keys");
    t->schema.primary_key = FieldNames(
        *t->data, SplitNames(nvk::rtl::FromUtf8(option.substr(eq + 1))), "--pk " + option);
  }
}

// The link values of each stored record of data.
std::vector<nvk::rtl::String> KeysOf(nvk::db::TDataSet& data,
                                     const std::vector<nvk::rtl::String>& names) {
  std::vector<nvk::db::TField*> fields;
  for (const nvk::rtl::String& name : names) fields.push_back(data.FieldByName(name));
  std::vector<nvk::rtl::String> keys;
  nvk::rtl::String scratch;
  for (data.First(); !data.Eof(); data.Next()) {
    if (Valueless(data)) continue;
    nvk::rtl::String key;
    bool null = false;
    for (nvk::db::TField* f : fields) {
      null = null || f->IsNull();
      key += f->AsStringView(scratch);
      key += u'\0';
    }
    // A key with a null part references nothing, as SQLite reads it.
    keys.push_back(null ? nvk::rtl::String() : std::move(key));
  }
  return keys;
}

struct Index {
  nvk::rtl::String table;
  std::vector<nvk::rtl::String> columns;
  bool unique;
};

// Each link becomes a foreign key when the master's rows can be referenced
// (their link values unique) and every detail row references one; the
// indexes that go with it are added to indexes. Otherwise standard error
// says why the table has no foreign key.
void LinkTables(std::vector<Table>& tables, std::vector<Index>& indexes) {
  for (Table& t : tables) {
    if (t.master == nullptr) continue;
    Table* m = FindTable(tables, t.master->Name());
    if (m == nullptr) continue;
    const std::string name = Utf8(t.data->Name());
    const std::string link = name + " -> " + Utf8(t.master->Name());
    t.index_fields = FieldNames(*t.data, t.index_fields, "the link " + link);
    t.master_fields = FieldNames(*m->data, t.master_fields, "the link " + link);
    indexes.push_back({t.data->Name(), t.index_fields, false});

    std::unordered_set<nvk::rtl::String> master_keys;
    int64_t repeated = 0, master_rows = 0;
    for (const nvk::rtl::String& key : KeysOf(*m->data, t.master_fields)) {
      ++master_rows;
      if (!key.empty() && !master_keys.insert(key).second) ++repeated;
    }
    int64_t unmatched = 0, detail_rows = 0;
    for (const nvk::rtl::String& key : KeysOf(*t.data, t.index_fields)) {
      ++detail_rows;
      if (!key.empty() && master_keys.count(key) == 0) ++unmatched;
    }
    const std::string no_key = name + ": no foreign key to " + Utf8(m->data->Name()) + ": ";
    if (repeated > 0) {
      PrintMessage(kCommand, no_key + "its fields " + JoinNames(t.master_fields) +
                                 " are not unique (" + std::to_string(repeated) + " of " +
                                 std::to_string(master_rows) + " rows repeat a value)");
      continue;
    }
    if (unmatched > 0) {
      PrintMessage(kCommand, no_key + std::to_string(unmatched) + " of " +
                                 std::to_string(detail_rows) + " rows match no " +
                                 Utf8(m->data->Name()) + " row");
      continue;
    }
    t.schema.foreign_keys.push_back({t.index_fields, m->data->Name(), t.master_fields});
    bool known = SameNames(m->schema.primary_key, t.master_fields);
    for (const Index& index : indexes) {
      known = known || (index.unique && nvk::rtl::SameText(index.table, m->data->Name()) &&
                        SameNames(index.columns, t.master_fields));
    }
    if (!known) indexes.push_back({m->data->Name(), t.master_fields, true});
  }
}

struct Stored {
  int64_t rows = 0, skipped = 0;
  std::string summary;  // "orders 2, items 3"
  std::string label;    // the database, as messages name it
};

Stored Store(const ImportOptions& o, std::vector<Table>& tables, const std::vector<Index>& indexes,
             Progress& progress) {
  Stored stored;
  std::unique_ptr<dbi::Database> database;
  try {
    database = dbi::Open(o.database, dbi::OpenMode::ReadWrite);
  } catch (const nvk::rtl::Exception& e) {
    throw ToolError(e.what());
  }
  const std::string& label = database->Label();
  stored.label = label;
  try {
    // One transaction for the whole document: all tables or none.
    database->Begin();
    if (!o.replace) {
      for (const Table& t : tables) {
        if (database->HasTable(t.data->Name())) {
          throw ToolError(label + ": table " + Utf8(t.data->Name()) +
                          " exists already (--replace replaces it)");
        }
      }
    }
    for (Table& t : tables) {
      const std::string name = Utf8(t.data->Name());
      try {
        dbi::StoreResult r =
            database->StoreDataset(*t.data, t.schema, t.data->Name(), {o.replace, true},
                                   [&](int64_t done) { progress.Count("import: " + name, done); });
        stored.rows += r.stored;
        PrintStep("table " + name + ": " + std::to_string(r.stored) + " rows stored");
        stored.skipped += r.skipped;
        stored.summary +=
            (stored.summary.empty() ? "" : ", ") + name + " " + std::to_string(r.stored);
      } catch (const nvk::rtl::Exception& e) {
        throw ToolError(label + ": table " + name + ": " + e.what());
      }
    }
    for (const Index& index : indexes) {
      try {
        database->CreateIndex(index.table, index.columns, index.unique);
      } catch (const nvk::rtl::Exception& e) {
        throw ToolError(label + ": table " + Utf8(index.table) + ": " + e.what());
      }
    }
    if (stored.rows >= kManyRecords) progress.Phase("import: committing");
    database->Commit();
  } catch (const nvk::rtl::Exception& e) {
    // Nothing of a failed import stays: not its rows, nor a database it made.
    database->Rollback();
    database->Discard();
    throw ToolError(e.what());
  } catch (...) {
    database->Rollback();
    database->Discard();
    throw;
  }
  progress.Finish();
  return stored;
}

}  // namespace

void RunImport(const ImportOptions& o) {
  Progress progress;
  const std::string label = InputLabel(o.input);
  nvk::serialization::DataSourceListPtr list = ReadDocument(kCommand, o.input, o.from, progress);
  std::vector<nvk::db::TDataSet*> datasets = DatasetsOf(*list);
  std::vector<Table> tables = TablesOf(datasets, label);
  DetachDetails(datasets);
  for (Table& t : tables) TypeColumns(t, o.text, label);
  SetPrimaryKeys(tables, o.primary_keys);
  std::vector<Index> indexes;
  LinkTables(tables, indexes);

  const Stored stored = Store(o, tables, indexes, progress);
  list.reset();
  std::string line = stored.label + ": " + std::to_string(tables.size()) +
                     (tables.size() == 1 ? " table, " : " tables, ") + std::to_string(stored.rows) +
                     (stored.rows == 1 ? " row" : " rows");
  if (!stored.summary.empty()) line += " (" + stored.summary + ")";
  if (stored.skipped > 0)
    line += "; " + std::to_string(stored.skipped) + " records without values left out";
  PrintSummary(line + "\n");
}

}  // namespace nvk::tool
