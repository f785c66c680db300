#pragma once
// What `nvk show` prints: the datasets of a read document as text tables,
// CSV, plain nested JSON or one JSON record per line.

#include <nvk/rtl/lists.h>

#include <cstddef>
#include <string>
#include <vector>

namespace nvk::db {
class TDataSet;
}  // namespace nvk::db

namespace nvk::tool {

struct ShowFormatOptions {
  std::string format = "table";  // table, csv, json or ndjson
  // A dataset to show alone (letter case ignored); a detail shows all its
  // records, each once, with its own details. Empty: every top-level dataset.
  std::string dataset;
  bool typed = false;          // json and ndjson: PlainJsonOptions::typed
  std::size_t max_width = 40;  // table: columns of a value before it is cut; 0: never
  // DATASET=EXPR: only the records of DATASET that pass the filter
  // expression (the grammar of TDataSet::Filter) are shown, with their
  // details.
  std::vector<std::string> filters;
  // The filters compare text with accents and letter case folded
  // (TFilterOption::FoldAccents): "JOSE" passes "José".
  bool fold = false;
};

// Sets the filter of each DATASET=EXPR on the dataset of that name (letter
// case ignored). Raises UsageError "--filter <option>: <what>" for a
// missing "=", a dataset the document lacks, or an expression the filter
// refuses.
void ApplyFilters(const nvk::rtl::TObjectList& list, const std::vector<std::string>& filters,
                  bool fold);

// The datasets a show prints: the one named by options.dataset (unlinked
// from its master when it is a detail), or every top-level dataset. Raises
// UsageError naming the datasets there are when the name matches none.
std::vector<nvk::db::TDataSet*> SelectDatasets(const nvk::rtl::TObjectList& list,
                                               const std::string& dataset);

// The dataset as RFC 4180 CSV: a header row of the field names in the
// document's order, then a row per record (records without any value left
// out), fields quoted when they hold a comma, a quotation mark, a carriage
// return or a line feed (quotation marks doubled), each row ending in CR LF.
// Values exactly as the document holds them. UTF-8.
std::string RenderCsv(nvk::db::TDataSet& data);

// The output of a show, after ApplyFilters. csv and ndjson print one dataset: with several to
// choose from, options.dataset must name one (UsageError otherwise). Moves
// the cursors of the datasets and may unlink the named one from its master.
std::string RenderShow(const nvk::rtl::TObjectList& list, const ShowFormatOptions& options);

}  // namespace nvk::tool
