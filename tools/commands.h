#pragma once
// The commands of the nvk tool, each taking its parsed options. A command
// writes its result to standard output (or the -o file) only once the whole
// work has succeeded; it raises ToolError (work failed, exit code 1) or
// UsageError (options that do not fit together, exit code 2) otherwise,
// with a message that says what and where.

#include <nvk/tools/command.h>

#include <string>
#include <vector>

namespace nvk::tool {

// Adds convert, validate, show, export and import to the tool.
void AddDataCommands(CLI::App& app, Commands& commands);

struct ConvertOptions {
  int from = 2;
  int to = 0;          // 0: the same as from
  std::string output;  // "" or "-": standard output
  std::string input;   // "" or "-": standard input
};
void RunConvert(const ConvertOptions& o);

struct ValidateOptions {
  int from = 2;
  std::string input;
};
// Prints "<input>: <D> datasets, <R> records" and, when some records hold
// no value at all, "(<N> of them without values)".
void RunValidate(const ValidateOptions& o);

struct ShowOptions {
  int from = 2;
  std::string input;
};
void RunShow(const ShowOptions& o);

struct ExportOptions {
  std::string database;
  int to = 2;
  std::string output;
  std::vector<std::string> queries;  // NAME=SQL, in option order
  std::vector<std::string> links;    // DETAIL:MASTER:INDEXFIELDS:MASTERFIELDS
};
void RunExport(const ExportOptions& o);

struct ImportOptions {
  std::string database;
  int from = 2;
  std::string input;
  bool replace = false;
};
// Prints "<db>: <T> tables, <R> rows (name count, ...)".
void RunImport(const ImportOptions& o);

}  // namespace nvk::tool
