#include <nvk/db/detail/filter.h>
#include <nvk/db/detail/record_store.h>
#include <nvk/db/fields.h>
#include <nvk/rtl/exception.h>

#include <optional>

namespace nvk::db::detail {

namespace {

enum class Tok {
  End,
  Name,
  Text,
  Number,
  LParen,
  RParen,
  Comma,
  Eq,
  Ne,
  Lt,
  Gt,
  Le,
  Ge,
  Minus,
  And,
  Or,
  Not,
  Is,
  Null,
  Like,
  In,
  Upper,
  Lower,
  True,
  False,
};

struct Token {
  Tok tok = Tok::End;
  size_t pos = 0;  // from 1
  nvk::rtl::String text;
  bool is_int = false;
  int64_t ival = 0;
  double fval = 0;
};

[[noreturn]] void Fail(size_t pos, const nvk::rtl::String& what) {
  throw nvk::rtl::EDatabaseError(u"Filter expression error at position " +
                                 nvk::rtl::IntToStr(static_cast<int64_t>(pos)) + u": " + what);
}

bool IsNameStart(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c >= 0x80;
}
bool IsNamePart(char16_t c) { return IsNameStart(c) || (c >= u'0' && c <= u'9'); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

std::vector<Token> Lex(std::u16string_view s) {
  static const struct {
    const char16_t* word;
    Tok tok;
  } kKeywords[] = {
      {u"AND", Tok::And},     {u"OR", Tok::Or},     {u"NOT", Tok::Not},     {u"IS", Tok::Is},
      {u"NULL", Tok::Null},   {u"LIKE", Tok::Like}, {u"IN", Tok::In},       {u"UPPER", Tok::Upper},
      {u"LOWER", Tok::Lower}, {u"TRUE", Tok::True}, {u"FALSE", Tok::False},
  };
  std::vector<Token> out;
  size_t i = 0;
  while (true) {
    while (i < s.size() && s[i] <= u' ') ++i;
    Token t;
    t.pos = i + 1;
    if (i >= s.size()) {
      out.push_back(std::move(t));
      return out;
    }
    char16_t c = s[i];
    if (c == u'\'') {
      ++i;
      while (true) {
        if (i >= s.size()) Fail(t.pos, u"unterminated string");
        if (s[i] == u'\'') {
          if (i + 1 < s.size() && s[i + 1] == u'\'') {
            t.text += u'\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        t.text += s[i++];
      }
      t.tok = Tok::Text;
    } else if (c == u'[') {
      size_t close = s.find(u']', i + 1);
      if (close == std::u16string_view::npos) Fail(t.pos, u"']' expected");
      t.text = nvk::rtl::String(s.substr(i + 1, close - i - 1));
      if (nvk::rtl::Trim(t.text).empty()) Fail(t.pos, u"field name expected");
      t.tok = Tok::Name;
      i = close + 1;
    } else if (IsDigit(c)) {
      size_t start = i;
      bool frac = false;
      while (i < s.size() && IsDigit(s[i])) ++i;
      if (i < s.size() && s[i] == u'.') {
        frac = true;
        ++i;
        while (i < s.size() && IsDigit(s[i])) ++i;
      }
      if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
        frac = true;
        ++i;
        if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) ++i;
        if (i >= s.size() || !IsDigit(s[i])) Fail(t.pos, u"invalid number");
        while (i < s.size() && IsDigit(s[i])) ++i;
      }
      if (i < s.size() && IsNameStart(s[i])) Fail(t.pos, u"invalid number");
      t.text = nvk::rtl::String(s.substr(start, i - start));
      t.tok = Tok::Number;
      if (!frac) {
        if (auto v = nvk::rtl::TryStrToInt64(t.text)) {
          t.is_int = true;
          t.ival = *v;
          t.fval = static_cast<double>(*v);
        } else {
          frac = true;
        }
      }
      if (frac) {
        auto v = nvk::rtl::TryStrToFloat(t.text);
        if (!v) Fail(t.pos, u"invalid number");
        t.fval = *v;
      }
    } else if (IsNameStart(c)) {
      size_t start = i;
      while (i < s.size() && IsNamePart(s[i])) ++i;
      t.text = nvk::rtl::String(s.substr(start, i - start));
      t.tok = Tok::Name;
      for (const auto& k : kKeywords)
        if (nvk::rtl::SameText(t.text, k.word)) t.tok = k.tok;
    } else {
      auto two = s.substr(i, 2);
      if (two == u"<>") {
        t.tok = Tok::Ne;
        i += 2;
      } else if (two == u"<=") {
        t.tok = Tok::Le;
        i += 2;
      } else if (two == u">=") {
        t.tok = Tok::Ge;
        i += 2;
      } else {
        switch (c) {
          case u'(':
            t.tok = Tok::LParen;
            break;
          case u')':
            t.tok = Tok::RParen;
            break;
          case u',':
            t.tok = Tok::Comma;
            break;
          case u'=':
            t.tok = Tok::Eq;
            break;
          case u'<':
            t.tok = Tok::Lt;
            break;
          case u'>':
            t.tok = Tok::Gt;
            break;
          case u'-':
            t.tok = Tok::Minus;
            break;
          default:
            Fail(t.pos, u"unexpected character '" + nvk::rtl::String(1, c) + u"'");
        }
        ++i;
      }
    }
    out.push_back(std::move(t));
  }
}

}  // namespace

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
  nvk::rtl::String text;
  int64_t ival = 0;
  double fval = 0;
  bool bval = false;
  // Field
  size_t col = 0;
  ColKind kind = ColKind::Text;
  TFieldType type = TFieldType::ftUnknown;
};

namespace {

using NodePtr = std::unique_ptr<FilterNode>;

class Parser {
 public:
  explicit Parser(std::vector<Token> toks) : toks_(std::move(toks)) {}

