// The lenient parser: any text either parses or raises EJSONError; a parsed
// document's compact SuperObject text parses again to the same text.

#include <cstddef>
#include <cstdint>

#include "json/walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const nvk::rtl::String text =
      nvk::rtl::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    const nvk::json::Document doc = nvk::json::Document::Parse(text);
    nvk::json_fuzz::Walk(doc.Root(), text.size());
    // Round trip through the writer of the SuperObject form.
    const nvk::rtl::String once =
        nvk::json::Value::FromNode(doc.Root()).ToText(nvk::json::TextForm::SuperObject);
    const nvk::json::Document again = nvk::json::Document::Parse(once);
    const nvk::rtl::String twice =
        nvk::json::Value::FromNode(again.Root()).ToText(nvk::json::TextForm::SuperObject);
    nvk::json_fuzz::Check(once == twice);
    // Text() of a container is SuperObject text too (duplicate keys kept).
    if (doc.Root().IsArray() || doc.Root().IsObject())
      (void)nvk::json::Document::Parse(doc.Root().Text());
    // The uLkJSON parser reads every text of the SuperObject form.
    const nvk::json::Document lk = nvk::json::Document::ParseLkJSON(once);
    nvk::json_fuzz::Check(
        nvk::json::Value::FromNode(lk.Root()).ToText(nvk::json::TextForm::SuperObject) == once);
  } catch (const nvk::json::EJSONError& e) {
    nvk::json_fuzz::CheckError(e, text.size());
  }
  return 0;
}
