#include "serialization/nvkSerializer2.h"

#include "platform/db/client_dataset.h"
#include "serialization/detail/dataset_classes.h"
#include "serialization/detail/reader.h"
#include "serialization/detail/writer.h"

namespace nvkSerializer2 {

rtl::String SerializeTDataSourceList(const rtl::TObjectList* List) {
  return serialization::detail::WriteDataSourceList(List, json::TextForm::SuperObject);
}

rtl::TObjectList* DeSerializeTDataSourceList(std::u16string_view Text) {
  const serialization::detail::ClientDataSetClass<db::TClientDataSet> cls;
  return serialization::detail::ReadDataSourceList(
      Text, serialization::detail::Dialect::SuperObject, cls);
}

}  // namespace nvkSerializer2
