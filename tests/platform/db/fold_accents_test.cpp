// Locate and Filter with FoldAccents: accents and letter case folded, so
// Portuguese names are found however they are typed.

#include <nvk/db/detail/text_fold.h>

#include "test_util.h"

namespace nvk::db {
namespace {

using test_support::AddRows;
using test_support::StringDataSet;
using test_support::Walk;

struct Pair {
  const char16_t* stored;
  const char16_t* typed;
  bool match;
};

// "ß" folds to "ss" through ICU (POSIX); the Windows NLS functions map one
// code unit to one, so there it stays "ß".
#ifdef _WIN32
constexpr bool kSharpSFoldsToSs = false;
#else
constexpr bool kSharpSFoldsToSs = true;
#endif

// Whole values: equal once accents and letter case are folded, or not.
const Pair kPairs[] = {
    {u"José", u"JOSE", true},
    {u"Ação", u"acao", true},
    {u"MAÇÃ", u"maca", true},
    {u"São Paulo", u"sao paulo", true},
    {u"Conceição", u"CONCEICAO", true},
    {u"Jose\u0301", u"josé", true},  // a combining accent matches the precomposed one
    {u"Straße", u"STRASSE", kSharpSFoldsToSs},
    {u"Érica", u"erica", true},
    {u"José", u"Josué", false},
    {u"Ação", u"acoes", false},
    {u"São Paulo", u"sao  paulo", false},
    {u"Pão", u"pao de queijo", false},
    {u"Maria", u"Mariá ", false},
};

TEST(FoldAccents, LocateFindsWhatDiffersOnlyInAccentsAndCase) {
  for (const Pair& p : kPairs) {
    SCOPED_TRACE(nvk::rtl::ToUtf8(p.stored) + " / " + nvk::rtl::ToUtf8(p.typed));
    auto ds = StringDataSet({u"ID", u"NOME"});
    AddRows(*ds, {{u"1", u"Outro"}, {u"2", p.stored}});
    ds->First();
    EXPECT_EQ(ds->Locate(u"NOME", nvk::rtl::String(p.typed), {TLocateOption::FoldAccents}),
              p.match);
    EXPECT_EQ(ds->FieldByName(u"ID")->AsString(), p.match ? u"2" : u"1");
    // The original's options alone keep accents apart.
    if (nvk::db::detail::FoldAccentsAndCase(p.stored) != nvk::rtl::LowerCase(p.stored)) {
      EXPECT_FALSE(
          ds->Locate(u"NOME", nvk::rtl::String(p.typed), {TLocateOption::loCaseInsensitive}));
    }
  }
}

TEST(FoldAccents, FilterComparesFoldedTextInEqualityLikeAndIn) {
  for (const Pair& p : kPairs) {
    SCOPED_TRACE(nvk::rtl::ToUtf8(p.stored) + " / " + nvk::rtl::ToUtf8(p.typed));
    auto ds = StringDataSet({u"NOME"});
    AddRows(*ds, {{u"Outro"}, {p.stored}});
    ds->SetFilterOptions({TFilterOption::FoldAccents});
    for (const nvk::rtl::String& expr : {u"NOME = '" + nvk::rtl::String(p.typed) + u"'",
                                         u"NOME LIKE '" + nvk::rtl::String(p.typed) + u"'",
                                         u"NOME IN ('x', '" + nvk::rtl::String(p.typed) + u"')"}) {
      ds->SetFilter(expr);
      ds->SetFiltered(true);
      EXPECT_EQ(Walk(*ds, u"NOME"), p.match ? nvk::rtl::ToUtf8(p.stored) : "")
          << nvk::rtl::ToUtf8(expr);
      ds->SetFiltered(false);
    }
  }
}

TEST(FoldAccents, PartialKeysAndPatternsAndTurningTheOptionOff) {
  auto ds = StringDataSet({u"NOME"});
  AddRows(*ds, {{u"Ação Social"}, {u"Acácia"}, {u"João"}});
  ds->First();
  EXPECT_TRUE(ds->Locate(u"NOME", nvk::rtl::String(u"ACAC"),
                         {TLocateOption::FoldAccents, TLocateOption::loPartialKey}));
  EXPECT_EQ(ds->FieldByName(u"NOME")->AsString(), u"Acácia");

  ds->SetFilter(u"NOME LIKE 'aca%'");
  ds->SetFiltered(true);
  EXPECT_EQ(Walk(*ds, u"NOME"), "");  // LIKE alone minds case and accents
  ds->SetFilterOptions({TFilterOption::FoldAccents});
  EXPECT_EQ(Walk(*ds, u"NOME"), "Ação Social,Acácia");
  ds->SetFilter(u"NOME > 'joao'");  // order of folded text too
  EXPECT_EQ(Walk(*ds, u"NOME"), "");
  ds->SetFilter(u"NOME >= 'joao'");
  EXPECT_EQ(Walk(*ds, u"NOME"), "João");
  ds->SetFilterOptions({});
  EXPECT_EQ(Walk(*ds, u"NOME"), "");
}

TEST(FoldAccents, LatinTextFoldsAlikeCharacterByCharacterAndWhole) {
  // Text of Latin letters only is folded a character at a time; a combining
  // mark beyond that range sends the text through the whole fold, which must
  // agree.
  for (char16_t c = 1; c < 0x250; ++c) {
    if (c >= 0xD800) break;
    const nvk::rtl::String latin = nvk::rtl::String(u"a") + c + u"b";
    const nvk::rtl::String marked = latin + u"\u0301";
    EXPECT_EQ(detail::FoldAccentsAndCase(marked), detail::FoldAccentsAndCase(latin))
        << "U+" << std::hex << static_cast<int>(c);
  }
  EXPECT_EQ(detail::FoldAccentsAndCase(u"Ação ÀÉÎÕÜ ß Ǆ"),
            kSharpSFoldsToSs ? u"acao aeiou ss ǆ" : u"acao aeiou ß ǆ");
  EXPECT_EQ(detail::FoldAccentsAndCase(u"x\xD800y"), u"x\xD800y");  // a lone surrogate stays
}

}  // namespace
}  // namespace nvk::db
