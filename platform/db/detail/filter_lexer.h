#pragma once
// Internal to platform/db, not part of the library interface.
//
// The tokens of a filter expression and the lexer that makes them. Keywords
// (AND, OR, NOT, IS, NULL, LIKE, IN, UPPER, LOWER, TRUE, FALSE) are matched
// without regard to case; [bracketed] names may hold any character but ']'.

#include <nvk/rtl/string.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace nvk::db::detail {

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
  size_t pos = 0;         // from 1, in UTF-16 units
  nvk::rtl::String text;  // a name, a quoted text, a number's digits
  bool is_int = false;    // Number: fits int64 and has no fraction
  int64_t ival = 0;
  double fval = 0;
};

// Raises EDatabaseError "Filter expression error at position N: <what>".
[[noreturn]] void FilterError(size_t pos, const nvk::rtl::String& what);

// The tokens of text, ending with one Tok::End; raises FilterError on a
// character that starts no token, an unterminated string or a bad number.
std::vector<Token> LexFilter(std::u16string_view text);

}  // namespace nvk::db::detail
