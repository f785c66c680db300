/*
 * Forwards both functions to one Unit instantiation, so a single alias fixes the written form, the
 * reader's rules and the TClientDataSet class the reader builds.
 */
#include <nvk/db/client_dataset.h>
#include <nvk/serialization/detail/unit.h>
#include <nvk/serialization/nvkSerializer2.h>

namespace nvkSerializer2 {

namespace {
using Unit =
    nvk::serialization::detail::Unit<nvk::json::TextForm::SuperObject, nvk::db::TClientDataSet>;
}  // namespace

nvk::rtl::String SerializeTDataSourceList(const nvk::rtl::TObjectList* List) {
  return Unit::Serialize(List);
}

nvk::rtl::TObjectList* DeSerializeTDataSourceList(std::u16string_view Text) {
  return Unit::DeSerialize(Text);
}

}  // namespace nvkSerializer2
