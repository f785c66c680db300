#include <nvk/db/client_dataset.h>
#include <nvk/db/dataset.h>
#include <nvk/rtl/exception.h>
#include <nvk/tools/cli_io.h>
#include <nvk/tools/commands.h>
#include <nvk/tools/documents.h>
#include <nvk/tools/show.h>
#include <nvk/tools/units.h>

#include <memory>
#include <utility>

namespace nvk::tool {

// ---------------------------------------------------------------------------

void RunConvert(const ConvertOptions& o) {
  Progress progress;
  bool large = false;
  nvk::serialization::DataSourceListPtr list =
      ReadDocument("convert", o.input, o.from, progress, &large);
  const Unit& to = GetUnit(o.to == 0 ? o.from : o.to);
  if (large) progress.Phase("writing with " + UnitLabel(to));
  WriteDocument(to, list.get(), o.output);
  progress.Finish();
}

void RunValidate(const ValidateOptions& o) {
  Progress progress;
  nvk::serialization::DataSourceListPtr list = ReadDocument("validate", o.input, o.from, progress);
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
  nvk::serialization::DataSourceListPtr list = ReadDocument("show", o.input, o.from, progress);
  std::string text = RenderTables(*list);
  list.reset();
  WriteOutput("-", nvk::rtl::FromUtf8(text));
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
  auto queries = std::make_shared<std::vector<std::string>>();
  auto tables = std::make_shared<std::vector<std::string>>();
  CLI::App* cmd = app.add_subcommand(
      "export", "Run SQLite queries into linked datasets and write them as one document");
  cmd->add_option("--db", o->database,
                  "Database, read in one read-only snapshot: a SQLite file (PATH or "
                  "sqlite:PATH), firebird:PATH, firebird://HOST[:PORT]/PATH or postgresql://...")
      ->required();
  AddTo(cmd, o->to, "Unit whose writer writes the document");
  cmd->add_option("-o,--output", o->output, "Output file (default: standard output)");
  CLI::Option* query =
      cmd->add_option("--query", *queries,
                      "NAME=SQL: a dataset NAME holding the query's rows (repeatable, in order)")
          ->allow_extra_args(false);
  CLI::Option* table = cmd->add_option("--table", *tables,
                                       "NAME: a dataset holding the rows of table NAME, in the "
                                       "order of its primary key or rowid (repeatable, in order)")
                           ->allow_extra_args(false);
  cmd->add_option("--link", o->links,
                  "DETAIL:MASTER:INDEXFIELDS:MASTERFIELDS: make DETAIL a detail of MASTER "
                  "(field lists \";\"-separated; repeatable)")
      ->allow_extra_args(false);
  cmd->add_option("--links", o->links_auto,
                  "auto: link the --table datasets as their FOREIGN KEY declarations say")
      ->check(CLI::IsMember({"auto"}));
  cmd->add_flag("--strict", o->strict,
                "Fail when a link leaves detail rows out or has master fields that are not unique");
  commands.push_back({"export", cmd, [o, cmd, query, table, queries, tables] {
                        // --query and --table interleave in the order typed.
                        size_t q = 0, t = 0;
                        for (const CLI::Option* option : cmd->parse_order()) {
                          if (option == query && q < queries->size())
                            o->sources.push_back({false, (*queries)[q++]});
                          if (option == table && t < tables->size())
                            o->sources.push_back({true, (*tables)[t++]});
                        }
                        if (o->sources.empty()) throw UsageError("--query or --table is required");
                        RunExport(*o);
                      }});
}

void AddImport(CLI::App& app, Commands& commands) {
  auto o = std::make_shared<ImportOptions>();
  CLI::App* cmd = app.add_subcommand(
      "import",
      "Store every dataset of a document as a table with typed columns and the document's "
      "links as foreign keys, in one transaction");
  cmd->add_option("--db", o->database,
                  "Database: a SQLite file (PATH or sqlite:PATH) or firebird:PATH, created when "
                  "missing; firebird://HOST[:PORT]/PATH or postgresql://...")
      ->required();
  AddFrom(cmd, o->from);
  cmd->add_flag("--replace", o->replace, "Replace tables that exist already");
  cmd->add_flag("--text", o->text, "Make every column TEXT");
  cmd->add_option("--pk", o->primary_keys,
                  "DATASET=FIELDS: the primary key of DATASET's table (fields \";\"-separated; "
                  "repeatable)")
      ->allow_extra_args(false);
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
