// The lenient parser: any text either parses or raises EJSONError; a parsed
// document's compact SuperObject text parses again to the same text.

#include <cstddef>
#include <cstdint>

#include "fuzz/json/walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const rtl::String text =
      rtl::from_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    const json::Document doc = json::Document::Parse(text);
    json_fuzz::Walk(doc.Root(), text.size());
    // Round trip through the writer of the SuperObject form.
    const rtl::String once = json::Value::FromNode(doc.Root()).ToText(json::TextForm::SuperObject);
    const json::Document again = json::Document::Parse(once);
    const rtl::String twice =
        json::Value::FromNode(again.Root()).ToText(json::TextForm::SuperObject);
    json_fuzz::Check(once == twice);
    // Text() of a container is SuperObject text too (duplicate keys kept).
    if (doc.Root().IsArray() || doc.Root().IsObject())
      (void)json::Document::Parse(doc.Root().Text());
    // The uLkJSON parser reads every text of the SuperObject form.
    const json::Document lk = json::Document::ParseLkJSON(once);
    json_fuzz::Check(json::Value::FromNode(lk.Root()).ToText(json::TextForm::SuperObject) == once);
  } catch (const json::EJSONError& e) {
    json_fuzz::CheckError(e, text.size());
  }
  return 0;
}
