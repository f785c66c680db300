#pragma once
// Text tables of a list of data sources, for `nvk show`: each top-level
// dataset as an aligned table, and under each of its records the records of
// its details that belong to that record, indented by level.

#include <nvk/rtl/lists.h>

#include <cstddef>
#include <string>
#include <vector>

namespace nvk::db {
class TDataSet;
class TField;
}  // namespace nvk::db

namespace nvk::tool {

// The fields of a dataset built by a document reader, in the order of the
// document's field entries. The readers build fields in the reverse order of
// the entries, so this is the field list reversed; tables, imports and the
// record counts of the tool show columns as the document has them.
std::vector<nvk::db::TField*> DocumentOrder(const nvk::db::TDataSet& data);

// True when the dataset is linked to a master that has a dataset.
bool HasMaster(const nvk::db::TDataSet& data);

// The datasets linked to data as its details, in link order.
std::vector<nvk::db::TDataSet*> DetailsOf(const nvk::db::TDataSet& data);

struct TableOptions {
  // Values wider than this many columns are cut, ending in "…"; 0: never.
  std::size_t max_width = 40;
  // Spaces of indentation per level of detail.
  std::size_t indent = 4;
};

// The tables of every dataset of list (items are TDataSource objects) that
// has no master, in list order, each followed by a blank line. Control
// characters in names and values are shown as escapes (EscapeControls), so
// one record is always one line and nothing steers the terminal. Widths are
// display widths (DisplayWidth: combining marks take no column, wide
// characters two). Moves the cursors of the datasets, changes nothing else. UTF-8.
std::string RenderTables(const nvk::rtl::TObjectList& list, const TableOptions& options = {});
// The same for the given datasets, in that order, each with its details.
std::string RenderTables(const std::vector<nvk::db::TDataSet*>& tops,
                         const TableOptions& options = {});

}  // namespace nvk::tool
