#pragma once
// Not part of the library interface: what binds a serializer unit. Each
// unit's two functions are those of one Unit: its text form, which fixes
// the writer's output and the reader's parser and rules, and the dataset
// class that its reader builds. The contract the units keep is written
// once, in <nvk/serialization/data_source_list.h>.

#include <nvk/json/text.h>
#include <nvk/rtl/lists.h>
#include <nvk/rtl/string.h>
#include <nvk/serialization/detail/dataset_classes.h>
#include <nvk/serialization/detail/reader.h>
#include <nvk/serialization/detail/writer.h>

#include <string_view>

namespace nvk::serialization::detail {

// `T` is a client dataset class (TClientDataSet or derived from it) or a
// dataset component class (TnvkCDSDataSetComponent or derived from it), as
// DataSetClassOf tells them apart.
template <nvk::json::TextForm Form, typename T>
struct Unit {
  static nvk::rtl::String Serialize(const nvk::rtl::TObjectList* list) {
    return WriteDataSourceList(list, Form);
  }
  static nvk::rtl::TObjectList* DeSerialize(std::u16string_view text) {
    const DataSetClassOf<T> cls;
    return ReadDataSourceList(text, Form, cls);
  }
};

}  // namespace nvk::serialization::detail
