#pragma once
// The property that both reader fuzzers check: a text is read into a list,
// or refused with one of the errors that the readers document; a list read
// is whole (open datasets behind data sources) and, written again by the
// unit's own writer, reads back into as many datasets. Everything is freed.

#include <nvk/db/dataset.h>
#include <nvk/json/error.h>
#include <nvk/rtl/exception.h>
#include <nvk/serialization/data_source_list.h>

#include <cstdlib>

namespace nvk::serialization_fuzz {

inline void Check(bool condition) {
  if (!condition) std::abort();
}

template <typename Serialize, typename Deserialize>
void CheckReader(const nvk::rtl::String& text, Serialize serialize, Deserialize deserialize) {
  nvk::serialization::DataSourceListPtr list;
  try {
    list.reset(deserialize(text));
  } catch (const nvk::json::EJSONError&) {
    return;
  } catch (const nvk::rtl::EDatabaseError&) {
    return;
  } catch (const nvk::rtl::EComponentError&) {
    return;
  } catch (const nvk::rtl::EVariantError&) {
    return;
  }
  Check(list != nullptr && !list->OwnsObjects());
  for (nvk::rtl::TObject* item : *list) {
    auto* source = dynamic_cast<nvk::db::TDataSource*>(item);
    Check(source != nullptr && source->DataSet() != nullptr && source->DataSet()->Active());
  }
  const nvk::rtl::String written = serialize(list.get());
  Check(written.empty() == (list->Count() == 0));
  nvk::serialization::DataSourceListPtr again(deserialize(written));
  Check(again->Count() == list->Count());
}

}  // namespace nvk::serialization_fuzz
