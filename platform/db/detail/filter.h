#pragma once
// Internal to platform/db, not part of the library interface.
//
// FilterExpr: a parsed filter expression, bound to a dataset's columns and
// evaluated on stored records.

#include <nvk/db/detail/cell.h>
#include <nvk/rtl/string.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace nvk::db {
class TFields;
}

namespace nvk::db::detail {

struct FilterNode;

class FilterExpr {
 public:
  // Parses Text; raises EDatabaseError "Filter expression error at position
  // N: <what>" (N counts UTF-16 units from 1).
  static std::unique_ptr<FilterExpr> Parse(std::u16string_view Text);
  ~FilterExpr();

  // Resolves the field names against the open dataset's fields; raises
  // EDatabaseError "Field 'X' not found", or a filter expression error when
  // a field that is no Boolean field stands where a condition is needed.
  void Bind(const TFields& Fields);
  // True when the record passes (its condition is true, not false or
  // unknown). With fold, text compares with accents and letter case folded
  // (FoldAccentsAndCase).
  bool Matches(const uint32_t* Block, size_t NCols, bool Fold = false) const;

 private:
  FilterExpr() = default;
  std::unique_ptr<FilterNode> root_;
};

}  // namespace nvk::db::detail
