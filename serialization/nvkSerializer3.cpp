#include "serialization/nvkSerializer3.h"

#include "datasets/nvkDataSet.h"
#include "serialization/detail/dataset_classes.h"
#include "serialization/detail/reader.h"
#include "serialization/detail/writer.h"

namespace nvkSerializer3 {

rtl::String SerializeTDataSourceList(const rtl::TObjectList* List) {
  return serialization::detail::WriteDataSourceList(List, json::TextForm::SuperObject);
}

rtl::TObjectList* DeSerializeTDataSourceList(std::u16string_view Text) {
  const serialization::detail::ComponentDataSetClass<nvkDataSet::TnvkDataSet> cls;
  return serialization::detail::ReadDataSourceList(
      Text, serialization::detail::Dialect::SuperObject, cls);
}

}  // namespace nvkSerializer3
