/*
 * Forwards both functions to a Unit bound to nvkDataSet::TnvkDataSet; that type affects reading
 * alone, since Unit::Serialize passes just the list and the form.
 */
#include <nvk/datasets/nvkDataSet.h>
#include <nvk/serialization/detail/unit.h>
#include <nvk/serialization/nvkSerializer3.h>

namespace nvkSerializer3 {

namespace {
using Unit =
    nvk::serialization::detail::Unit<nvk::json::TextForm::SuperObject, nvkDataSet::TnvkDataSet>;
}  // namespace

nvk::rtl::String SerializeTDataSourceList(const nvk::rtl::TObjectList* List) {
  return Unit::Serialize(List);
}

nvk::rtl::TObjectList* DeSerializeTDataSourceList(std::u16string_view Text) {
  return Unit::DeSerialize(Text);
}

}  // namespace nvkSerializer3
