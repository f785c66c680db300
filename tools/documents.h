#pragma once
// What the commands of the nvk tool share: reading a document with a unit,
// writing one, and walking the datasets of a read list.

#include <nvk/rtl/lists.h>
#include <nvk/rtl/string.h>
#include <nvk/serialization/data_source_list.h>
#include <nvk/tools/cli_io.h>
#include <nvk/tools/units.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace nvk::db {
class TDataSet;
}  // namespace nvk::db

namespace nvk::tool {

// Work from this size on gets progress lines (on a terminal); smaller work
// is over before a line could be read.
inline constexpr size_t kLargeDocument = size_t{4} << 20;  // code units
inline constexpr int64_t kManyRecords = 65536;

// "unit 2 (nvkSerializer2)".
std::string UnitLabel(const Unit& u);

// Reads and parses the input with unit from; large tells whether it was a
// large document. An empty input reads as an empty list, and standard error
// says "<command>: <input>: empty document" (the failed export before a pipe
// shows up there rather than as silence). Raises ToolError.
nvk::serialization::DataSourceListPtr ReadDocument(const std::string& command,
                                                   const std::string& input, int from,
                                                   Progress& progress, bool* large = nullptr);

// Writes the list in the unit's form, as UTF-8, into the output at path
// (Output: standard output for "" and "-", a file whole or not at all),
// streamed as the writer makes it: the whole text is never in memory.
// Raises ToolError.
void WriteDocument(const Unit& to, const nvk::rtl::TObjectList* list, const std::string& path);

// The datasets of the list's data sources, in list order.
std::vector<nvk::db::TDataSet*> DatasetsOf(const nvk::rtl::TObjectList& list);

// Lets every detail of a read list show all of its records, not only those
// of its master's current record. The list is released afterwards, so the
// links are not restored.
void DetachDetails(const std::vector<nvk::db::TDataSet*>& datasets);

// Calls work(i) for every i below count, as many calls at a time as the
// machine runs threads (fewer when no thread can be had), in that order of
// start; each call must touch only what no other call touches (one dataset
// each, its cursor and fields, once the details are detached). Once every
// call is over, raises the error of the lowest i that failed.
void RunEach(size_t count, const std::function<void(size_t)>& work);

// True when no field of the current record has a value.
bool Valueless(const nvk::db::TDataSet& data);

// The ";"-separated names of a field list ("id;line").
std::vector<std::string> SplitFieldNames(const std::string& names);

}  // namespace nvk::tool
