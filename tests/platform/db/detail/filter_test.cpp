// Filter expressions, through the dataset's Filter and Filtered.

#include <gtest/gtest.h>
#include <nvk/db/client_dataset.h>

#include "platform/db/test_util.h"

namespace nvk::db {
namespace {

using nvk::rtl::String;
using nvk::rtl::Variant;
using test_support::AddField;
using test_support::ExpectRaises;
using test_support::Walk;

// Each test gets a fresh dataset of four records, told apart by their IDADE: 30, 17, null and 45.
// The last two records leave different fields null, so a filter meets nulls in text, number,
// boolean and date fields.
class Filter : public ::testing::Test {
 protected:
  void SetUp() override {
    auto add = [&](TField* f, const char16_t* name) { AddField(ds, f, name); };
    add(new TStringField, u"NOME");
    add(new TIntegerField, u"IDADE");
    add(new TFloatField, u"SALDO");
    add(new TBooleanField, u"ATIVO");
    add(new TDateField, u"NASC");
    add(new TStringField, u"Nome Completo");
    ds.CreateDataSet();
    Variant null = Variant::Null();
    ds.AppendRecord({u"Ana", 30, 10.5, true, u"1994-03-01", u"Ana Souza"});
    ds.AppendRecord({u"bruno", 17, -2.0, false, u"2007-12-31", u"Bruno O'Neil"});
    ds.AppendRecord({u"Célia", null, 0.0, true, null, u"Célia 50%"});
    ds.AppendRecord({null, 45, null, null, u"1979-06-15", null});
  }
  // Runs one filter over the whole dataset and gives the IDADE of the passing records in record
  // order, joined by commas. A null IDADE adds empty text, so "30," means the first and the third
  // record.
  std::string Pass(const char16_t* filter) {
    ds.SetFilter(filter);
    ds.SetFiltered(true);
    std::string out = Walk(ds, u"IDADE");
    // Filtering goes off again so that the next call's SetFilter only replaces the text, and the
    // new filter takes effect at SetFiltered.
    ds.SetFiltered(false);
    return out;
  }

