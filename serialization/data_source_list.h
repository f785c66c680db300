#pragma once
// Release of the data-source lists that the serializer units' readers
// return: one call, or an owning pointer, frees the list with everything in
// it, for the result of any unit.

#include <nvk/export/nvk_export.h>
#include <nvk/rtl/lists.h>

#include <memory>

namespace nvk::serialization {

// Frees `List` and what it holds: first the dataset of every data source in
// it (each dataset once, from the last item to the first, so details go
// before their masters), then every item, then the list itself. For the
// results of nvkSerializer3 and nvkSerializer4, freeing a dataset also frees
// the dataset component that wraps it. Null does nothing. Raises nothing.
NVK_EXPORT void FreeDataSourceList(nvk::rtl::TObjectList* List) noexcept;

struct DataSourceListDeleter {
  void operator()(nvk::rtl::TObjectList* List) const noexcept { FreeDataSourceList(List); }
};

// Owns a reader's result and frees it as FreeDataSourceList does:
//   nvk::serialization::DataSourceListPtr list(nvkSerializer2::DeSerializeTDataSourceList(text));
using DataSourceListPtr = std::unique_ptr<nvk::rtl::TObjectList, DataSourceListDeleter>;

}  // namespace nvk::serialization
