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

std::string unit_label(const Unit& u) {
  return "unit " + std::to_string(u.number) + " (" + u.name + ")";
}

// Reads and parses the input; large tells whether it was a large document.
nvk::serialization::DataSourceListPtr read_document(const std::string& input, int from,
                                                    Progress& progress, bool* large = nullptr) {
  const std::string label = input_label(input);
  nvk::rtl::String text = read_input(input);
  const Unit& u = unit(from);
  if (large != nullptr) *large = text.size() >= kLargeDocument;
  if (text.size() >= kLargeDocument) progress.phase("reading " + label);
  try {
    nvk::serialization::DataSourceListPtr list = read_list(u, text);
    progress.finish();
    return list;
  } catch (const nvk::rtl::Exception& e) {
    throw ToolError(label + ": " + unit_label(u) + " cannot read the document: " + e.what());
  }
}

// The list written in the unit's form.
nvk::rtl::String write_document(const Unit& to, const nvk::rtl::TObjectList* list) {
  try {
    return to.serialize(list);
  } catch (const nvk::rtl::Exception& e) {
    throw ToolError(unit_label(to) + " cannot write the document: " + e.what());
  }
}

std::vector<nvk::db::TDataSet*> datasets_of(const nvk::rtl::TObjectList& list) {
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
void detach_details(const std::vector<nvk::db::TDataSet*>& datasets) {
  for (nvk::db::TDataSet* data : datasets) {
    if (auto* client = dynamic_cast<nvk::db::TClientDataSet*>(data))
      client->SetMasterSource(nullptr);
  }
}

bool valueless(const nvk::db::TDataSet& data) {
  for (int i = 0; i < data.FieldCount(); ++i) {
    if (!data.Fields()->Fields(i)->IsNull()) return false;
  }
  return true;
}

std::string utf8(std::u16string_view text) { return nvk::rtl::ToUtf8(text); }

// NAME=SQL, split at the first "=".
std::pair<std::string, std::string> split_query(const std::string& option) {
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

std::vector<std::string> split_link(const std::string& option) {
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

void run_convert(const ConvertOptions& o) {
  Progress progress;
  bool large = false;
  nvk::serialization::DataSourceListPtr list = read_document(o.input, o.from, progress, &large);
  const Unit& to = unit(o.to == 0 ? o.from : o.to);
  if (large) progress.phase("writing with " + unit_label(to));
  const nvk::rtl::String text = write_document(to, list.get());
  list.reset();
  progress.finish();
  write_output(o.output, text);
}

void run_validate(const ValidateOptions& o) {
  Progress progress;
  nvk::serialization::DataSourceListPtr list = read_document(o.input, o.from, progress);
  std::vector<nvk::db::TDataSet*> datasets = datasets_of(*list);
  detach_details(datasets);
  int64_t records = 0, empty = 0;
  for (nvk::db::TDataSet* data : datasets) {
    for (data->First(); !data->Eof(); data->Next()) {
      ++records;
      if (valueless(*data)) ++empty;
    }
  }
  std::string line = input_label(o.input) + ": " + std::to_string(datasets.size()) +
                     (datasets.size() == 1 ? " dataset, " : " datasets, ") +
                     std::to_string(records) + (records == 1 ? " record" : " records");
  if (empty > 0) line += " (" + std::to_string(empty) + " of them without values)";
  list.reset();
  line += "\n";
  write_output("-", nvk::rtl::FromUtf8(line));
}

void run_show(const ShowOptions& o) {
  Progress progress;
  nvk::serialization::DataSourceListPtr list = read_document(o.input, o.from, progress);
  std::string text = render_tables(*list);
  list.reset();
  write_output("-", nvk::rtl::FromUtf8(text));
}

// ---------------------------------------------------------------------------

void run_export(const ExportOptions& o) {
  struct Query {
    std::string name, sql;
    std::unique_ptr<nvk::db::TClientDataSet> data;
    std::unique_ptr<nvk::db::TDataSource> source;
  };
  // Options first, so that a usage error never waits for a query.
  std::vector<Query> queries;
  auto find = [&](const std::string& name) -> Query* {
    for (Query& q : queries) {
      if (nvk::rtl::SameText(nvk::rtl::FromUtf8(q.name), nvk::rtl::FromUtf8(name))) return &q;
    }
    return nullptr;
  };
  for (const std::string& option : o.queries) {
    auto [name, sql] = split_query(option);
    if (find(name) != nullptr) throw UsageError("--query: two queries are named " + name);
    queries.push_back({name, sql, nullptr, nullptr});
  }
  struct Link {
    std::string text;
    Query* detail;
    Query* master;
    std::string index_fields, master_fields;
  };
  std::vector<Link> links;
  for (const std::string& option : o.links) {
    std::vector<std::string> p = split_link(option);
    Query* detail = find(p[0]);
    Query* master = find(p[1]);
    if (detail == nullptr || master == nullptr) {
      throw UsageError("--link \"" + option + "\": no --query is named " +
                       (detail == nullptr ? p[0] : p[1]));
    }
    if (detail == master)
      throw UsageError("--link \"" + option + "\": a dataset cannot be its own master");
    for (const Link& l : links) {
      if (l.detail == detail) throw UsageError("--link: " + p[0] + " has two masters");
    }
    links.push_back({option, detail, master, p[2], p[3]});
  }

  Progress progress;
  std::unique_ptr<nvk::sqlite_bridge::Database> database;
  try {
    database = std::make_unique<nvk::sqlite_bridge::Database>(
        o.database, nvk::sqlite_bridge::OpenMode::kReadOnly);
  } catch (const nvk::rtl::Exception& e) {
    throw ToolError(e.what());
  }
  nvk::rtl::TObjectList list(false);
  int64_t total_rows = 0;
  for (Query& q : queries) {
    const std::string where = o.database + ": query " + q.name;
    try {
      q.data = std::make_unique<nvk::db::TClientDataSet>();
      q.data->SetName(nvk::rtl::FromUtf8(q.name));
      nvk::sqlite_bridge::load_query(*database, q.sql, *q.data, [&](int64_t rows) {
        progress.count("export: query " + q.name + ": rows", rows);
      });
      total_rows += q.data->RecordCount();
      q.source = std::make_unique<nvk::db::TDataSource>();
      q.source->SetDataSet(q.data.get());
      list.Add(q.source.get());
    } catch (const nvk::rtl::Exception& e) {
      throw ToolError(where + ": " + e.what());
    }
  }
  progress.finish();
  for (const Link& l : links) {
    try {
      l.detail->data->SetMasterSource(l.master->source.get());
      l.detail->data->SetIndexFieldNames(nvk::rtl::FromUtf8(l.index_fields));
      l.detail->data->SetMasterFields(nvk::rtl::FromUtf8(l.master_fields));
    } catch (const nvk::rtl::Exception& e) {
      throw ToolError("--link " + l.text + ": " + e.what());
    }
  }
  const Unit& to = unit(o.to);
  if (total_rows >= kManyRecords) progress.phase("export: writing with " + unit_label(to));
  const nvk::rtl::String text = write_document(to, &list);
  progress.finish();
  write_output(o.output, text);
}

// ---------------------------------------------------------------------------

void run_import(const ImportOptions& o) {
  Progress progress;
  nvk::serialization::DataSourceListPtr list = read_document(o.input, o.from, progress);
  std::vector<nvk::db::TDataSet*> datasets = datasets_of(*list);
  for (size_t i = 0; i < datasets.size(); ++i) {
    const nvk::rtl::String& name = datasets[i]->Name();
    if (name.empty()) {
      throw ToolError(input_label(o.input) + ": dataset " + std::to_string(i + 1) +
                      " has no name, and a table needs one");
    }
    for (size_t k = 0; k < i; ++k) {
      if (nvk::rtl::SameText(datasets[k]->Name(), name)) {
        throw ToolError(input_label(o.input) + ": two datasets are named " + utf8(name) +
                        ", and one table cannot take both");
      }
    }
    if (datasets[i]->FieldCount() == 0) {
      throw ToolError(input_label(o.input) + ": dataset " + utf8(name) +
                      " has no fields, and a table needs a column");
    }
  }
  detach_details(datasets);

  std::string summary;
  int64_t rows = 0, skipped = 0;
  try {
    nvk::sqlite_bridge::Database database(o.database, nvk::sqlite_bridge::OpenMode::kReadWrite);
    // One transaction for the whole document: all tables or none.
    nvk::sqlite_bridge::Transaction transaction(database);
    if (!o.replace) {
      for (nvk::db::TDataSet* data : datasets) {
        if (database.has_table(data->Name())) {
          throw ToolError(o.database + ": table " + utf8(data->Name()) +
                          " exists already (--replace replaces it)");
        }
      }
    }
    for (nvk::db::TDataSet* data : datasets) {
      const std::string name = utf8(data->Name());
      try {
        nvk::sqlite_bridge::StoreResult r = nvk::sqlite_bridge::store_dataset(
            database, *data, document_order(*data), data->Name(), {o.replace, true},
            [&](int64_t done) { progress.count("import: " + name, done); });
        rows += r.stored;
        skipped += r.skipped;
        summary += (summary.empty() ? "" : ", ") + name + " " + std::to_string(r.stored);
      } catch (const nvk::rtl::Exception& e) {
        throw ToolError(o.database + ": table " + name + ": " + e.what());
      }
    }
    if (rows >= kManyRecords) progress.phase("import: committing");
    transaction.commit();
  } catch (const nvk::rtl::Exception& e) {
    throw ToolError(e.what());
  }
  progress.finish();
  list.reset();
  std::string line = o.database + ": " + std::to_string(datasets.size()) +
                     (datasets.size() == 1 ? " table, " : " tables, ") + std::to_string(rows) +
                     (rows == 1 ? " row" : " rows");
  if (!summary.empty()) line += " (" + summary + ")";
  if (skipped > 0) line += "; " + std::to_string(skipped) + " records without values left out";
  write_output("-", nvk::rtl::FromUtf8(line + "\n"));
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
  commands.push_back({"convert", cmd, [o] { run_convert(*o); }});
}

void AddValidate(CLI::App& app, Commands& commands) {
  auto o = std::make_shared<ValidateOptions>();
  CLI::App* cmd = app.add_subcommand(
      "validate",
      "Exit 0 when the unit's reader accepts the document; count its datasets and records");
  AddFrom(cmd, o->from);
  AddInput(cmd, o->input);
  commands.push_back({"validate", cmd, [o] { run_validate(*o); }});
}

void AddShow(CLI::App& app, Commands& commands) {
  auto o = std::make_shared<ShowOptions>();
  CLI::App* cmd = app.add_subcommand(
      "show", "Print the datasets as text tables, details under their master records");
  AddFrom(cmd, o->from);
  AddInput(cmd, o->input);
  commands.push_back({"show", cmd, [o] { run_show(*o); }});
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
  commands.push_back({"export", cmd, [o] { run_export(*o); }});
}

void AddImport(CLI::App& app, Commands& commands) {
  auto o = std::make_shared<ImportOptions>();
  CLI::App* cmd = app.add_subcommand(
      "import", "Store every dataset of a document as a table of TEXT columns, in one transaction");
  cmd->add_option("--db", o->database, "SQLite database file (created when missing)")->required();
  AddFrom(cmd, o->from);
  cmd->add_flag("--replace", o->replace, "Replace tables that exist already");
  AddInput(cmd, o->input);
  commands.push_back({"import", cmd, [o] { run_import(*o); }});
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
