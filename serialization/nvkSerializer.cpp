/*
 * Ties the shared list writer and reader directly to the LkJSON form and TClientDataSet, without
 * going through the Unit template.
 */
#include <nvk/db/client_dataset.h>
#include <nvk/serialization/detail/dataset_classes.h>
#include <nvk/serialization/detail/reader.h>
#include <nvk/serialization/detail/writer.h>
#include <nvk/serialization/nvkSerializer.h>

namespace nvkSerializer {

nvk::rtl::String SerializeTDataSourceList(const nvk::rtl::TObjectList* List) {
  return nvk::serialization::detail::WriteDataSourceList(List, nvk::json::TextForm::LkJSON);
}

nvk::rtl::TObjectList* DeSerializeTDataSourceList(std::u16string_view Text) {
  // This local ends with the call, so nothing in the returned list may refer to it.
  const nvk::serialization::detail::ClientDataSetClass<nvk::db::TClientDataSet> cls;
  return nvk::serialization::detail::ReadDataSourceList(
      Text, nvk::serialization::detail::Dialect::LkJSON, cls);
}

}  // namespace nvkSerializer
