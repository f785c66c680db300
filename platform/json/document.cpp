#include "platform/json/document.h"

namespace json {

Document::Document(std::unique_ptr<detail::Tape> tape) : tape_(std::move(tape)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

std::u16string_view Node::KeyAt(size_t) const noexcept { return {}; }
Node Node::ValueAt(size_t) const noexcept { return {}; }
rtl::String Node::Text() const { return {}; }
std::u16string_view Node::TextView() const noexcept { return {}; }
int64_t Node::Integer() const noexcept { return 0; }
double Node::Double() const noexcept { return 0; }
rtl::Variant Node::AsVariant() const { return {}; }
size_t Node::Offset() const noexcept { return 0; }

}  // namespace json