  NodePtr ParseAll() {
    NodePtr n = ParseOr();
    if (Peek().tok != Tok::End) Fail(Peek().pos, u"unexpected '" + Describe(Peek()) + u"'");
    RequireCondition(*n);
    return n;
  }

 private:
  const Token& Peek() const { return toks_[at_]; }
  const Token& Take() { return toks_[at_ < toks_.size() - 1 ? at_++ : at_]; }
  bool Accept(Tok t) {
    if (Peek().tok != t) return false;
    Take();
    return true;
  }
  void Expect(Tok t, const char16_t* what) {
    if (!Accept(t)) Fail(Peek().pos, nvk::rtl::String(what) + u" expected");
  }
  static nvk::rtl::String Describe(const Token& t) {
    if (t.tok == Tok::Text) return u"'" + t.text + u"'";
    if (!t.text.empty()) return t.text;
    switch (t.tok) {
      case Tok::LParen:
        return u"(";
      case Tok::RParen:
        return u")";
      case Tok::Comma:
        return u",";
      case Tok::Eq:
        return u"=";
      case Tok::Ne:
        return u"<>";
      case Tok::Lt:
        return u"<";
      case Tok::Gt:
        return u">";
      case Tok::Le:
        return u"<=";
      case Tok::Ge:
        return u">=";
      case Tok::Minus:
        return u"-";
      default:
        return u"end";
    }
  }
  static bool IsCondition(const FilterNode& n) {
    switch (n.op) {
      case Op::Or:
      case Op::And:
      case Op::Not:
      case Op::Cmp:
      case Op::IsNull:
      case Op::Like:
      case Op::In:
        return true;
      case Op::Literal:
        return n.lit == ValT::Bool || n.lit == ValT::Null;
      case Op::Field:
        return true;  // checked when bound
      default:
        return false;
    }
  }
  static void RequireCondition(FilterNode& n) {
    if (!IsCondition(n)) Fail(n.pos, u"a condition is expected");
    if (n.op == Op::Field) n.as_condition = true;
  }
  static NodePtr Make(Op op, size_t pos) {
    auto n = std::make_unique<FilterNode>();
    n->op = op;
    n->pos = pos;
    return n;
  }

