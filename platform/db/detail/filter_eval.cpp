// Evaluating a bound filter tree on a stored record, with three-valued
// logic: a comparison with null is unknown, and a record passes only when
// its condition is true.

#include <nvk/db/detail/filter_node.h>
#include <nvk/db/detail/record_store.h>
#include <nvk/db/detail/text_fold.h>

#include <optional>

namespace nvk::db::detail {

namespace {

// A value met while evaluating: text views point into the record, the
// expression, or the value's own text.
struct Val {
  ValT t = ValT::Null;
  std::u16string_view s;
  nvk::rtl::String own;
  bool owns = false;
  int64_t i = 0;
  double f = 0;
  bool b = false;
  TFieldType dtype = TFieldType::ftDateTime;
  bool text_null = false;  // a null text field: empty text is stored as null

  std::u16string_view Text() const { return owns ? std::u16string_view(own) : s; }
  static Val Bool(bool v) {
    Val r;
    r.t = ValT::Bool;
    r.b = v;
    return r;
  }
};

nvk::rtl::String TextOf(const Val& v) {
  switch (v.t) {
    case ValT::Text:
      return nvk::rtl::String(v.Text());
    case ValT::Int:
      return nvk::rtl::IntToStr(v.i);
    case ValT::Float:
      return nvk::rtl::FloatToStr(v.f);
    case ValT::Date:
      return DateTimeToISO(v.f, v.dtype);
    case ValT::Bool:
      return v.b ? u"True" : u"False";
    case ValT::Null:
      break;
  }
  return {};
}

bool IsNumeric(ValT t) { return t == ValT::Int || t == ValT::Float || t == ValT::Date; }
double NumOf(const Val& v) {
  if (v.t == ValT::Int) return static_cast<double>(v.i);
  if (v.t == ValT::Bool) return v.b ? 1 : 0;
  return v.f;
}
template <typename T>
int Sign(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Text against a value of another kind: the text is read as the other
// side's kind when it can be, and otherwise both are compared as text.
// The result orders other against txt.
int CompareWithText(const Val& other, const Val& txt) {
  std::optional<double> num;
  if (other.t == ValT::Date) {
    nvk::rtl::TDateTime d;
    if (TryISOToDateTime(txt.Text(), d)) num = d;
  } else if (other.t == ValT::Bool) {
    if (nvk::rtl::SameText(txt.Text(), u"True")) num = 1;
    if (nvk::rtl::SameText(txt.Text(), u"False")) num = 0;
  } else {
    num = nvk::rtl::TryStrToFloat(txt.Text());
  }
  return num ? Sign(NumOf(other), *num) : Sign(TextOf(other).compare(txt.Text()), 0);
}

// Orders two values; nothing when either is null (unknown).
std::optional<int> Compare(const Val& a, const Val& b) {
  // Text fields keep empty text as null, so '' finds them.
  auto empty_text = [](const Val& v) { return v.t == ValT::Text && v.Text().empty(); };
  if ((a.text_null && empty_text(b)) || (b.text_null && empty_text(a))) return 0;
  if (a.t == ValT::Null || b.t == ValT::Null) return std::nullopt;
  if (a.t == ValT::Text && b.t == ValT::Text) return Sign(a.Text().compare(b.Text()), 0);
  if (a.t == ValT::Int && b.t == ValT::Int) return Sign(a.i, b.i);
  if (IsNumeric(a.t) && IsNumeric(b.t)) return Sign(NumOf(a), NumOf(b));
  if (a.t == ValT::Bool && b.t == ValT::Bool) return Sign(a.b, b.b);
  if (b.t == ValT::Text) return CompareWithText(a, b);
  if (a.t == ValT::Text) return -CompareWithText(b, a);
  return Sign(NumOf(a), NumOf(b));
}

// SQL LIKE: '%' any run, '_' any one unit; case matters.
bool Like(std::u16string_view s, std::u16string_view p) {
  size_t si = 0, pi = 0, star = std::u16string_view::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == u'_' || p[pi] == s[si])) {
      ++si;
      ++pi;
    } else if (pi < p.size() && p[pi] == u'%') {
      star = pi++;
      mark = si;
    } else if (star != std::u16string_view::npos) {
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == u'%') ++pi;
  return pi == p.size();
}

class Evaluator {
 public:
  Evaluator(const uint32_t* block, size_t ncols, bool fold)
      : block_(block), ncols_(ncols), fold_(fold) {}

  // The value as comparisons see it: text folded when the filter folds.
  Val Operand(const FilterNode& n) const {
    if (fold_ && n.op == Op::Literal && n.lit == ValT::Text) {
      Val v = EvalLiteral(n);
      v.s = n.folded;
      return v;
    }
    Val v = Eval(n);
    if (fold_ && v.t == ValT::Text) {
      v.own = FoldAccentsAndCase(v.Text());
      v.owns = true;
    }
    return v;
  }

