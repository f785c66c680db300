// nvk export: database queries (or whole tables) into linked datasets, written
// as one document.

#include <nvk/db/client_dataset.h>
#include <nvk/db/dataset.h>
#include <nvk/rtl/exception.h>
#include <nvk/tools/cli_io.h>
#include <nvk/tools/commands.h>
#include <nvk/tools/database.h>
#include <nvk/tools/documents.h>

#include <memory>
#include <set>
#include <utility>

namespace nvk::tool {

namespace {

namespace dbi = nvk::database;

const std::string kCommand = "export";

// One --query or --table: its dataset, and the data source that puts it in
// the list.
struct Query {
  std::string name, sql;
  bool table = false;  // a --table: the SQL is made once the database is open
  int64_t rows = -1;   // a --table's count of rows, for a progress bar; -1: unknown
  std::unique_ptr<nvk::db::TClientDataSet> data;
  std::unique_ptr<nvk::db::TDataSource> source;
};

// One link, its datasets as indexes into the queries.
struct Link {
  std::string text;  // as --link takes it, for messages
  size_t detail, master;
  std::string index_fields, master_fields;
};

bool SameName(const std::string& a, const std::string& b) {
  return nvk::rtl::SameText(nvk::rtl::FromUtf8(a), nvk::rtl::FromUtf8(b));
}

// The query of that name (letter case ignored), or npos.
size_t FindQuery(const std::vector<Query>& queries, const std::string& name) {
  for (size_t i = 0; i < queries.size(); ++i) {
    if (SameName(queries[i].name, name)) return i;
  }
  return std::string::npos;
}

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
  const size_t index_count = SplitFieldNames(parts[2]).size();
  const size_t master_count = SplitFieldNames(parts[3]).size();
  if (index_count != master_count) {
    auto fields = [](size_t n, const char* kind) {
      return std::to_string(n) + " " + kind + (n == 1 ? " field" : " fields");
    };
    throw UsageError("--link \"" + option + "\": " + fields(index_count, "index") + " (" +
                     parts[2] + ") but " + fields(master_count, "master") + " (" + parts[3] +
                     "); a link pairs them one to one");
  }
  return parts;
}

std::vector<Query> ParseSources(const std::vector<ExportOptions::Source>& sources) {
  std::vector<Query> queries;
  for (const ExportOptions::Source& source : sources) {
    std::string name = source.text, sql;
    if (source.table) {
      if (name.empty()) throw UsageError("--table: the table name is missing");
    } else {
      std::tie(name, sql) = SplitQuery(source.text);
    }
    if (FindQuery(queries, name) != std::string::npos) {
      throw UsageError("two datasets are named " + name + " (--query, --table)");
    }
    queries.push_back({name, sql, source.table, -1, nullptr, nullptr});
  }
  return queries;
}

void AddLink(std::vector<Link>& links, Link link, const std::vector<Query>& queries) {
  if (link.detail == link.master)
    throw UsageError("--link \"" + link.text + "\": a dataset cannot be its own master");
  for (const Link& l : links) {
    if (l.detail == link.detail)
      throw UsageError("--link: " + queries[link.detail].name + " has two masters");
  }
  links.push_back(std::move(link));
}

std::vector<Link> ParseLinks(const std::vector<std::string>& options,
                             const std::vector<Query>& queries) {
  std::vector<Link> links;
  for (const std::string& option : options) {
    std::vector<std::string> p = SplitLink(option);
    const size_t detail = FindQuery(queries, p[0]);
    const size_t master = FindQuery(queries, p[1]);
    if (detail == std::string::npos || master == std::string::npos) {
      throw UsageError("--link \"" + option + "\": no --query or --table is named " +
                       (detail == std::string::npos ? p[0] : p[1]));
    }
    AddLink(links, {option, detail, master, p[2], p[3]}, queries);
  }
  return links;
}

std::unique_ptr<dbi::Database> OpenForReading(const std::string& target) {
  try {
    std::unique_ptr<dbi::Database> database = dbi::Open(target, dbi::OpenMode::ReadOnly);
    // Every query and catalog read sees the same data.
    database->BeginSnapshot();
    return database;
  } catch (const nvk::rtl::Exception& e) {
    throw ToolError(e.what());
  }
}

std::string Utf8(std::u16string_view text) { return nvk::rtl::ToUtf8(text); }

std::string JoinNames(const std::vector<nvk::rtl::String>& names, const char* separator) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) out += (i ? separator : "") + Utf8(names[i]);
  return out;
}

