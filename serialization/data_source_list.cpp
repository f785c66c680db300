#include "serialization/data_source_list.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "platform/db/dataset.h"

namespace serialization {

void FreeDataSourceList(rtl::TObjectList* List) noexcept {
  if (List == nullptr) return;
  std::vector<rtl::TObject*> items(List->begin(), List->end());
  std::reverse(items.begin(), items.end());
  std::vector<db::TDataSet*> data_sets;
  std::unordered_set<const rtl::TObject*> seen;
  for (rtl::TObject* item : items)
    if (auto* source = dynamic_cast<db::TDataSource*>(item); source && source->DataSet())
      if (seen.insert(source->DataSet()).second) data_sets.push_back(source->DataSet());
  // The list must not free its items a second time.
  List->SetOwnsObjects(false);
  for (db::TDataSet* ds : data_sets) delete ds;
  for (rtl::TObject* item : items)
    if (item != nullptr && seen.insert(item).second) delete item;
  delete List;
}

}  // namespace serialization
