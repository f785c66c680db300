#include "serialization/nvkSerializer.h"

#include "platform/db/client_dataset.h"
#include "serialization/detail/dataset_classes.h"
#include "serialization/detail/reader.h"
#include "serialization/detail/writer.h"

namespace nvkSerializer {

rtl::String SerializeTDataSourceList(const rtl::TObjectList* List) {
  return serialization::detail::WriteDataSourceList(List, json::TextForm::LkJSON);
}

rtl::TObjectList* DeSerializeTDataSourceList(std::u16string_view Text) {
  const serialization::detail::ClientDataSetClass<db::TClientDataSet> cls;
  return serialization::detail::ReadDataSourceList(Text, serialization::detail::Dialect::LkJSON,
                                                   cls);
}

}  // namespace nvkSerializer
