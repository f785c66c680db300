// The streamed reader against the tree reader, in both dialects and both
// encodings: the default read gives exactly what the tree read gives (the
// datasets, field by field and record by record, or the same error with the
// same message), and a streamed read that does not fall back gives the tree
// read's datasets, with its field entries parsed or read straight off the
// text alike. The records of each top-level dataset loaded on several
// threads (the text cut however short it is) give the one-thread result, or
// the same error, on either path.

#include <nvk/json/error.h>
#include <nvk/rtl/exception.h>
#include <nvk/serialization/data_source_list.h>
#include <nvk/serialization/detail/dataset_classes.h>
#include <nvk/serialization/detail/reader.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <typeinfo>

#include "serialization/fixtures.h"

namespace {

using nvk::json::TextForm;
using nvk::serialization::detail::LoadThreads;
using nvk::serialization::detail::ReadPath;

const nvk::serialization::detail::ClientDataSetClass<nvk::db::TClientDataSet> kClientDataSet;

// Where each dataset of the list stands, and how many records it shows.
std::string Cursors(const nvk::rtl::TObjectList* list) {
  std::string out;
  for (nvk::rtl::TObject* item : *list) {
    nvk::db::TDataSet* ds = static_cast<nvk::db::TDataSource*>(item)->DataSet();
    out += std::to_string(ds->RecNo()) + "/" + std::to_string(ds->RecordCount()) + " ";
  }
  return out;
}

std::string Outcome(std::string_view bytes, TextForm form, bool utf8, ReadPath path,
                    LoadThreads threads = {1}) {
  try {
    nvk::serialization::DataSourceListPtr list(
        utf8 ? nvk::serialization::detail::ReadDataSourceListUtf8(bytes, form, kClientDataSet, path,
                                                                  threads)
             : nvk::serialization::detail::ReadDataSourceList(nvk::rtl::FromUtf8(bytes), form,
                                                              kClientDataSet, path, threads));
    const std::string cursors = Cursors(list.get());
    return "list " + cursors + nvk::serialization::test_support::Describe(list.get());
  } catch (const nvk::json::EJSONError& e) {
    return "fault EJSONError " + nvk::rtl::ToUtf8(e.Message()) + " @" + std::to_string(e.Offset());
  } catch (const nvk::rtl::Exception& e) {
    return std::string("fault ") + typeid(e).name() + " " + nvk::rtl::ToUtf8(e.Message());
  } catch (const nvk::serialization::detail::NotStreamed&) {
    return "not streamed";
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (TextForm form : {TextForm::SuperObject, TextForm::LkJSON}) {
    for (bool utf8 : {false, true}) {
      const std::string tree = Outcome(bytes, form, utf8, ReadPath::Tree);
      if (Outcome(bytes, form, utf8, ReadPath::Fast) != tree) std::abort();
      const std::string streamed = Outcome(bytes, form, utf8, ReadPath::StreamOnly);
      if (streamed.rfind("list ", 0) == 0 && streamed != tree) std::abort();
      const std::string direct = Outcome(bytes, form, utf8, ReadPath::DirectOnly);
      if (direct.rfind("list ", 0) == 0 && direct != tree) std::abort();
      // The thread count from the input's length, so that every count is met.
      const LoadThreads cut_anywhere{2 + static_cast<unsigned>(size % 4), 0};
      if (Outcome(bytes, form, utf8, ReadPath::StreamOnly, cut_anywhere) != streamed) std::abort();
      if (Outcome(bytes, form, utf8, ReadPath::Fast, cut_anywhere) != tree) std::abort();
    }
  }
  return 0;
}
