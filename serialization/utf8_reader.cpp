/*
 * Reads the data-source list from 8-bit text, either in a form the caller names or by the rules of
 * a numbered unit. Both overloads end in one template that pairs the form with a dataset class.
 */
#include <nvk/datasets/nvkDataSet.h>
#include <nvk/datasets/nvkDataSet2.h>
#include <nvk/db/client_dataset.h>
#include <nvk/serialization/detail/dataset_classes.h>
#include <nvk/serialization/detail/reader.h>
#include <nvk/serialization/utf8_reader.h>

#include <stdexcept>
#include <string>

namespace nvk::serialization {

namespace {

template <typename T>
nvk::rtl::TObjectList* Read(std::string_view text, nvk::json::TextForm form) {
  const detail::DataSetClassOf<T> cls;
  return detail::ReadDataSourceListUtf8(text, form, cls);
}

}  // namespace

nvk::rtl::TObjectList* ReadDataSourceListUtf8(std::string_view text, nvk::json::TextForm form) {
  return Read<nvk::db::TClientDataSet>(text, form);
}

// The number picks form and class together: 1 gives LkJSON with TClientDataSet, while 3 gives
// SuperObject with nvkDataSet::TnvkDataSet.
nvk::rtl::TObjectList* ReadDataSourceListUtf8(std::string_view text, int unit) {
  using nvk::json::TextForm;
  switch (unit) {
    case 1:
      return Read<nvk::db::TClientDataSet>(text, TextForm::LkJSON);
    case 2:
      return Read<nvk::db::TClientDataSet>(text, TextForm::SuperObject);
    case 3:
    case 4:
      return Read<nvkDataSet::TnvkDataSet>(text, TextForm::SuperObject);
    case 5:
    case 6:
      return Read<nvkDataSet2::TnvkDataSet>(text, TextForm::SuperObject);
    default:
      // Numbers outside 1 to 6, such as 0 or 7, throw before the text is looked at.
      throw std::out_of_range("no serializer unit is numbered " + std::to_string(unit));
  }
}

}  // namespace nvk::serialization
