#pragma once
// The commands of the nvk tool, each taking its parsed options. A command
// writes its result to standard output (or the -o file) only once the whole
// work has succeeded; it raises ToolError (work failed, exit code 1) or
// UsageError (options that do not fit together, exit code 2) otherwise,
// with a message that says what and where.

#include <nvk/tools/command.h>
#include <nvk/tools/formats.h>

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
  // "document", or "json": the input is plain nested JSON (ReadPlainJson),
  // its details linked by links (DETAIL:MASTER:INDEXFIELDS:MASTERFIELDS).
  std::string from_format = "document";
  std::vector<std::string> links;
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
  ShowFormatOptions format;
};
void RunShow(const ShowOptions& o);

struct ExportOptions {
  std::string database;
  int to = 2;
  std::string output;
  // The datasets, in option order: NAME=SQL for a --query, or the table
  // name of a --table (SELECT * FROM it ORDER BY its primary key, or rowid).
  struct Source {
    bool table = false;
    std::string text;
  };
  std::vector<Source> sources;
  std::vector<std::string> links;  // DETAIL:MASTER:INDEXFIELDS:MASTERFIELDS
  // "auto": each dataset of a --table that no --link makes a detail is
  // linked to the --table dataset its FOREIGN KEY declarations refer to (a
  // table whose keys refer to two of them is a usage error: give its
  // --link).
  std::string links_auto;
  // The link warnings (master fields not unique, detail rows left out) are
  // errors.
  bool strict = false;
};
// Writes the datasets, details under their masters. Before writing it
// checks each link on the rows the queries gave: when the master fields are
// not unique among the master's rows, the detail rows that go with a shared
// value are written under each of those master rows; detail rows whose link
// values match no master row are not written at all. Each is a warning on
// standard error ("items: 1 of 4 rows match no orders row and are not
// written"), and with strict an error.
void RunExport(const ExportOptions& o);

struct ImportOptions {
  std::string database;
  int from = 2;
  std::string input;
  bool replace = false;
  // Every column TEXT, as the values are written in the document.
  bool text = false;
  std::vector<std::string> primary_keys;  // DATASET=FIELDS (";"-separated)
};
// Prints "<db>: <T> tables, <R> rows (name count, ...)". Column types: a
// column is INTEGER when each of its values is a decimal integer written as
// SQLite gives it back (no sign but "-", no leading zero, no "-0", within 64
// bits), REAL when each is a number whose text the export writes back
// exactly (FloatToStr, read back to the same double: 0.1 and 1234567.89 are,
// 1e5 and 1.50 are not), TEXT otherwise, and TEXT when there is no value at
// all. So no value is changed by its column's type. Keys: each detail link
// of the document becomes FOREIGN KEY (INDEXFIELDS) REFERENCES
// master(MASTERFIELDS) with an index on the detail's fields, and the master
// fields get a UNIQUE index, when the master fields are unique among the
// master's stored rows and every detail row's values are among them;
// otherwise the table gets no foreign key and standard error says why. When
// the command made the database file and fails, the file is removed. In
// Firebird and PostgreSQL the types are BIGINT, DOUBLE PRECISION and TEXT
// (Firebird: VARCHAR as long as the longest value, or a text BLOB past 1000
// characters); o.database takes what nvk::database::Open takes.
void RunImport(const ImportOptions& o);

}  // namespace nvk::tool
