#include "platform/json/text.h"

namespace json {

void AppendQuoted(rtl::String&, std::u16string_view, TextForm) {}
void AppendDouble(rtl::String&, double) {}

Writer::Writer(TextForm form, size_t capacity_hint) : form_(form) {
  buf_.resize(capacity_hint);
  cur_ = buf_.data();
  end_ = cur_ + buf_.size();
}
void Writer::Integer(int64_t) {}
void Writer::Double(double) {}
void Writer::Boolean(bool) {}
void Writer::Null() {}
void Writer::Raw(std::u16string_view) {}
rtl::String Writer::Take() { return {}; }
void Writer::Clear() noexcept {}
void Writer::Grow(size_t) {}
void Writer::PutString(std::u16string_view) {}

}  // namespace json
