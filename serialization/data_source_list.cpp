/*
 * Tears down a data-source list in two phases: it gathers the pointers while the objects are still
 * alive, then deletes from that snapshot.
 */
#include <nvk/db/dataset.h>
#include <nvk/serialization/data_source_list.h>

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace nvk::serialization {

void FreeDataSourceList(nvk::rtl::TObjectList* List) noexcept {
  if (List == nullptr) return;
  std::vector<nvk::rtl::TObject*> items(List->begin(), List->end());
  std::reverse(items.begin(), items.end());
  std::vector<nvk::db::TDataSet*> data_sets;
  std::unordered_set<const nvk::rtl::TObject*> seen;
  for (nvk::rtl::TObject* item : items)
    if (auto* source = dynamic_cast<nvk::db::TDataSource*>(item); source && source->DataSet())
      if (seen.insert(source->DataSet()).second) data_sets.push_back(source->DataSet());
  // The list must not free its items a second time.
  List->SetOwnsObjects(false);
  for (nvk::db::TDataSet* ds : data_sets) delete ds;
  // The set already holds the datasets deleted above, so an item that is one of them, or that is
  // listed twice, is not deleted again.
  for (nvk::rtl::TObject* item : items)
    if (item != nullptr && seen.insert(item).second) delete item;
  delete List;
}

}  // namespace nvk::serialization
