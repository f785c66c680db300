/*
 * Forwards both functions to a Unit bound to nvkDataSet2::TnvkDataSet; the namespace matters,
 * because nvkDataSet declares a different class under the same name.
 */
#include <nvk/datasets/nvkDataSet2.h>
#include <nvk/serialization/detail/unit.h>
#include <nvk/serialization/nvkSerializer5.h>

namespace nvkSerializer5 {

namespace {
using Unit =
    nvk::serialization::detail::Unit<nvk::json::TextForm::SuperObject, nvkDataSet2::TnvkDataSet>;
}  // namespace

nvk::rtl::String SerializeTDataSourceList(const nvk::rtl::TObjectList* List) {
  return Unit::Serialize(List);
}

nvk::rtl::TObjectList* DeSerializeTDataSourceList(std::u16string_view Text) {
  return Unit::DeSerialize(Text);
}

}  // namespace nvkSerializer5
