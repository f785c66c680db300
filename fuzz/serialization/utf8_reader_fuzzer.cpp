// ReadDataSourceListUtf8 against the unit of each form reading the FromUtf8
// text of the same bytes: the same datasets (as the unit's writer writes
// them), or the same error but for its offset, which counts bytes.

#include <nvk/json/error.h>
#include <nvk/rtl/exception.h>
#include <nvk/serialization/nvkSerializer.h>
#include <nvk/serialization/nvkSerializer2.h>
#include <nvk/serialization/utf8_reader.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <typeinfo>

namespace {

using nvk::json::TextForm;

// The message without the numbers of its offsets.
std::string WithoutOffsets(const nvk::rtl::String& message) {
  std::string m = nvk::rtl::ToUtf8(message);
  for (size_t at = m.find("offset "); at != std::string::npos; at = m.find("offset ", at + 7)) {
    size_t end = at + 7;
    while (end < m.size() && m[end] >= '0' && m[end] <= '9') ++end;
    m.erase(at + 7, end - (at + 7));
  }
  return m;
}

template <class Read>
std::string Outcome(Read read, TextForm form) {
  try {
    nvk::serialization::DataSourceListPtr list(read());
    return "list " + nvk::rtl::ToUtf8(form == TextForm::LkJSON
                                          ? nvkSerializer::SerializeTDataSourceList(list.get())
                                          : nvkSerializer2::SerializeTDataSourceList(list.get()));
  } catch (const nvk::rtl::Exception& e) {
    return std::string("fault ") + typeid(e).name() + " " + WithoutOffsets(e.Message());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const nvk::rtl::String text = nvk::rtl::FromUtf8(bytes);
  for (TextForm form : {TextForm::SuperObject, TextForm::LkJSON}) {
    // The uLkJSON byte order mark differs between the encodings.
    if (form == TextForm::LkJSON &&
        (bytes.substr(0, 3) == "\xEF\xBB\xBF" || bytes.substr(0, 6) == "\xC3\xAF\xC2\xBB\xC2\xBF"))
      continue;
    const std::string utf8 =
        Outcome([&] { return nvk::serialization::ReadDataSourceListUtf8(bytes, form); }, form);
    const std::string utf16 = Outcome(
        [&] {
          return form == TextForm::LkJSON ? nvkSerializer::DeSerializeTDataSourceList(text)
                                          : nvkSerializer2::DeSerializeTDataSourceList(text);
        },
        form);
    if (utf8 != utf16) std::abort();
  }
  return 0;
}