  Val Eval(const FilterNode& n) const {
    switch (n.op) {
      case Op::Not:
        return EvalNot(n);
      case Op::And:
        return EvalAnd(n);
      case Op::Or:
        return EvalOr(n);
      case Op::Cmp:
        return EvalCmp(n);
      case Op::IsNull:
        return Val::Bool((Eval(*n.kids[0]).t == ValT::Null) != n.negate);
      case Op::Like:
        return EvalLike(n);
      case Op::In:
        return EvalIn(n);
      case Op::Upper:
      case Op::Lower:
        return EvalCase(n);
      case Op::Field:
        return EvalField(n);
      case Op::Literal:
        return EvalLiteral(n);
    }
    return {};
  }

 private:
  std::optional<bool> Truth(const FilterNode& n) const {
    Val v = Eval(n);
    if (v.t == ValT::Bool) return v.b;
    return std::nullopt;
  }

  Val EvalNot(const FilterNode& n) const {
    auto a = Truth(*n.kids[0]);
    return a ? Val::Bool(!*a) : Val();
  }
  // False wins over unknown, which wins over true.
  Val EvalAnd(const FilterNode& n) const {
    auto a = Truth(*n.kids[0]);
    if (a && !*a) return Val::Bool(false);
    auto b = Truth(*n.kids[1]);
    if (b && !*b) return Val::Bool(false);
    return a && b ? Val::Bool(true) : Val();
  }
  // True wins over unknown, which wins over false.
  Val EvalOr(const FilterNode& n) const {
    auto a = Truth(*n.kids[0]);
    if (a && *a) return Val::Bool(true);
    auto b = Truth(*n.kids[1]);
    if (b && *b) return Val::Bool(true);
    return a && b ? Val::Bool(false) : Val();
  }

  Val EvalCmp(const FilterNode& n) const {
    auto c = Compare(Operand(*n.kids[0]), Operand(*n.kids[1]));
    if (!c) return {};
    switch (n.cmp) {
      case Tok::Eq:
        return Val::Bool(*c == 0);
      case Tok::Ne:
        return Val::Bool(*c != 0);
      case Tok::Lt:
        return Val::Bool(*c < 0);
      case Tok::Gt:
        return Val::Bool(*c > 0);
      case Tok::Le:
        return Val::Bool(*c <= 0);
      default:
        return Val::Bool(*c >= 0);
    }
  }

  Val EvalLike(const FilterNode& n) const {
    Val a = Operand(*n.kids[0]);
    Val p = Operand(*n.kids[1]);
    if (a.t == ValT::Null || p.t == ValT::Null) return {};
    bool m = a.t == ValT::Text && p.t == ValT::Text ? Like(a.Text(), p.Text())
                                                    : Like(TextOf(a), TextOf(p));
    return Val::Bool(m != n.negate);
  }

  // x IN (a, b, ...): true on a match; else unknown when any comparison was.
  Val EvalIn(const FilterNode& n) const {
    Val a = Operand(*n.kids[0]);
    if (a.t == ValT::Null) return {};
    bool saw_null = false;
    for (size_t k = 1; k < n.kids.size(); ++k) {
      auto c = Compare(a, Operand(*n.kids[k]));
      if (!c)
        saw_null = true;
      else if (*c == 0)
        return Val::Bool(!n.negate);
    }
    return saw_null ? Val() : Val::Bool(n.negate);
  }

  Val EvalCase(const FilterNode& n) const {
    Val a = Eval(*n.kids[0]);
    if (a.t == ValT::Null) return {};
    Val r;
    r.t = ValT::Text;
    nvk::rtl::String t = TextOf(a);
    r.own = n.op == Op::Upper ? nvk::rtl::UpperCase(t) : nvk::rtl::LowerCase(t);
    r.owns = true;
    return r;
  }

  Val EvalField(const FilterNode& n) const {
    CellView c = RecordStore::Read(block_, ncols_, n.col, n.kind);
    Val r;
    if (c.null) {
      r.text_null = n.kind == ColKind::Text;
      return r;
    }
    switch (n.kind) {
      case ColKind::Text:
        r.t = ValT::Text;
        r.s = c.text;
        break;
      case ColKind::Int:
        r.t = ValT::Int;
        r.i = c.i;
        break;
      case ColKind::Float:
        r.t = n.type == TFieldType::ftFloat ? ValT::Float : ValT::Date;
        r.f = c.f;
        r.dtype = n.type;
        break;
      case ColKind::Bool:
        r.t = ValT::Bool;
        r.b = c.b;
        break;
    }
    return r;
  }

  static Val EvalLiteral(const FilterNode& n) {
    Val r;
    r.t = n.lit;
    r.s = n.text;
    r.i = n.ival;
    r.f = n.fval;
    r.b = n.bval;
    return r;
  }

  const uint32_t* block_;
  size_t ncols_;
  bool fold_;
};

}  // namespace

bool EvalCondition(const FilterNode& root, const uint32_t* block, size_t ncols, bool fold) {
  Val v = Evaluator(block, ncols, fold).Eval(root);
  return v.t == ValT::Bool && v.b;
}

}  // namespace nvk::db::detail
