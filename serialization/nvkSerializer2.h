#pragma once
// nvkSerializer2: writes the data-source list document in the SuperObject form; its reader
// builds nvk::db::TClientDataSet objects. Both functions keep the contract that
// <nvk/serialization/data_source_list.h> gives for every unit.

#include <nvk/export/nvk_export.h>
#include <nvk/rtl/lists.h>
#include <nvk/rtl/string.h>
#include <nvk/serialization/data_source_list.h>

#include <string_view>

namespace nvkSerializer2 {

NVK_EXPORT nvk::rtl::String SerializeTDataSourceList(const nvk::rtl::TObjectList* List);
NVK_EXPORT nvk::rtl::TObjectList* DeSerializeTDataSourceList(std::u16string_view Text);

}  // namespace nvkSerializer2
