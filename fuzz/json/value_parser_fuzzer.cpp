// ValueParser against the whole-text parsers, in both syntaxes and both
// encodings: every value of a text that parses, parsed again alone at its
// offset and depth with one reused parser, is the same value at the same
// offsets; it parses exactly while its depth leaves room for what it nests;
// and a value asked for at any offset and depth of any text parses or
// raises EJSONError, never more.

#include <nvk/json/document.h>
#include <nvk/json/value.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/walk.h"

namespace {

using nvk::json::Document;
using nvk::json::Node;
using nvk::json::Syntax;
using nvk::json_fuzz::Check;

std::string Outcome(const Node& n) {
  return nvk::rtl::ToUtf8(nvk::json::Value::FromNode(n).ToText(nvk::json::TextForm::LkJSON));
}

// How many arrays and objects the deepest value or key inside n stands
// inside, counted from n (0 for a scalar or an empty container).
int Nesting(const Node& n) {
  int deepest = -1;
  for (size_t i = 0; i < n.Length(); ++i) deepest = std::max(deepest, Nesting(n.Child(i)));
  return n.Length() > 0 ? 1 + std::max(deepest, 0) : 0;
}

// The values of the tree in document order with their depths, the first
// `limit` of them.
void Collect(const Node& n, int depth, std::vector<std::pair<Node, int>>& out, size_t limit) {
  if (out.size() >= limit) return;
  out.emplace_back(n, depth);
  for (size_t i = 0; i < n.Length(); ++i) Collect(n.Child(i), depth + 1, out, limit);
}

template <class Text>
void CheckValues(Text text, Syntax syntax, Document (*parse)(Text), int max_depth,
                 const uint8_t* data, size_t size) {
  nvk::json::ValueParser values(text, syntax);
  std::optional<Document> whole;
  try {
    whole.emplace(parse(text));
  } catch (const nvk::json::EJSONError&) {
  }
  if (whole) {
    std::vector<std::pair<Node, int>> nodes;
    Collect(whole->Root(), 0, nodes, 64);
    for (const auto& [node, depth] : nodes) {
      const size_t stop = values.ParseAt(node.Offset(), depth);
      Check(stop > node.Offset() && stop <= text.size());
      Check(values.Root().Offset() == node.Offset());
      Check(Outcome(values.Root()) == Outcome(node));
      // Room for exactly what the value nests, and not one level less.
      const int room = max_depth - Nesting(node);
      Check(values.ParseAt(node.Offset(), room) == stop);
      try {
        values.ParseAt(node.Offset(), room + 1);
        Check(false);
      } catch (const nvk::json::EJSONError& e) {
        nvk::json_fuzz::CheckError(e, text.size());
        Check(!values.Root().Exists());
      }
    }
  }
  // Anywhere, at any depth: a value or a fault.
  for (size_t i = 0; i + 1 < size && i < 8; i += 2) {
    const size_t at = data[i] * text.size() / 256;
    const int depth = data[i + 1] % 40;
    try {
      const size_t stop = values.ParseAt(at, depth);
      Check(stop > at && stop <= text.size());
      nvk::json_fuzz::Walk(values.Root(), text.size());
    } catch (const nvk::json::EJSONError& e) {
      nvk::json_fuzz::CheckError(e, text.size());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const nvk::rtl::String text = nvk::rtl::FromUtf8(bytes);
  const std::u16string_view utf16 = text;
  CheckValues(utf16, Syntax::Lenient, Document::Parse, nvk::json::kLenientMaxDepth, data, size);
  CheckValues(utf16, Syntax::LkJSON, Document::ParseLkJSON, nvk::json::kLkJSONMaxDepth, data, size);
  CheckValues(bytes, Syntax::Lenient, Document::ParseUtf8, nvk::json::kLenientMaxDepth, data, size);
  CheckValues(bytes, Syntax::LkJSON, Document::ParseLkJSONUtf8, nvk::json::kLkJSONMaxDepth, data,
              size);
  return 0;
}