  // Conditions joined by tok, grouped from the left ("a or b or c" is
  // "(a or b) or c"); each side is parsed by the next level down.
  NodePtr ParseJoined(Tok tok, Op op, NodePtr (Parser::*side)()) {
    NodePtr left = (this->*side)();
    while (Peek().tok == tok) {
      NodePtr n = Make(op, Take().pos);
      RequireCondition(*left);
      NodePtr right = (this->*side)();
      RequireCondition(*right);
      n->kids.push_back(std::move(left));
      n->kids.push_back(std::move(right));
      left = std::move(n);
    }
    return left;
  }
  NodePtr ParseOr() { return ParseJoined(Tok::Or, Op::Or, &Parser::ParseAnd); }
  NodePtr ParseAnd() { return ParseJoined(Tok::And, Op::And, &Parser::ParseNot); }
  NodePtr ParseNot() {
    if (Peek().tok == Tok::Not) {
      NodePtr n = Make(Op::Not, Take().pos);
      NodePtr inner = ParseNot();
      RequireCondition(*inner);
      n->kids.push_back(std::move(inner));
      return n;
    }
    return ParsePredicate();
  }
  NodePtr ParsePredicate() {
    NodePtr left = ParseOperand();
    const Token& t = Peek();
    switch (t.tok) {
      case Tok::Eq:
      case Tok::Ne:
      case Tok::Lt:
      case Tok::Gt:
      case Tok::Le:
      case Tok::Ge: {
        NodePtr n = Make(Op::Cmp, t.pos);
        n->cmp = Take().tok;
        n->kids.push_back(std::move(left));
        n->kids.push_back(ParseOperand());
        return n;
      }
      case Tok::Is: {
        NodePtr n = Make(Op::IsNull, Take().pos);
        n->negate = Accept(Tok::Not);
        Expect(Tok::Null, u"NULL");
        n->kids.push_back(std::move(left));
        return n;
      }
      case Tok::Not: {
        size_t pos = Take().pos;
        if (Peek().tok != Tok::Like && Peek().tok != Tok::In)
          Fail(Peek().pos, u"LIKE or IN expected");
        NodePtr n = ParseSuffix(std::move(left), pos);
        n->negate = true;
        return n;
      }
      case Tok::Like:
      case Tok::In:
        return ParseSuffix(std::move(left), t.pos);
      default:
        return left;
    }
  }
  NodePtr ParseSuffix(NodePtr left, size_t pos) {
    if (Accept(Tok::Like)) {
      NodePtr n = Make(Op::Like, pos);
      n->kids.push_back(std::move(left));
      n->kids.push_back(ParseOperand());
      return n;
    }
    Take();  // IN
    NodePtr n = Make(Op::In, pos);
    n->kids.push_back(std::move(left));
    Expect(Tok::LParen, u"'('");
    do {
      n->kids.push_back(ParseOperand());
    } while (Accept(Tok::Comma));
    Expect(Tok::RParen, u"')'");
    return n;
  }
  NodePtr ParseOperand() {
    const Token& t = Peek();
    switch (t.tok) {
      case Tok::LParen: {
        Take();
        NodePtr n = ParseOr();
        Expect(Tok::RParen, u"')'");
        return n;
      }
      case Tok::Text: {
        NodePtr n = Make(Op::Literal, t.pos);
        n->lit = ValT::Text;
        n->text = Take().text;
        return n;
      }
      case Tok::Minus:
      case Tok::Number: {
        size_t pos = t.pos;
        bool neg = Accept(Tok::Minus);
        if (Peek().tok != Tok::Number) Fail(Peek().pos, u"number expected");
        const Token& num = Take();
        NodePtr n = Make(Op::Literal, pos);
        if (num.is_int && !(neg && num.ival == INT64_MIN)) {
          n->lit = ValT::Int;
          n->ival = neg ? -num.ival : num.ival;
        } else {
          n->lit = ValT::Float;
          n->fval = neg ? -num.fval : num.fval;
        }
        return n;
      }
      case Tok::True:
      case Tok::False: {
        NodePtr n = Make(Op::Literal, t.pos);
        n->lit = ValT::Bool;
        n->bval = Take().tok == Tok::True;
        return n;
      }
      case Tok::Null: {
        NodePtr n = Make(Op::Literal, Take().pos);
        n->lit = ValT::Null;
        return n;
      }
      case Tok::Upper:
      case Tok::Lower: {
        NodePtr n = Make(t.tok == Tok::Upper ? Op::Upper : Op::Lower, t.pos);
        Take();
        Expect(Tok::LParen, u"'('");
        n->kids.push_back(ParseOr());
        Expect(Tok::RParen, u"')'");
        return n;
      }
      case Tok::Name: {
        NodePtr n = Make(Op::Field, t.pos);
        n->text = Take().text;
        return n;
      }
      case Tok::End:
        Fail(t.pos, u"unexpected end of expression");
      default:
        Fail(t.pos, u"unexpected '" + Describe(t) + u"'");
    }
  }

