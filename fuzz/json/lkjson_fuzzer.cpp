// The uLkJSON parser: any text either parses or raises EJSONError; the
// uLkJSON-form text of a parsed value parses again to the same text.

#include <cstddef>
#include <cstdint>

#include "fuzz/json/walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const rtl::String text =
      rtl::from_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    const json::Document doc = json::Document::ParseLkJSON(text);
    json_fuzz::Walk(doc.Root(), text.size());
    const rtl::String once = json::Value::FromNode(doc.Root()).ToText(json::TextForm::LkJSON);
    const json::Document again = json::Document::ParseLkJSON(once);
    json_fuzz::Check(json::Value::FromNode(again.Root()).ToText(json::TextForm::LkJSON) == once);
  } catch (const json::EJSONError& e) {
    json_fuzz::CheckError(e, text.size());
  }
  return 0;
}
