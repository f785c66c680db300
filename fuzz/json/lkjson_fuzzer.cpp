// The uLkJSON parser: any text either parses or raises EJSONError; the
// uLkJSON-form text of a parsed value parses again to the same text.

#include <cstddef>
#include <cstdint>

#include "json/walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const nvk::rtl::String text =
      nvk::rtl::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    const nvk::json::Document doc = nvk::json::Document::ParseLkJSON(text);
    nvk::json_fuzz::Walk(doc.Root(), text.size());
    const nvk::rtl::String once =
        nvk::json::Value::FromNode(doc.Root()).ToText(nvk::json::TextForm::LkJSON);
    const nvk::json::Document again = nvk::json::Document::ParseLkJSON(once);
    nvk::json_fuzz::Check(
        nvk::json::Value::FromNode(again.Root()).ToText(nvk::json::TextForm::LkJSON) == once);
  } catch (const nvk::json::EJSONError& e) {
    nvk::json_fuzz::CheckError(e, text.size());
  }
  return 0;
}