// Gives each --table its SQL, and its dataset the table's name as the
// database spells it.
void ResolveTables(dbi::Database& database, std::vector<Query>& queries) {
  for (Query& q : queries) {
    if (!q.table) continue;
    std::optional<dbi::TableInfo> info = database.FindTable(nvk::rtl::FromUtf8(q.name));
    if (!info) throw ToolError(database.Label() + ": no table or view is named " + q.name);
    if (!nvk::rtl::IsValidIdent(info->name)) {
      throw ToolError("--table " + q.name +
                      ": a dataset name is an identifier (letters, digits, _); give "
                      "--query NAME=SELECT ... for this table");
    }
    q.name = Utf8(info->name);
    q.sql = database.TableQuery(*info);
    q.rows = database.CountRows(info->name);
  }
}

// --links auto: each --table dataset that no --link made a detail becomes a
// detail of the --table dataset its FOREIGN KEY declarations refer to.
void AddForeignKeyLinks(dbi::Database& database, const std::vector<Query>& queries,
                        std::vector<Link>& links) {
  for (size_t d = 0; d < queries.size(); ++d) {
    if (!queries[d].table) continue;
    bool linked = false;
    for (const Link& l : links) linked = linked || l.detail == d;
    if (linked) continue;
    std::optional<Link> found;
    for (const dbi::ForeignKey& key : database.ForeignKeys(nvk::rtl::FromUtf8(queries[d].name))) {
      const size_t m = FindQuery(queries, Utf8(key.table));
      if (m == std::string::npos || m == d || !queries[m].table) continue;
      if (found && found->master != m) {
        throw UsageError("--links auto: " + queries[d].name + " has foreign keys to both " +
                         queries[found->master].name + " and " + queries[m].name +
                         "; give its master with --link");
      }
      if (found) continue;
      const std::string index_fields = JoinNames(key.columns, ";");
      const std::string master_fields = JoinNames(key.table_columns, ";");
      found =
          Link{queries[d].name + ":" + queries[m].name + ":" + index_fields + ":" + master_fields,
               d, m, index_fields, master_fields};
    }
    if (found) AddLink(links, *std::move(found), queries);
  }
}

// Runs every query into its dataset and adds its data source to list, in
// option order. Gives the number of rows in all.
int64_t RunQueries(dbi::Database& database, std::vector<Query>& queries,
                   nvk::rtl::TObjectList& list, Progress& progress) {
  int64_t total_rows = 0;
  for (Query& q : queries) {
    try {
      q.data = std::make_unique<nvk::db::TClientDataSet>();
      q.data->SetName(nvk::rtl::FromUtf8(q.name));
      database.LoadQuery(q.sql, *q.data, [&](int64_t rows) {
        if (q.rows > 0) {
          progress.Bar("export: table " + q.name, rows, q.rows, "rows");
        } else {
          progress.Count("export: query " + q.name + ": rows", rows);
        }
      });
      total_rows += q.data->RecordCount();
      PrintStep("query " + q.name + ": " + std::to_string(q.data->RecordCount()) + " rows");
      q.source = std::make_unique<nvk::db::TDataSource>();
      q.source->SetDataSet(q.data.get());
      list.Add(q.source.get());
    } catch (const nvk::rtl::Exception& e) {
      throw ToolError(database.Label() + ": query " + q.name + ": " + e.what());
    }
  }
  progress.Finish();
  return total_rows;
}

void SetLink(const Link& l, std::vector<Query>& queries) {
  nvk::db::TClientDataSet& detail = *queries[l.detail].data;
  try {
    detail.SetMasterSource(queries[l.master].source.get());
    detail.SetIndexFieldNames(nvk::rtl::FromUtf8(l.index_fields));
    detail.SetMasterFields(nvk::rtl::FromUtf8(l.master_fields));
  } catch (const nvk::rtl::Exception& e) {
    throw ToolError("--link " + l.text + ": " + e.what());
  }
}

