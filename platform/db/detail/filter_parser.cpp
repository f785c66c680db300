// The filter expression's grammar, lowest precedence first:
//   or        := and { OR and }
//   and       := not { AND not }
//   not       := NOT not | predicate
//   predicate := operand [ cmp operand | IS [NOT] NULL
//                        | [NOT] LIKE operand | [NOT] IN '(' operand {, operand} ')' ]
//   operand   := '(' or ')' | text | [-] number | TRUE | FALSE | NULL
//              | UPPER '(' or ')' | LOWER '(' or ')' | name

#include <nvk/db/detail/filter_node.h>

namespace nvk::db::detail {

namespace {

using NodePtr = std::unique_ptr<FilterNode>;

// Text is tested first so that an empty string shows as '' and not as "end". Names, keywords and
// numbers carry their own text; symbols have none and are spelled out by the switch.
nvk::rtl::String Describe(const Token& t) {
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

// A bare NULL is accepted as a condition whose result is unknown. Text, numbers and UPPER or LOWER
// results are not conditions.
bool IsCondition(const FilterNode& n) {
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

// A field's type is unknown while parsing, so the mark left here makes BindNode insist on a
// Boolean field.
void RequireCondition(FilterNode& n) {
  if (!IsCondition(n)) FilterError(n.pos, u"a condition is expected");
  if (n.op == Op::Field) n.as_condition = true;
}

NodePtr Make(Op op, size_t pos) {
  auto n = std::make_unique<FilterNode>();
  n->op = op;
  n->pos = pos;
  return n;
}

bool IsComparison(Tok t) {
  return t == Tok::Eq || t == Tok::Ne || t == Tok::Lt || t == Tok::Gt || t == Tok::Le ||
         t == Tok::Ge;
}

// Recursive descent with one method per grammar level. Each method leaves at_ on the first token
// it does not use, and the caller decides whether that token may follow. The token list must end
// with Tok::End.
class Parser {
 public:
  explicit Parser(std::vector<Token> toks) : toks_(std::move(toks)) {}

  NodePtr ParseAll() {
    NodePtr n = ParseOr();
    // Tokens left over are an error: "a = 1 b" stops at b and reports position 7.
    if (Peek().tok != Tok::End) FilterError(Peek().pos, u"unexpected '" + Describe(Peek()) + u"'");
    RequireCondition(*n);
    return n;
  }

 private:
  const Token& Peek() const { return toks_[at_]; }
  // Never steps past the last token, so Peek stays in range however often this is called. The
  // returned reference stays valid because toks_ does not change during parsing.
  const Token& Take() { return toks_[at_ < toks_.size() - 1 ? at_++ : at_]; }
  bool Accept(Tok t) {
    if (Peek().tok != t) return false;
    Take();
    return true;
  }
  void Expect(Tok t, const char16_t* what) {
    if (!Accept(t)) FilterError(Peek().pos, nvk::rtl::String(what) + u" expected");
  }

  // Conditions joined by tok, grouped from the left ("a or b or c" is
  // "(a or b) or c"); each side is parsed by the next level down.
  NodePtr ParseJoined(Tok tok, Op op, NodePtr (Parser::*side)()) {
    NodePtr left = (this->*side)();
    while (Peek().tok == tok) {
      NodePtr n = Make(op, Take().pos);
      // Sides are checked only once a joining word is seen. A lone operand must pass through
      // unchecked, since "(a) = 1" reaches this method for the part in parentheses.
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
    if (Peek().tok != Tok::Not) return ParsePredicate();
    NodePtr n = Make(Op::Not, Take().pos);
    // Recursion allows NOT NOT a. A comparison binds tighter, so NOT a = 1 negates the whole
    // comparison.
    NodePtr inner = ParseNot();
    RequireCondition(*inner);
    n->kids.push_back(std::move(inner));
    return n;
  }

  NodePtr ParsePredicate() {
    NodePtr left = ParseOperand();
    const Token& t = Peek();
    // Comparisons do not chain: in "a = b = c" the second "=" is left for the caller, and ParseAll
    // rejects it.
    if (IsComparison(t.tok)) {
      NodePtr n = Make(Op::Cmp, t.pos);
      n->cmp = Take().tok;
      n->kids.push_back(std::move(left));
      n->kids.push_back(ParseOperand());
      return n;
    }
    switch (t.tok) {
      case Tok::Is:
        return ParseIsNull(std::move(left));
      case Tok::Not: {
        // A NOT after an operand belongs to LIKE or IN; a leading NOT was handled by ParseNot. The
        // node takes the position of this NOT.
        size_t pos = Take().pos;
        if (Peek().tok != Tok::Like && Peek().tok != Tok::In)
          FilterError(Peek().pos, u"LIKE or IN expected");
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
  NodePtr ParseIsNull(NodePtr left) {
    NodePtr n = Make(Op::IsNull, Take().pos);
    n->negate = Accept(Tok::Not);
    Expect(Tok::Null, u"NULL");
    n->kids.push_back(std::move(left));
    return n;
  }
  // LIKE pattern, or IN (list), after the operand on the left.
  NodePtr ParseSuffix(NodePtr left, size_t pos) {
    if (Accept(Tok::Like)) {
      NodePtr n = Make(Op::Like, pos);
      n->kids.push_back(std::move(left));
      n->kids.push_back(ParseOperand());
      return n;
    }
    // Callers have already made sure the token is LIKE or IN, so IN is what remains.
    Take();  // IN
    NodePtr n = Make(Op::In, pos);
    // The tested value must be the first kid and the list must follow, as EvalIn compares kid 0
    // with kids 1 onward.
    n->kids.push_back(std::move(left));
    Expect(Tok::LParen, u"'('");
    // At least one entry is required, so "a IN ()" fails on the closing parenthesis.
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
        // Parentheses add no node of their own; the inner tree is returned as it is, be it a
        // condition or a plain operand.
        NodePtr n = ParseOr();
        Expect(Tok::RParen, u"')'");
        return n;
      }
      case Tok::Text:
        return ParseLiteralText();
      case Tok::Minus:
      case Tok::Number:
        return ParseNumber();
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
      case Tok::Lower:
        return ParseCase();
      case Tok::Name: {
        // Holds only the name for now; BindNode fills in column, type and kind.
        NodePtr n = Make(Op::Field, t.pos);
        n->text = Take().text;
        return n;
      }
      case Tok::End:
        FilterError(t.pos, u"unexpected end of expression");
      default:
        FilterError(t.pos, u"unexpected '" + Describe(t) + u"'");
    }
  }
  NodePtr ParseLiteralText() {
    NodePtr n = Make(Op::Literal, Peek().pos);
    n->lit = ValT::Text;
    n->text = Take().text;
    return n;
  }
  // [-] number: a whole number stays Int unless negating it would not fit.
  NodePtr ParseNumber() {
    size_t pos = Peek().pos;
    // Only one minus is taken, so "--5" fails with "number expected". The node's position is that
    // of the sign.
    bool neg = Accept(Tok::Minus);
    if (Peek().tok != Tok::Number) FilterError(Peek().pos, u"number expected");
    const Token& num = Take();
    NodePtr n = Make(Op::Literal, pos);
    // Negating INT64_MIN would overflow int64, so that case uses the float value.
    if (num.is_int && !(neg && num.ival == INT64_MIN)) {
      n->lit = ValT::Int;
      n->ival = neg ? -num.ival : num.ival;
    } else {
      n->lit = ValT::Float;
      n->fval = neg ? -num.fval : num.fval;
    }
    return n;
  }
  NodePtr ParseCase() {
    NodePtr n = Make(Peek().tok == Tok::Upper ? Op::Upper : Op::Lower, Peek().pos);
    Take();
    Expect(Tok::LParen, u"'('");
    // The argument may be a full condition: UPPER(a = 1) gives the text TRUE or FALSE, or null
    // when a is null.
    n->kids.push_back(ParseOr());
    Expect(Tok::RParen, u"')'");
    return n;
  }

  std::vector<Token> toks_;
  size_t at_ = 0;
};

}  // namespace

std::unique_ptr<FilterNode> ParseFilter(std::u16string_view text) {
  return Parser(LexFilter(text)).ParseAll();
}

}  // namespace nvk::db::detail
