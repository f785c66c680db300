#pragma once
// Internal to platform/db, not part of the library interface.
//
// How field values are kept: each column has a storage kind; a value is
// null or one of the kind's type. CellView reads a value in place (from a
// stored record or from the pending record) without copying text.

#include <nvk/db/fields.h>
#include <nvk/rtl/string.h>

#include <cstdint>
#include <string_view>
#include <variant>

namespace nvk::db::detail {

enum class ColKind : uint8_t { Text, Int, Float, Bool };

ColKind KindOf(TFieldType type) noexcept;

// A value of the pending record: null (monostate) or the column's kind. A
// class rather than an alias, so that the public headers can declare it
// without including this one.
struct Value : std::variant<std::monostate, nvk::rtl::String, int64_t, double, bool> {
  using variant::variant;
  using variant::operator=;
};

struct CellView {
  bool null = true;
  ColKind kind = ColKind::Text;
  std::u16string_view text;  // Text; points into the record or the value
  int64_t i = 0;             // Int
  double f = 0;              // Float (also dates)
  bool b = false;            // Bool
};

CellView ViewOf(const Value& value, ColKind kind) noexcept;
Value ValueOf(const CellView& cell);

// Orders two cells of the same kind: null first, text by code units.
inline int CompareCells(const CellView& a, const CellView& b) noexcept {
  if (a.null || b.null) return a.null == b.null ? 0 : (a.null ? -1 : 1);
  switch (a.kind) {
    case ColKind::Text: {
      int c = a.text.compare(b.text);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case ColKind::Int:
      return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
    case ColKind::Float:
      return a.f < b.f ? -1 : (a.f > b.f ? 1 : 0);
    case ColKind::Bool:
      return a.b == b.b ? 0 : (a.b ? 1 : -1);
  }
  return 0;
}

}  // namespace nvk::db::detail
