#pragma once
// The property that both reader fuzzers check: a text is read into a list,
// or refused with one of the errors that the readers document; a list read
// is whole (open datasets behind data sources) and, written again by the
// unit's own writer, reads back into as many datasets. Everything is freed.

#include <cstdlib>

#include "platform/db/dataset.h"
#include "platform/json/error.h"
#include "platform/rtl/exception.h"
#include "serialization/data_source_list.h"

namespace serialization_fuzz {

inline void Check(bool condition) {
  if (!condition) std::abort();
}

template <typename Serialize, typename Deserialize>
void CheckReader(const rtl::String& text, Serialize serialize, Deserialize deserialize) {
  serialization::DataSourceListPtr list;
  try {
    list.reset(deserialize(text));
  } catch (const json::EJSONError&) {
    return;
  } catch (const rtl::EDatabaseError&) {
    return;
  } catch (const rtl::EComponentError&) {
    return;
  } catch (const rtl::EVariantError&) {
    return;
  }
  Check(list != nullptr && !list->OwnsObjects());
  for (rtl::TObject* item : *list) {
    auto* source = dynamic_cast<db::TDataSource*>(item);
    Check(source != nullptr && source->DataSet() != nullptr && source->DataSet()->Active());
  }
  const rtl::String written = serialize(list.get());
  Check(written.empty() == (list->Count() == 0));
  serialization::DataSourceListPtr again(deserialize(written));
  Check(again->Count() == list->Count());
}

}  // namespace serialization_fuzz
