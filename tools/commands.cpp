#include <nvk/db/client_dataset.h>
#include <nvk/db/dataset.h>
#include <nvk/rtl/exception.h>
#include <nvk/tools/cli_io.h>
#include <nvk/tools/commands.h>
#include <nvk/tools/show.h>
#include <nvk/tools/sqlite_bridge.h>
#include <nvk/tools/units.h>

#include <memory>
#include <utility>

namespace nvk::tool {

namespace {

// Work from this size on gets progress lines (on a terminal); smaller work
// is over before a line could be read.
constexpr size_t kLargeDocument = size_t{4} << 20;  // code units
constexpr int64_t kManyRecords = 65536;

std::string UnitLabel(const Unit& u) {
  return "unit " + std::to_string(u.number) + " (" + u.name + ")";
}

// Reads and parses the input; large tells whether it was a large document.
nvk::serialization::DataSourceListPtr ReadDocument(const std::string& input, int from,
                                                   Progress& progress, bool* large = nullptr) {
  const std::string label = InputLabel(input);
  nvk::rtl::String text = ReadInput(input);
  const Unit& u = GetUnit(from);
  if (large != nullptr) *large = text.size() >= kLargeDocument;
  if (text.size() >= kLargeDocument) progress.Phase("reading " + label);
  try {
    nvk::serialization::DataSourceListPtr list = ReadList(u, text);
    progress.Finish();
    return list;
  } catch (const nvk::rtl::Exception& e) {
    throw ToolError(label + ": " + UnitLabel(u) + " cannot read the document: " + e.what());
  }
}

// The list written in the unit's form.
nvk::rtl::String WriteDocument(const Unit& to, const nvk::rtl::TObjectList* list) {
  try {
    return to.serialize(list);
  } catch (const nvk::rtl::Exception& e) {
    throw ToolError(UnitLabel(to) + " cannot write the document: " + e.what());
  }
}

std::vector<nvk::db::TDataSet*> DatasetsOf(const nvk::rtl::TObjectList& list) {
  std::vector<nvk::db::TDataSet*> out;
  for (nvk::rtl::TObject* item : list) {
    nvk::db::TDataSet* data = nvk::rtl::As<nvk::db::TDataSource>(item)->DataSet();
    if (data != nullptr) out.push_back(data);
  }
  return out;
}

// Lets every detail of a read list show all of its records, not only those
// of its master's current record. The list is released afterwards, so the
// links are not restored.
void DetachDetails(const std::vector<nvk::db::TDataSet*>& datasets) {
  for (nvk::db::TDataSet* data : datasets) {
    if (auto* client = dynamic_cast<nvk::db::TClientDataSet*>(data))
      client->SetMasterSource(nullptr);
  }
}

bool Valueless(const nvk::db::TDataSet& data) {
  for (int i = 0; i < data.FieldCount(); ++i) {
    if (!data.Fields()->Fields(i)->IsNull()) return false;
  }
  return true;
}

std::string Utf8(std::u16string_view text) { return nvk::rtl::ToUtf8(text); }

// NAME=SQL, split at the first "=".
std::pair<std::string, std::string> SplitQuery(const std::string& option) {
  size_t eq = option.find('=');
  std::string name = eq == std::string::npos ? std::string() : option.substr(0, eq);
  if (name.empty() || !nvk::rtl::IsValidIdent(nvk::rtl::FromUtf8(name))) {
    throw UsageError("--query \"" + option +
                     "\": give NAME=SQL, NAME an identifier (letters, digits, _)");
  }
  std::string sql = option.substr(eq + 1);
  if (sql.find_first_not_of(" \t\r\n") == std::string::npos) {
    throw UsageError("--query \"" + option + "\": the SQL is missing");
  }
  return {name, sql};
}

std::vector<std::string> SplitLink(const std::string& option) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t colon = option.find(':', start);
    parts.push_back(option.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  bool ok = parts.size() == 4;
  for (const std::string& p : parts) ok = ok && !p.empty();
  if (!ok) {
    throw UsageError("--link \"" + option + "\": give DETAIL:MASTER:INDEXFIELDS:MASTERFIELDS");
  }
  return parts;
}

}  // namespace

// ---------------------------------------------------------------------------

void RunConvert(const ConvertOptions& o) {
  Progress progress;
  bool large = false;
  nvk::serialization::DataSourceListPtr list = ReadDocument(o.input, o.from, progress, &large);
  const Unit& to = GetUnit(o.to == 0 ? o.from : o.to);
  if (large) progress.Phase("writing with " + UnitLabel(to));
  const nvk::rtl::String text = WriteDocument(to, list.get());
  list.reset();
  progress.Finish();
  WriteOutput(o.output, text);
}

void RunValidate(const ValidateOptions& o) {
  Progress progress;
  nvk::serialization::DataSourceListPtr list = ReadDocument(o.input, o.from, progress);
  std::vector<nvk::db::TDataSet*> datasets = DatasetsOf(*list);
  DetachDetails(datasets);
  int64_t records = 0, empty = 0;
  for (nvk::db::TDataSet* data : datasets) {
    for (data->First(); !data->Eof(); data->Next()) {
      ++records;
      if (Valueless(*data)) ++empty;
    }
  }
  std::string line = InputLabel(o.input) + ": " + std::to_string(datasets.size()) +
                     (datasets.size() == 1 ? " dataset, " : " datasets, ") +
                     std::to_string(records) + (records == 1 ? " record" : " records");
  if (empty > 0) line += " (" + std::to_string(empty) + " of them without values)";
  list.reset();
  line += "\n";
  WriteOutput("-", nvk::rtl::FromUtf8(line));
}

void RunShow(const ShowOptions& o) {
  Progress progress;
  nvk::serialization::DataSourceListPtr list = ReadDocument(o.input, o.from, progress);
  std::string text = RenderTables(*list);
  list.reset();
  WriteOutput("-", nvk::rtl::FromUtf8(text));
}

// ---------------------------------------------------------------------------

namespace {

// One --query: its dataset, and the data source that puts it in the list.
struct Query {
  std::string name, sql;
  std::unique_ptr<nvk::db::TClientDataSet> data;
  std::unique_ptr<nvk::db::TDataSource> source;
};

// One --link, its datasets as indexes into the queries.
struct Link {
  std::string text;
  size_t detail, master;
  std::string index_fields, master_fields;
};

// The query of that name (letter case ignored), or npos.
size_t FindQuery(const std::vector<Query>& queries, const std::string& name) {
  for (size_t i = 0; i < queries.size(); ++i) {
    if (nvk::rtl::SameText(nvk::rtl::FromUtf8(queries[i].name), nvk::rtl::FromUtf8(name))) return i;
  }
  return std::string::npos;
}

std::vector<Query> ParseQueries(const std::vector<std::string>& options) {
  std::vector<Query> queries;
  for (const std::string& option : options) {
    auto [name, sql] = SplitQuery(option);
    if (FindQuery(queries, name) != std::string::npos) {
      throw UsageError("--query: two queries are named " + name);
    }
    queries.push_back({name, sql, nullptr, nullptr});
  }
  return queries;
}

std::vector<Link> ParseLinks(const std::vector<std::string>& options,
                             const std::vector<Query>& queries) {
  std::vector<Link> links;
  for (const std::string& option : options) {
    std::vector<std::string> p = SplitLink(option);
    const size_t detail = FindQuery(queries, p[0]);
    const size_t master = FindQuery(queries, p[1]);
    if (detail == std::string::npos || master == std::string::npos) {
      throw UsageError("--link \"" + option + "\": no --query is named " +
                       (detail == std::string::npos ? p[0] : p[1]));
    }
    if (detail == master)
      throw UsageError("--link \"" + option + "\": a dataset cannot be its own master");
    for (const Link& l : links) {
      if (l.detail == detail) throw UsageError("--link: " + p[0] + " has two masters");
    }
    links.push_back({option, detail, master, p[2], p[3]});
  }
  return links;
}

std::unique_ptr<nvk::sqlite_bridge::Database> OpenForReading(const std::string& path) {
  try {
    return std::make_unique<nvk::sqlite_bridge::Database>(path,
                                                          nvk::sqlite_bridge::OpenMode::ReadOnly);
  } catch (const nvk::rtl::Exception& e) {
    throw ToolError(e.what());
  }
}

// Runs every query into its dataset and adds its data source to list, in
// option order. Gives the number of rows in all.
int64_t RunQueries(nvk::sqlite_bridge::Database& database, std::vector<Query>& queries,
                   nvk::rtl::TObjectList& list, Progress& progress) {
  int64_t total_rows = 0;
  for (Query& q : queries) {
    try {
      q.data = std::make_unique<nvk::db::TClientDataSet>();
      q.data->SetName(nvk::rtl::FromUtf8(q.name));
      nvk::sqlite_bridge::LoadQuery(database, q.sql, *q.data, [&](int64_t rows) {
        progress.Count("export: query " + q.name + ": rows", rows);
      });
      total_rows += q.data->RecordCount();
      q.source = std::make_unique<nvk::db::TDataSource>();
      q.source->SetDataSet(q.data.get());
      list.Add(q.source.get());
    } catch (const nvk::rtl::Exception& e) {
      throw ToolError(database.Path() + ": query " + q.name + ": " + e.what());
    }
  }
  progress.Finish();
  return total_rows;
}

void ApplyLinks(const std::vector<Link>& links, std::vector<Query>& queries) {
  for (const Link& l : links) {
    nvk::db::TClientDataSet& detail = *queries[l.detail].data;
    try {
      detail.SetMasterSource(queries[l.master].source.get());
      detail.SetIndexFieldNames(nvk::rtl::FromUtf8(l.index_fields));
      detail.SetMasterFields(nvk::rtl::FromUtf8(l.master_fields));
    } catch (const nvk::rtl::Exception& e) {
      throw ToolError("--link " + l.text + ": " + e.what());
    }
  }
}

}  // namespace

void RunExport(const ExportOptions& o) {
  // Options first, so that a usage error never waits for a query.
  std::vector<Query> queries = ParseQueries(o.queries);
  const std::vector<Link> links = ParseLinks(o.links, queries);

  Progress progress;
  std::unique_ptr<nvk::sqlite_bridge::Database> database = OpenForReading(o.database);
  nvk::rtl::TObjectList list(false);
  const int64_t total_rows = RunQueries(*database, queries, list, progress);
  ApplyLinks(links, queries);
  const Unit& to = GetUnit(o.to);
  if (total_rows >= kManyRecords) progress.Phase("export: writing with " + UnitLabel(to));
  const nvk::rtl::String text = WriteDocument(to, &list);
  progress.Finish();
  WriteOutput(o.output, text);
}

// ---------------------------------------------------------------------------

void RunImport(const ImportOptions& o) {
  Progress progress;
  nvk::serialization::DataSourceListPtr list = ReadDocument(o.input, o.from, progress);
  std::vector<nvk::db::TDataSet*> datasets = DatasetsOf(*list);
  for (size_t i = 0; i < datasets.size(); ++i) {
    const nvk::rtl::String& name = datasets[i]->Name();
    if (name.empty()) {
      throw ToolError(InputLabel(o.input) + ": dataset " + std::to_string(i + 1) +
                      " has no name, and a table needs one");
    }
    for (size_t k = 0; k < i; ++k) {
      if (nvk::rtl::SameText(datasets[k]->Name(), name)) {
        throw ToolError(InputLabel(o.input) + ": two datasets are named " + Utf8(name) +
                        ", and one table cannot take both");
      }
    }
    if (datasets[i]->FieldCount() == 0) {
      throw ToolError(InputLabel(o.input) + ": dataset " + Utf8(name) +
                      " has no fields, and a table needs a column");
    }
  }
  DetachDetails(datasets);

  std::string summary;
  int64_t rows = 0, skipped = 0;
  try {
    nvk::sqlite_bridge::Database database(o.database, nvk::sqlite_bridge::OpenMode::ReadWrite);
    // One transaction for the whole document: all tables or none.
    nvk::sqlite_bridge::Transaction transaction(database);
    if (!o.replace) {
      for (nvk::db::TDataSet* data : datasets) {
        if (database.HasTable(data->Name())) {
          throw ToolError(o.database + ": table " + Utf8(data->Name()) +
                          " exists already (--replace replaces it)");
        }
      }
    }
    for (nvk::db::TDataSet* data : datasets) {
      const std::string name = Utf8(data->Name());
      try {
        nvk::sqlite_bridge::StoreResult r = nvk::sqlite_bridge::StoreDataset(
            database, *data, DocumentOrder(*data), data->Name(), {o.replace, true},
            [&](int64_t done) { progress.Count("import: " + name, done); });
        rows += r.stored;
        skipped += r.skipped;
        summary += (summary.empty() ? "" : ", ") + name + " " + std::to_string(r.stored);
      } catch (const nvk::rtl::Exception& e) {
        throw ToolError(o.database + ": table " + name + ": " + e.what());
      }
    }
    if (rows >= kManyRecords) progress.Phase("import: committing");
    transaction.Commit();
  } catch (const nvk::rtl::Exception& e) {
    throw ToolError(e.what());
  }
  progress.Finish();
  list.reset();
  std::string line = o.database + ": " + std::to_string(datasets.size()) +
                     (datasets.size() == 1 ? " table, " : " tables, ") + std::to_string(rows) +
                     (rows == 1 ? " row" : " rows");
  if (!summary.empty()) line += " (" + summary + ")";
  if (skipped > 0) line += "; " + std::to_string(skipped) + " records without values left out";
  WriteOutput("-", nvk::rtl::FromUtf8(line + "\n"));
}

// ---------------------------------------------------------------------------

namespace {

void AddConvert(CLI::App& app, Commands& commands) {
  auto o = std::make_shared<ConvertOptions>();
  CLI::App* cmd =
      app.add_subcommand("convert", "Read a document with one unit and write it with another");
  AddFrom(cmd, o->from);
  AddTo(cmd, o->to, "Unit whose writer writes the result (default: --from)");
  cmd->add_option("-o,--output", o->output, "Output file (default: standard output)");
  AddInput(cmd, o->input);
  commands.push_back({"convert", cmd, [o] { RunConvert(*o); }});
}

void AddValidate(CLI::App& app, Commands& commands) {
  auto o = std::make_shared<ValidateOptions>();
  CLI::App* cmd = app.add_subcommand(
      "validate",
      "Exit 0 when the unit's reader accepts the document; count its datasets and records");
  AddFrom(cmd, o->from);
  AddInput(cmd, o->input);
  commands.push_back({"validate", cmd, [o] { RunValidate(*o); }});
}

void AddShow(CLI::App& app, Commands& commands) {
  auto o = std::make_shared<ShowOptions>();
  CLI::App* cmd = app.add_subcommand(
      "show", "Print the datasets as text tables, details under their master records");
  AddFrom(cmd, o->from);
  AddInput(cmd, o->input);
  commands.push_back({"show", cmd, [o] { RunShow(*o); }});
}

void AddExport(CLI::App& app, Commands& commands) {
  auto o = std::make_shared<ExportOptions>();
  CLI::App* cmd = app.add_subcommand(
      "export", "Run SQLite queries into linked datasets and write them as one document");
  cmd->add_option("--db", o->database, "SQLite database file (opened read-only)")->required();
  AddTo(cmd, o->to, "Unit whose writer writes the document");
  cmd->add_option("-o,--output", o->output, "Output file (default: standard output)");
  cmd->add_option("--query", o->queries,
                  "NAME=SQL: a dataset NAME holding the query's rows (repeatable, in order)")
      ->required()
      ->allow_extra_args(false);
  cmd->add_option("--link", o->links,
                  "DETAIL:MASTER:INDEXFIELDS:MASTERFIELDS: make DETAIL a detail of MASTER "
                  "(field lists \";\"-separated; repeatable)")
      ->allow_extra_args(false);
  commands.push_back({"export", cmd, [o] { RunExport(*o); }});
}

void AddImport(CLI::App& app, Commands& commands) {
  auto o = std::make_shared<ImportOptions>();
  CLI::App* cmd = app.add_subcommand(
      "import", "Store every dataset of a document as a table of TEXT columns, in one transaction");
  cmd->add_option("--db", o->database, "SQLite database file (created when missing)")->required();
  AddFrom(cmd, o->from);
  cmd->add_flag("--replace", o->replace, "Replace tables that exist already");
  AddInput(cmd, o->input);
  commands.push_back({"import", cmd, [o] { RunImport(*o); }});
}

}  // namespace

void AddDataCommands(CLI::App& app, Commands& commands) {
  AddConvert(app, commands);
  AddValidate(app, commands);
  AddShow(app, commands);
  AddExport(app, commands);
  AddImport(app, commands);
}

}  // namespace nvk::tool
