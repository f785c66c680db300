/*
 * Calls the shared writer and reader directly, in the SuperObject form, with
 * nvkDataSet::TnvkDataSet as the class the reader builds.
 */
#include <nvk/datasets/nvkDataSet.h>
#include <nvk/serialization/detail/dataset_classes.h>
#include <nvk/serialization/detail/reader.h>
#include <nvk/serialization/detail/writer.h>
#include <nvk/serialization/nvkSerializer4.h>

namespace nvkSerializer4 {

nvk::rtl::String SerializeTDataSourceList(const nvk::rtl::TObjectList* List) {
  return nvk::serialization::detail::WriteDataSourceList(List, nvk::json::TextForm::SuperObject);
}

nvk::rtl::TObjectList* DeSerializeTDataSourceList(std::u16string_view Text) {
  // Names the component variant outright, whereas Unit leaves that choice to DataSetClassOf; a
  // different dataset type may need another wrapper here.
  const nvk::serialization::detail::ComponentDataSetClass<nvkDataSet::TnvkDataSet> cls;
  return nvk::serialization::detail::ReadDataSourceList(
      Text, nvk::serialization::detail::Dialect::SuperObject, cls);
}

}  // namespace nvkSerializer4
