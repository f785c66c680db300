#pragma once
// What both parser fuzzers do with a parsed document: read every value
// through every accessor, and check the properties that must hold for any
// input.

#include <nvk/json/document.h>
#include <nvk/json/value.h>
#include <nvk/rtl/exception.h>

#include <cstdlib>

namespace nvk::json_fuzz {

inline void Check(bool ok) {
  if (!ok) std::abort();
}

// Reads every node (members by position only for the first few, since that
// costs time linear in the position).
inline void Walk(const nvk::json::Node& n, size_t source_size) {
  Check(n.Exists());
  Check(n.Offset() < source_size);
  (void)n.TextView();
  (void)n.Integer();
  (void)n.Double();
  (void)n.Boolean();
  const nvk::rtl::Variant v = n.AsVariant();
  try {
    (void)v.AsString();
  } catch (const nvk::rtl::EVariantError&) {
    Check(v.IsNull());
  }
  switch (n.Kind()) {
    case nvk::json::NodeKind::Array:
      for (size_t i = 0; i < n.Length(); ++i) Walk(n.At(i), source_size);
      Check(!n.At(n.Length()));
      break;
    case nvk::json::NodeKind::Object:
      for (size_t i = 0; i < n.Length() && i < 16; ++i) {
        const nvk::json::Node value = n.ValueAt(i);
        Walk(value, source_size);
        Check(n.Member(n.KeyAt(i)).Exists());
      }
      (void)n.Member(u"Items");
      (void)n.Member(u"Value");
      Check(!n.ValueAt(n.Length()));
      break;
    case nvk::json::NodeKind::String:
      Check(n.Text() == n.StringView());
      break;
    default:
      Check(n.Length() == 0);
      break;
  }
}

inline void CheckError(const nvk::json::EJSONError& e, size_t source_size) {
  Check(e.Offset() <= source_size);
  Check(e.Message().rfind(u"Invalid JSON at offset ", 0) == 0);
}

}  // namespace nvk::json_fuzz
