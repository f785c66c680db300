/*
 * Cuts filter text into tokens in one pass from left to right. Run skips blanks, notes the
 * position and lets LexOne choose a reader by the first character; that reader advances the shared
 * index i_ past its token or raises FilterError. Tokens own copies of their text, so they outlive
 * the view they were read from.
 */
#include <nvk/db/detail/filter_lexer.h>
#include <nvk/rtl/exception.h>

namespace nvk::db::detail {

namespace {

struct Keyword {
  const char16_t* word;
  Tok tok;
};
constexpr Keyword kKeywords[] = {
    {u"AND", Tok::And},     {u"OR", Tok::Or},     {u"NOT", Tok::Not},     {u"IS", Tok::Is},
    {u"NULL", Tok::Null},   {u"LIKE", Tok::Like}, {u"IN", Tok::In},       {u"UPPER", Tok::Upper},
    {u"LOWER", Tok::Lower}, {u"TRUE", Tok::True}, {u"FALSE", Tok::False},
};

struct Symbol {
  std::u16string_view text;
  Tok tok;
};
// Two-character symbols first, so "<=" is not read as "<" and "=".
constexpr Symbol kSymbols[] = {
    {u"<>", Tok::Ne},    {u"<=", Tok::Le},   {u">=", Tok::Ge}, {u"(", Tok::LParen},
    {u")", Tok::RParen}, {u",", Tok::Comma}, {u"=", Tok::Eq},  {u"<", Tok::Lt},
    {u">", Tok::Gt},     {u"-", Tok::Minus},
};

// Every unit from 0x80 up counts as a letter, so accented names and surrogate pairs need no
// brackets.
bool IsNameStart(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c >= 0x80;
}
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsNamePart(char16_t c) { return IsNameStart(c) || IsDigit(c); }

class Lexer {
 public:
  explicit Lexer(std::u16string_view text) : s_(text) {}

  std::vector<Token> Run() {
    std::vector<Token> out;
    while (true) {
      while (More() && s_[i_] <= u' ') ++i_;
      Token t;
      t.pos = i_ + 1;
      // A fresh Token is already Tok::End, so it is pushed as it is. Its position lies one past
      // the text: 3 for "a=".
      if (!More()) {
        out.push_back(std::move(t));
        return out;
      }
      LexOne(t);
      out.push_back(std::move(t));
    }
  }

 private:
  bool More() const { return i_ < s_.size(); }
  bool At(char16_t c) const { return More() && s_[i_] == c; }
  void SkipDigits() {
    while (More() && IsDigit(s_[i_])) ++i_;
  }

  // Needs at least one unit left, which Run has checked.
  void LexOne(Token& t) {
    char16_t c = s_[i_];
    if (c == u'\'')
      LexQuoted(t);
    else if (c == u'[')
      LexBracketed(t);
    else if (IsDigit(c))
      LexNumber(t);
    else if (IsNameStart(c))
      LexWord(t);
    else
      LexSymbol(t);
  }

  // 'text', a doubled quote standing for one.
  void LexQuoted(Token& t) {
    ++i_;
    while (true) {
      if (!More()) FilterError(t.pos, u"unterminated string");
      if (s_[i_] == u'\'') {
        // Steps over the first quote; if another follows, that one is appended below. So 'it''s'
        // yields it's, and '' yields empty text.
        ++i_;
        if (!At(u'\'')) break;
      }
      t.text += s_[i_++];
    }
    t.tok = Tok::Text;
  }

  void LexBracketed(Token& t) {
    size_t close = s_.find(u']', i_ + 1);
    if (close == std::u16string_view::npos) FilterError(t.pos, u"']' expected");
    // For "[a b]" at index 0, close is 4 and the length 4 - 0 - 1 = 3. The name keeps its inner
    // blanks, and as keywords are not looked up here, [AND] is a plain name.
    t.text = nvk::rtl::String(s_.substr(i_ + 1, close - i_ - 1));
    if (nvk::rtl::Trim(t.text).empty()) FilterError(t.pos, u"field name expected");
    t.tok = Tok::Name;
    i_ = close + 1;
  }

  // Digits, an optional fraction and an optional exponent; a name character
  // right after the number is an error ("12abc").
  void LexNumber(Token& t) {
    size_t start = i_;
    bool frac = false;
    SkipDigits();
    if (At(u'.')) {
      frac = true;
      ++i_;
      SkipDigits();
    }
    if (At(u'e') || At(u'E')) {
      // An exponent also counts as a fraction, so 1e3 becomes a float although its value is whole.
      frac = true;
      ++i_;
      if (At(u'+') || At(u'-')) ++i_;
      if (!More() || !IsDigit(s_[i_])) FilterError(t.pos, u"invalid number");
      SkipDigits();
    }
    if (More() && IsNameStart(s_[i_])) FilterError(t.pos, u"invalid number");
    t.text = nvk::rtl::String(s_.substr(start, i_ - start));
    t.tok = Tok::Number;
    SetNumber(t, frac);
  }

  // Whole numbers that fit int64 stay exact; the rest are read as floats.
  static void SetNumber(Token& t, bool frac) {
    if (!frac) {
      if (auto v = nvk::rtl::TryStrToInt64(t.text)) {
        t.is_int = true;
        t.ival = *v;
        t.fval = static_cast<double>(*v);
        return;
      }
    }
    // Whole numbers too large for int64, such as 9223372036854775808, also arrive here and keep
    // is_int false.
    auto v = nvk::rtl::TryStrToFloat(t.text);
    if (!v) FilterError(t.pos, u"invalid number");
    t.fval = *v;
  }

  void LexWord(Token& t) {
    size_t start = i_;
    while (More() && IsNamePart(s_[i_])) ++i_;
    t.text = nvk::rtl::String(s_.substr(start, i_ - start));
    t.tok = Tok::Name;
    // The whole word is compared, so "order" is not taken for OR. The text stays as typed, which
    // error messages rely on.
    for (const auto& k : kKeywords)
      if (nvk::rtl::SameText(t.text, k.word)) t.tok = k.tok;
  }

  void LexSymbol(Token& t) {
    for (const auto& sym : kSymbols) {
      // Near the end substr returns fewer units, so a last "<" cannot match "<=" and falls through
      // to "<".
      if (s_.substr(i_, sym.text.size()) == sym.text) {
        t.tok = sym.tok;
        i_ += sym.text.size();
        return;
      }
    }
    FilterError(t.pos, u"unexpected character '" + nvk::rtl::String(1, s_[i_]) + u"'");
  }

  std::u16string_view s_;
  size_t i_ = 0;
};

}  // namespace

void FilterError(size_t pos, const nvk::rtl::String& what) {
  throw nvk::rtl::EDatabaseError(u"Filter expression error at position " +
                                 nvk::rtl::IntToStr(static_cast<int64_t>(pos)) + u": " + what);
}

std::vector<Token> LexFilter(std::u16string_view text) { return Lexer(text).Run(); }

}  // namespace nvk::db::detail