  TClientDataSet ds;
};

TEST_F(Filter, ExpressionsSelectRecords) {
  struct Case {
    const char16_t* filter;
    const char* idades;  // IDADE of the records that pass ("" for null)
  };
  // A comparison with null is neither true nor false, and NOT leaves it so: NOT IDADE < 18 drops
  // the null record, and NOT ATIVO drops the record of 45. IS NULL does give a plain truth value.
  // SALDO > -2.5 AND SALDO < 1e1 rejects 10.5 and the null, and keeps -2 and 0, hence "17,".
  const Case cases[] = {
      {u"IDADE = 30", "30"},
      {u"idade <> 30", "17,45"},  // null is neither equal nor unequal
      {u"IDADE >= 30", "30,45"},
      {u"IDADE < 18 OR IDADE > 40", "17,45"},
      {u"NOT IDADE < 18", "30,45"},
      {u"NOT (IDADE < 18 OR IDADE IS NULL)", "30,45"},
      {u"IDADE IS NULL", ""},
      {u"IDADE IS NOT NULL AND SALDO IS NULL", "45"},
      {u"NOME = 'Ana'", "30"},
      {u"NOME = 'ana'", ""},
      {u"UPPER(NOME) = 'BRUNO'", "17"},
      {u"LOWER(NOME) IN ('ana', 'célia')", "30,"},
      {u"NOME LIKE 'B%'", ""},
      {u"NOME LIKE '_runo'", "17"},
      {u"NOME NOT LIKE '%a'", "17"},
      {u"[Nome Completo] LIKE '%O''Neil'", "17"},
      {u"[Nome Completo] LIKE '%50%'", ""},
      {u"[Nome Completo] LIKE 'C_lia 50%'", ""},
      {u"IDADE IN (17, 45, 99)", "17,45"},
      {u"IDADE NOT IN (17, 45)", "30"},
      {u"SALDO > -2.5 AND SALDO < 1e1", "17,"},
      {u"SALDO = -2", "17"},
      {u"ATIVO", "30,"},
      {u"ATIVO = FALSE", "17"},
      {u"NOT ATIVO", "17"},
      {u"NASC < '2000-01-01'", "30,45"},
      {u"NASC = '2007-12-31'", "17"},
      {u"IDADE = '30'", "30"},
      {u"NOME = ''", "45"},  // empty text equals a null text field
      {u"TRUE", "30,17,,45"},
      {u"(IDADE > 20) AND (NOME IS NOT NULL OR SALDO IS NULL)", "30,45"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(nvk::rtl::ToUtf8(c.filter));
    EXPECT_EQ(Pass(c.filter), c.idades);
  }
}

// Syntax errors come out of SetFilter itself, before any filtering is asked for.
TEST_F(Filter, MalformedExpressionsSayWhatAndWhere) {
  struct Case {
    const char16_t* filter;
    const char16_t* message;
  };
  // Positions count from 1 and point at the offending token: in IDADE == 1 the second '=' is at 8.
  // When the text ends too soon, the position is one past its end, so the eight characters of
  // "IDADE = " give 9. An unclosed quote or bracket is reported where it opens.
  const Case cases[] = {
      {u"NOME = 'Ana", u"Filter expression error at position 8: unterminated string"},
      {u"IDADE = ", u"Filter expression error at position 9: unexpected end of expression"},
      {u"(IDADE = 1", u"Filter expression error at position 11: ')' expected"},
      {u"IDADE = 1)", u"Filter expression error at position 10: unexpected ')'"},
      {u"IDADE == 1", u"Filter expression error at position 8: unexpected '='"},
      {u"IDADE IS 1", u"Filter expression error at position 10: NULL expected"},
      {u"IDADE IN 1", u"Filter expression error at position 10: '(' expected"},
      {u"IDADE NOT 1", u"Filter expression error at position 11: LIKE or IN expected"},
      {u"[Nome Completo = 1", u"Filter expression error at position 1: ']' expected"},
      {u"IDADE = 1 # 2", u"Filter expression error at position 11: unexpected character '#'"},
      {u"IDADE = 12abc", u"Filter expression error at position 9: invalid number"},
      {u"'texto'", u"Filter expression error at position 1: a condition is expected"},
      {u"IDADE = 1 AND 2", u"Filter expression error at position 15: a condition is expected"},
      {u"UPPER NOME", u"Filter expression error at position 7: '(' expected"},
  };
  // A valid filter goes in first, so that each refused one has something to leave in place.
  ds.SetFilter(u"IDADE = 30");
  for (const Case& c : cases) {
    SCOPED_TRACE(nvk::rtl::ToUtf8(c.filter));
    ExpectRaises<nvk::rtl::EDatabaseError>([&] { ds.SetFilter(c.filter); }, c.message);
    EXPECT_EQ(ds.Filter(), u"IDADE = 30");  // the former filter stays
  }
  // Names are resolved when the filter takes effect.
  ds.SetFilter(u"CIDADE = 'Recife'");
  ExpectRaises<nvk::rtl::EDatabaseError>([&] { ds.SetFiltered(true); },
                                         u"Field 'CIDADE' not found");
  EXPECT_FALSE(ds.Filtered());
  // A bare name parses, since it may be a boolean field as ATIVO is. That NOME is text is known
  // once the name is resolved, so this error waits for SetFiltered.
  ds.SetFilter(u"NOME");
  ExpectRaises<nvk::rtl::EDatabaseError>(
      [&] { ds.SetFiltered(true); },
      u"Filter expression error at position 1: a condition is expected");
}

TEST_F(Filter, CountsRecNoAndEditsSeeOnlyPassingRecords) {
  ds.SetFilter(u"IDADE > 20");
  ds.SetFiltered(true);
  EXPECT_EQ(ds.RecordCount(), 2);
  // The last passing record is the one of 45, stored fourth. RecNo gives 2, its place among the
  // passing records.
  ds.Last();
  EXPECT_EQ(ds.RecNo(), 2);
  ds.Edit();
  ds.FieldByName(u"IDADE")->SetAsInteger(5);  // no longer passes
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 1);
  ds.AppendRecord({u"Davi", 50});
  EXPECT_EQ(Walk(ds, u"NOME"), "Ana,Davi");
  // Filtering is still on here, but an empty filter passes everything: the four first records,
  // with the edited one back in sight, and Davi.
  ds.SetFilter(u"");
  EXPECT_EQ(ds.RecordCount(), 5);
  ds.SetFiltered(false);
  // In effect, this filter would pass two records, those of 17 and 5, so a count of 5 shows that
  // the text alone hides nothing.
  ds.SetFilter(u"IDADE < 18");
  EXPECT_EQ(ds.RecordCount(), 5);  // not in effect until Filtered
}

}  // namespace
}  // namespace nvk::db
