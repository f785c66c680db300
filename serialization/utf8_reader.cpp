#include <nvk/db/client_dataset.h>
#include <nvk/serialization/detail/dataset_classes.h>
#include <nvk/serialization/detail/reader.h>
#include <nvk/serialization/utf8_reader.h>

namespace nvk::serialization {

nvk::rtl::TObjectList* ReadDataSourceListUtf8(std::string_view text, nvk::json::TextForm form) {
  const detail::DataSetClassOf<nvk::db::TClientDataSet> cls;
  return detail::ReadDataSourceListUtf8(text, form, cls);
}

}  // namespace nvk::serialization
