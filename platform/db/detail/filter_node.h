#pragma once
// Internal to platform/db, not part of the library interface.
//
// The tree of a parsed filter expression, shared by the parser
// (filter_parser.cpp), the binding and the evaluator (filter_eval.cpp).
// FilterExpr (filter.h) is the interface the dataset uses.

#include <nvk/db/detail/cell.h>
#include <nvk/db/detail/filter_lexer.h>
#include <nvk/db/fields.h>
#include <nvk/rtl/string.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace nvk::db::detail {

enum class Op { Or, And, Not, Cmp, IsNull, Like, In, Upper, Lower, Field, Literal };
enum class ValT { Null, Text, Int, Float, Bool, Date };

struct FilterNode {
  Op op = Op::Literal;
  size_t pos = 0;
  Tok cmp = Tok::Eq;    // Cmp
  bool negate = false;  // IS NOT NULL, NOT LIKE, NOT IN
  bool as_condition = false;
  std::vector<std::unique_ptr<FilterNode>> kids;
  // Literal
  ValT lit = ValT::Null;
  nvk::rtl::String text;    // also the name of a Field
  nvk::rtl::String folded;  // a text literal with accents and case folded (FoldAccents)
  int64_t ival = 0;
  double fval = 0;
  bool bval = false;
  // Field, once bound
  size_t col = 0;
  ColKind kind = ColKind::Text;
  TFieldType type = TFieldType::ftUnknown;
};

// The tree of text; raises FilterError on a syntax error.
std::unique_ptr<FilterNode> ParseFilter(std::u16string_view text);

// True when the record passes: the condition is true (not false, not unknown).
// With fold, text compares with accents and letter case folded.
bool EvalCondition(const FilterNode& root, const uint32_t* block, size_t ncols, bool fold);

}  // namespace nvk::db::detail