  std::vector<Token> toks_;
  size_t at_ = 0;
};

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

  std::u16string_view text() const { return owns ? std::u16string_view(own) : s; }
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
      return nvk::rtl::String(v.text());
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

// Orders two values; nothing when either is null (unknown).
std::optional<int> Compare(const Val& a, const Val& b) {
  // Text fields keep empty text as null, so '' finds them.
  auto empty_text = [](const Val& v) { return v.t == ValT::Text && v.text().empty(); };
  if ((a.text_null && empty_text(b)) || (b.text_null && empty_text(a))) return 0;
  if (a.t == ValT::Null || b.t == ValT::Null) return std::nullopt;
  if (a.t == ValT::Text && b.t == ValT::Text) {
    int c = a.text().compare(b.text());
    return Sign(c, 0);
  }
  if (IsNumeric(a.t) && IsNumeric(b.t)) {
    if (a.t == ValT::Int && b.t == ValT::Int) return Sign(a.i, b.i);
    return Sign(NumOf(a), NumOf(b));
  }
  if (a.t == ValT::Bool && b.t == ValT::Bool) return Sign(a.b, b.b);
  // Mixed kinds: text is read as the other side's kind when it can be, and
  // otherwise both sides are compared as text.
  if (a.t == ValT::Text || b.t == ValT::Text) {
    const Val& txt = a.t == ValT::Text ? a : b;
    const Val& other = a.t == ValT::Text ? b : a;
    int flip = a.t == ValT::Text ? -1 : 1;  // result is other <=> txt
    std::optional<double> num;
    if (other.t == ValT::Date) {
      nvk::rtl::TDateTime d;
      if (TryISOToDateTime(txt.text(), d)) num = d;
    } else if (other.t == ValT::Bool) {
      if (nvk::rtl::SameText(txt.text(), u"True")) num = 1;
      if (nvk::rtl::SameText(txt.text(), u"False")) num = 0;
    } else {
      num = nvk::rtl::TryStrToFloat(txt.text());
    }
    int c = num ? Sign(NumOf(other), *num) : Sign(TextOf(other).compare(txt.text()), 0);
    return c * flip;
  }
  return Sign(NumOf(a), NumOf(b));
}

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

Val Eval(const FilterNode& n, const uint32_t* block, size_t ncols);

Val EvalLogic(const FilterNode& n, const uint32_t* block, size_t ncols) {
  auto truth = [&](const FilterNode& k) -> std::optional<bool> {
    Val v = Eval(k, block, ncols);
    if (v.t == ValT::Bool) return v.b;
    return std::nullopt;
  };
  Val unknown;
  switch (n.op) {
    case Op::Not: {
      auto a = truth(*n.kids[0]);
      return a ? Val::Bool(!*a) : unknown;
    }
    case Op::And: {
      auto a = truth(*n.kids[0]);
      if (a && !*a) return Val::Bool(false);
      auto b = truth(*n.kids[1]);
      if (b && !*b) return Val::Bool(false);
      return a && b ? Val::Bool(true) : unknown;
    }
    default: {  // Or
      auto a = truth(*n.kids[0]);
      if (a && *a) return Val::Bool(true);
      auto b = truth(*n.kids[1]);
      if (b && *b) return Val::Bool(true);
      return a && b ? Val::Bool(false) : unknown;
    }
  }
}

Val Eval(const FilterNode& n, const uint32_t* block, size_t ncols) {
  Val unknown;
  switch (n.op) {
    case Op::Or:
    case Op::And:
    case Op::Not:
      return EvalLogic(n, block, ncols);
    case Op::Cmp: {
      Val a = Eval(*n.kids[0], block, ncols);
      Val b = Eval(*n.kids[1], block, ncols);
      auto c = Compare(a, b);
      if (!c) return unknown;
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
    case Op::IsNull: {
      bool null = Eval(*n.kids[0], block, ncols).t == ValT::Null;
      return Val::Bool(null != n.negate);
    }
    case Op::Like: {
      Val a = Eval(*n.kids[0], block, ncols);
      Val p = Eval(*n.kids[1], block, ncols);
      if (a.t == ValT::Null || p.t == ValT::Null) return unknown;
      bool m = a.t == ValT::Text && p.t == ValT::Text ? Like(a.text(), p.text())
                                                      : Like(TextOf(a), TextOf(p));
      return Val::Bool(m != n.negate);
    }
    case Op::In: {
      Val a = Eval(*n.kids[0], block, ncols);
      if (a.t == ValT::Null) return unknown;
      bool saw_null = false;
      for (size_t k = 1; k < n.kids.size(); ++k) {
        auto c = Compare(a, Eval(*n.kids[k], block, ncols));
        if (!c) {
          saw_null = true;
        } else if (*c == 0) {
          return Val::Bool(!n.negate);
        }
      }
      return saw_null ? unknown : Val::Bool(n.negate);
    }
    case Op::Upper:
    case Op::Lower: {
      Val a = Eval(*n.kids[0], block, ncols);
      if (a.t == ValT::Null) return unknown;
      Val r;
      r.t = ValT::Text;
      nvk::rtl::String t = TextOf(a);
      r.own = n.op == Op::Upper ? nvk::rtl::UpperCase(t) : nvk::rtl::LowerCase(t);
      r.owns = true;
      return r;
    }
    case Op::Field: {
      CellView c = RecordStore::Read(block, ncols, n.col, n.kind);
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
    case Op::Literal: {
      Val r;
      r.t = n.lit;
      r.s = n.text;
      r.i = n.ival;
      r.f = n.fval;
      r.b = n.bval;
      return r;
    }
  }
  return unknown;
}

void BindNode(FilterNode& n, const TFields& fields) {
  if (n.op == Op::Field) {
    TField* f = fields.FindField(n.text);
    if (f == nullptr) throw nvk::rtl::EDatabaseError(u"Field '" + n.text + u"' not found");
    n.col = static_cast<size_t>(f->FieldNo() - 1);
    n.type = f->DataType();
    n.kind = KindOf(n.type);
    if (n.as_condition && n.type != TFieldType::ftBoolean) Fail(n.pos, u"a condition is expected");
  }
  for (auto& k : n.kids) BindNode(*k, fields);
}

}  // namespace

FilterExpr::~FilterExpr() = default;

std::unique_ptr<FilterExpr> FilterExpr::Parse(std::u16string_view Text) {
  Parser parser(Lex(Text));
  std::unique_ptr<FilterExpr> e(new FilterExpr);
  e->root_ = parser.ParseAll();
  return e;
}

void FilterExpr::Bind(const TFields& Fields) { BindNode(*root_, Fields); }

bool FilterExpr::Matches(const uint32_t* Block, size_t NCols) const {
  Val v = Eval(*root_, Block, NCols);
  return v.t == ValT::Bool && v.b;
}

}  // namespace nvk::db::detail
