/*
 * Ties parsing, binding and evaluation together behind FilterExpr. Bind must run before Matches,
 * because it writes the column, type and kind that evaluation reads from Field nodes.
 */
#include <nvk/db/detail/filter.h>
#include <nvk/db/detail/filter_node.h>
#include <nvk/db/detail/text_fold.h>
#include <nvk/db/fields.h>
#include <nvk/rtl/exception.h>

namespace nvk::db::detail {

namespace {

void BindNode(FilterNode& n, const TFields& fields) {
  if (n.op == Op::Field) {
    TField* f = fields.FindField(n.text);
    if (f == nullptr) throw nvk::rtl::EDatabaseError(u"Field '" + n.text + u"' not found");
    // Field numbers count from 1 and columns from 0, so field 3 reads column 2.
    n.col = static_cast<size_t>(f->FieldNo() - 1);
    n.type = f->DataType();
    n.kind = KindOf(n.type);
    if (n.as_condition && n.type != TFieldType::ftBoolean)
      FilterError(n.pos, u"a condition is expected");
  }
  for (auto& k : n.kids) BindNode(*k, fields);
}

// Folds each text literal once, for filters that fold accents and case.
void FoldLiterals(FilterNode& n) {
  if (n.op == Op::Literal && n.lit == ValT::Text) n.folded = FoldAccentsAndCase(n.text);
  for (auto& k : n.kids) FoldLiterals(*k);
}

}  // namespace

// Defined here because unique_ptr needs the complete FilterNode to delete it.
FilterExpr::~FilterExpr() = default;

std::unique_ptr<FilterExpr> FilterExpr::Parse(std::u16string_view Text) {
  std::unique_ptr<FilterExpr> e(new FilterExpr);
  e->root_ = ParseFilter(Text);
  // Whether to fold is known only when Matches is called, so the folded text is prepared for every
  // filter.
  FoldLiterals(*e->root_);
  return e;
}

void FilterExpr::Bind(const TFields& Fields) { BindNode(*root_, Fields); }

bool FilterExpr::Matches(const uint32_t* Block, size_t NCols, bool Fold) const {
  return EvalCondition(*root_, Block, NCols, Fold);
}

}  // namespace nvk::db::detail
