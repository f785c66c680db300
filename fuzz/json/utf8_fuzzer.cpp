// The UTF-8 parsers against the UTF-16 ones: the bytes parse with
// ParseUtf8 (ParseLkJSONUtf8) exactly when their FromUtf8 text parses with
// Parse (ParseLkJSON), to the same value, or fail for the same reason at the
// byte offset of the same place.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/walk.h"

namespace {

using nvk::json::Document;

std::string Outcome(const Document& d) {
  return "value " +
         nvk::rtl::ToUtf8(nvk::json::Value::FromNode(d.Root()).ToText(nvk::json::TextForm::LkJSON));
}

// The reason of a fault, without its offset.
std::string Reason(const nvk::json::EJSONError& e) {
  const std::string m = nvk::rtl::ToUtf8(e.Message());
  const size_t colon = m.find(": ");
  return colon == std::string::npos ? m : m.substr(colon);
}

template <class Utf8, class Utf16>
void Compare(std::string_view bytes, Utf8 parse_utf8, Utf16 parse_utf16) {
  const nvk::rtl::String text = nvk::rtl::FromUtf8(bytes);
  std::string a, b;
  size_t a_at = 0, b_at = 0;
  try {
    const Document d = parse_utf8(bytes);
    nvk::json_fuzz::Walk(d.Root(), bytes.size());
    a = Outcome(d);
  } catch (const nvk::json::EJSONError& e) {
    a = "fault" + Reason(e);
    a_at = e.Offset();
  }
  try {
    b = Outcome(parse_utf16(text));
  } catch (const nvk::json::EJSONError& e) {
    b = "fault" + Reason(e);
    b_at = e.Offset();
  }
  nvk::json_fuzz::Check(a == b);
  if (a_at > bytes.size()) return;  // "text too long" has no place
  nvk::json_fuzz::Check(nvk::rtl::FromUtf8(bytes.substr(0, a_at)).size() == b_at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Compare(bytes, Document::ParseUtf8, Document::Parse);
  // The uLkJSON byte order mark differs: in UTF-8 text it is the bytes
  // EF BB BF, in UTF-16 text the code units U+00EF U+00BB U+00BF.
  if (bytes.substr(0, 3) != "\xEF\xBB\xBF" && bytes.substr(0, 6) != "\xC3\xAF\xC2\xBB\xC2\xBF")
    Compare(bytes, Document::ParseLkJSONUtf8, Document::ParseLkJSON);
  return 0;
}