// The values of fields in the current record as one key; a null value is
// told apart from every text.
std::string KeyOf(const std::vector<nvk::db::TField*>& fields) {
  std::string key;
  for (nvk::db::TField* f : fields) {
    key += f->IsNull() ? std::string("\x01") : "\x02" + Utf8(f->AsString());
    key += '\0';
  }
  return key;
}

std::vector<nvk::db::TField*> FieldsOf(nvk::db::TDataSet& data, const std::string& names) {
  std::vector<nvk::db::TField*> out;
  for (const std::string& name : SplitFieldNames(names))
    out.push_back(data.FieldByName(nvk::rtl::FromUtf8(name)));
  return out;
}

// What the writer will do with the rows of one link, found by making the
// link alone (no other link is set yet, so every master row is there) and
// visiting each master row: the warnings for master rows that share their
// link values, and for detail rows that no master row takes.
std::vector<std::string> CheckLink(const Link& l, std::vector<Query>& queries) {
  nvk::db::TClientDataSet& detail = *queries[l.detail].data;
  nvk::db::TClientDataSet& master = *queries[l.master].data;
  const int64_t detail_rows = detail.RecordCount();
  SetLink(l, queries);
  std::set<std::string> keys;
  int64_t repeated = 0, matched = 0;
  try {
    const std::vector<nvk::db::TField*> fields = FieldsOf(master, l.master_fields);
    for (master.First(); !master.Eof(); master.Next()) {
      if (keys.insert(KeyOf(fields)).second) {
        matched += detail.RecordCount();
      } else {
        ++repeated;
      }
    }
  } catch (const nvk::rtl::Exception& e) {
    throw ToolError("--link " + l.text + ": " + e.what());
  }
  detail.SetMasterSource(nullptr);
  std::vector<std::string> warnings;
  const std::string& master_name = queries[l.master].name;
  if (repeated > 0) {
    warnings.push_back("--link " + l.text + ": the master fields " + l.master_fields +
                       " are not unique among the rows of " + master_name + " (" +
                       std::to_string(repeated) + " of " + std::to_string(master.RecordCount()) +
                       " rows repeat a value), so their detail rows are written more than once");
  }
  if (matched < detail_rows) {
    warnings.push_back(queries[l.detail].name + ": " + std::to_string(detail_rows - matched) +
                       " of " + std::to_string(detail_rows) + " rows match no " + master_name +
                       " row and are not written");
  }
  return warnings;
}

void CheckLinks(const std::vector<Link>& links, std::vector<Query>& queries, bool strict) {
  size_t count = 0;
  for (const Link& l : links) {
    for (const std::string& warning : CheckLink(l, queries)) {
      PrintMessage(kCommand, warning);
      ++count;
    }
  }
  if (strict && count > 0) {
    throw ToolError(
        "--strict: the links above leave rows out or write them more than once; "
        "nothing is written");
  }
}

}  // namespace

void RunExport(const ExportOptions& o) {
  // Options first, so that a usage error never waits for a query.
  std::vector<Query> queries = ParseSources(o.sources);
  std::vector<Link> links = ParseLinks(o.links, queries);

  Progress progress;
  std::unique_ptr<dbi::Database> database = OpenForReading(o.database);
  try {
    ResolveTables(*database, queries);
    if (!o.links_auto.empty()) AddForeignKeyLinks(*database, queries, links);
  } catch (const dbi::EDatabaseError& e) {
    throw ToolError(database->Label() + ": " + e.what());
  }
  nvk::rtl::TObjectList list(false);
  const int64_t total_rows = RunQueries(*database, queries, list, progress);
  CheckLinks(links, queries, o.strict);
  for (const Link& l : links) SetLink(l, queries);
  const Unit& to = GetUnit(o.to);
  if (total_rows >= kManyRecords) progress.Phase("export: writing with " + UnitLabel(to));
  WriteDocument(to, &list, o.output);
  progress.Finish();
}

}  // namespace nvk::tool
