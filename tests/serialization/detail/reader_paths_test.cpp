// The streamed reader against the tree reader: on every text, in both forms
// and both encodings, the default read gives exactly what the tree read
// gives (the datasets, or the error with its message and offset), and the
// documents the writer writes, with whatever whitespace and key order, are
// streamed and never fall back to the tree. The records of a top-level
// dataset loaded on several threads give what one thread gives, on every
// text.
#include <gtest/gtest.h>
#include <nvk/datasets/nvkDataSet.h>
#include <nvk/datasets/nvkDataSet2.h>
#include <nvk/json/document.h>
#include <nvk/rtl/exception.h>
#include <nvk/serialization/data_source_list.h>
#include <nvk/serialization/detail/dataset_classes.h>
#include <nvk/serialization/detail/reader.h>
#include <nvk/serialization/detail/writer.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <typeinfo>

#include "serialization/fixtures.h"

namespace nvk::serialization::detail {
namespace {

using nvk::json::TextForm;
using test_support::Describe;
using test_support::ListOf;
using test_support::Table;
using test_support::U8;
using test_support::so::Detail;
using test_support::so::F;
using test_support::so::Top;

// The dataset class behind every call of Read; the tests of the other classes call
// ReadDataSourceList with their own.
const ClientDataSetClass<nvk::db::TClientDataSet> kClientDataSet;

// Where each dataset of a list stands: its current record and how many it
// shows (a detail: those of its master's current record).
std::string Cursors(const nvk::rtl::TObjectList* list) {
  // One entry for each dataset, in list order: a dataset M on record 1 of 3, at its beginning but
  // not its end, gives "M@1/3b ". Comparing this text shows a reader that loads the right records
  // but leaves a cursor elsewhere.
  std::string out;
  for (nvk::rtl::TObject* item : *list) {
    // The cast is unchecked, so the list may hold nothing but TDataSource objects.
    nvk::db::TDataSet* ds = static_cast<nvk::db::TDataSource*>(item)->DataSet();
    out += U8(ds->Name()) + "@" + std::to_string(ds->RecNo()) + "/" +
           std::to_string(ds->RecordCount()) + (ds->Bof() ? "b" : "") + (ds->Eof() ? "e" : "") +
           " ";
  }
  return out;
}

// The datasets as text, or the error as its class, message and offset.
std::string Outcome(const std::function<nvk::rtl::TObjectList*()>& read) {
  // Turns the result and the failure alike into text, so that two readers can be compared with one
  // string comparison. A fault begins with "fault", which the checks below look for at position 0.
  try {
    DataSourceListPtr list(read());
    // Taken before Describe runs, so that a cursor moved while the records are being described
    // cannot change what is reported here.
    const std::string cursors = Cursors(list.get());
    return cursors + "\n" + Describe(list.get());
  } catch (const nvk::json::EJSONError& e) {
    // EJSONError has its own handler, ahead of the general one, because the offset must agree too:
    // a reader that finds the same error at another place gives another outcome.
    return "fault EJSONError: " + U8(e.Message()) + " @" + std::to_string(e.Offset());
  } catch (const nvk::rtl::Exception& e) {
    // The class name from typeid differs between compilers. That does no harm here, since the
    // whole text is only compared with an outcome of the same run.
    return "fault " + std::string(typeid(e).name()) + ": " + U8(e.Message());
  } catch (const NotStreamed&) {
    // Kept apart from the faults: it means that the path asked for did not take the text, not that
    // the text is wrong.
    return "not streamed";
  }
}

// One text read one way: as UTF-16 (FromUtf8 of the bytes) or as UTF-8.
// Threads: LoadThreads, by default one.
std::string Read(const std::string& bytes, TextForm form, bool utf8, ReadPath path,
                 LoadThreads threads = {1}) {
  // The lambda refers to the parameters of Read, which works because Outcome calls it before
  // returning.
  return Outcome([&] {
    if (utf8) return ReadDataSourceListUtf8(bytes, form, kClientDataSet, path, threads);
    // Decoding first means that invalid bytes reach this reader as U+FFFD, while the UTF-8 reader
    // gets the raw bytes. The callers that compare paths therefore read the tree again for each
    // encoding.
    return ReadDataSourceList(nvk::rtl::FromUtf8(bytes), form, kClientDataSet, path, threads);
  });
}

// Thread counts the texts are also read with, cut however short they are.
constexpr unsigned kThreadCounts[] = {2, 3, 8};

// What ReadPath::StreamOnly must give. Streamed asks for the tree's outcome and no fault;
// FallsBack accepts either "not streamed" or a fault, since the walk may meet the error itself.
enum class Expect : uint8_t { Streamed, FallsBack };

// The two dialects have separate expectations because they accept different texts: with " x" after
// the value, SuperObject falls back and uLkJSON streams.
struct Case {
  const char* what;
  std::string text;
  // For the SuperObject and the uLkJSON dialect.
  Expect super_object;
  Expect lkjson;
};

// Reads every case both ways, in both dialects and encodings.
void CheckAgreement(const Case& c) {
  // The tree reader is the reference throughout. Its outcome is taken once for each dialect and
  // encoding, then the default path, the streamed path and the runs on several threads are held
  // against it.
  SCOPED_TRACE(c.what);
  for (TextForm form : {TextForm::SuperObject, TextForm::LkJSON}) {
    for (bool utf8 : {false, true}) {
      SCOPED_TRACE(std::string(form == TextForm::LkJSON ? "uLkJSON" : "SuperObject") +
                   (utf8 ? ", UTF-8" : ", UTF-16"));
      const std::string tree = Read(c.text, form, utf8, ReadPath::Tree);
      // This must hold whatever the case expects: falling back may cost time but may not change
      // the datasets or the error.
      EXPECT_EQ(Read(c.text, form, utf8, ReadPath::Fast), tree);
      const std::string streamed = Read(c.text, form, utf8, ReadPath::StreamOnly);
      // Only the expectation for the dialect being read counts in this pass.
      if ((form == TextForm::LkJSON ? c.lkjson : c.super_object) == Expect::Streamed) {
        EXPECT_EQ(streamed, tree);
        // rfind with position 0 tests for a prefix. Without this line a case meant to be streamed
        // could pass because both readers fail with the same error.
        EXPECT_EQ(tree.rfind("fault", 0), std::string::npos) << tree;
      } else {
        EXPECT_TRUE(streamed.rfind("fault", 0) == 0 || streamed == "not streamed") << streamed;
      }
      for (unsigned threads : kThreadCounts) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        // A least length of 0 lets even a text of a few bytes be cut, so the boundaries between
        // ranges fall in awkward places.
        const LoadThreads cut_anywhere{threads, 0};
        EXPECT_EQ(Read(c.text, form, utf8, ReadPath::Fast, cut_anywhere), tree);
        // Compared with the one-thread outcome rather than the tree's, so a text that is refused
        // or faulty on one thread must end in the same way on several.
        EXPECT_EQ(Read(c.text, form, utf8, ReadPath::StreamOnly, cut_anywhere), streamed);
      }
    }
  }
}

// A master (Id, Texto) with details B and C, C with a detail D, written by
// the writer in `form`.
std::string Written(TextForm form) {
  // B and C are details of M, and D is a detail of C, each joined on Id. A document from here thus
  // has three levels and two details side by side in one record.
  Table m(u"M", {{u"Id", 10}, {u"Texto", 30}});
  Table b(u"B", {{u"Id", 10}, {u"X", 5}}, &m, u"Id", u"Id");
  Table c(u"C", {{u"Id", 10}, {u"Y", 5}}, &m, u"Id", u"Id");
  Table d(u"D", {{u"Id", 10}, {u"W", 5}}, &c, u"Id", u"Id");
  // The texts need every kind of care in JSON: a tab, a control character, a slash, a quote, a
  // backslash, an accented letter and a surrogate pair. The second record holds a NUL, so its
  // length of 3 is given; a plain literal would end at the NUL.
  m.Add({u"1", u"a\tb\x01/\"\\\u00e9\U0001F600"})
      .Add({u"2", nvk::rtl::String(u"x\0y", 3)})
      .Add({u"3", u""});
  // The masters differ in what hangs below them: 1 has one B and one C record, 2 has two B and no
  // C, 3 has no B and one C. Empty, single and repeated details all occur in one document.
  b.Add({u"1", u"b1"}).Add({u"2", u"b2"}).Add({u"2", u"b3"});
  c.Add({u"1", u"c1"}).Add({u"3", u"c3"});
  d.Add({u"1", u"d1"}).Add({u"1", u"d2"});
  auto list = ListOf({&m, &b, &c, &d});
  return U8(WriteDataSourceList(list.get(), form));
}

// `text` with a line break and two spaces after every comma and colon.
std::string Spaced(const std::string& text, const std::string& gap) {
  // The gap also follows each opening bracket and surrounds the whole text, while braces get none.
  // With "_" as the gap, [{"a":1}] becomes _[_{"a":_1}]_.
  std::string out;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    // Copies the escaped character unseen, so that \" does not count as the end of the string.
    // Otherwise in_string would be the wrong way round from there on and gaps would land inside
    // values.
    if (text[i] == '\\' && in_string) {
      out += text[++i];
    } else if (text[i] == '"') {
      // Commas, colons and brackets inside a string are data; a gap there would change the value
      // that is read.
      in_string = !in_string;
    } else if (!in_string && (text[i] == ',' || text[i] == ':' || text[i] == '[')) {
      out += gap;
    }
  }
  return gap + out + gap;
}

// A top-level dataset with `generations` generations of details below it,
// each with one field; two such records at the top.
std::string Generations(int generations) {
  // Starts with the innermost record, which has a field and no detail.
  std::string text = "[" + F("Id", "1", 5) + "]";
  // Works from the inside out: each pass wraps the text so far in a record one level higher, so
  // the first pass names the deepest detail, G8 for eight generations, and the last one G1.
  for (int g = generations; g > 0; --g)
    text = "[" + F("Id", "1", 5) + "," + Detail("G" + std::to_string(g), text) + "]";
  // The same record twice makes the second one a later record, so the nesting is met both where
  // the fields are defined and where they are only filled.
  return "[" + Top("G0", text + "," + text) + "]";
}

// These strings are built from one another at start-up, in the order they are written. kFirst and
// kLaterRecord use the ones above them and must stay below, or they would be joined from strings
// not yet constructed.
const std::string kMaster = R"({"Value":"1","Type":"string","Size":5,"Name":"Id"})";
// The same field with another value, for the records after the first.
const std::string kLater = R"({"Value":"2","Type":"string","Size":5,"Name":"Id"})";
// A first record of one field and one detail, to build on.
const std::string kFirst =
    "[" + kMaster +
    R"(,{"Items":[[{"Value":"x","Type":"string","Size":5,"Name":"N"}]],)"
    R"("IndexFieldNames":"","MasterFields":"","Type":"dataset","Name":"D"}])";
// A later record for it.
const std::string kLaterRecord = "[" + kLater + R"(,{"Items":[[{"Name":"N","Value":"y"}]]}])";

// A Streamed case here proves two things: that the walk takes the text by itself, and that it
// gives what the tree gives.
TEST(ReadPaths, WrittenDocumentsAreStreamedAndReadAsTheTreeReadsThem) {
  // The two columns part for several reasons. Control characters such as \x01 are whitespace to
  // uLkJSON alone, and only SuperObject minds text after the value. The cases whose first record
  // gives a field without "Size" stream as SuperObject and fall back as uLkJSON.
  const Case cases[] = {
      {"the SuperObject form", Written(TextForm::SuperObject), Expect::Streamed, Expect::Streamed},
      {"the uLkJSON form", Written(TextForm::LkJSON), Expect::Streamed, Expect::Streamed},
      {"spaces and line breaks", Spaced(Written(TextForm::SuperObject), "\r\n \t"),
       Expect::Streamed, Expect::Streamed},
      {"uLkJSON whitespace: any control character", Spaced(Written(TextForm::LkJSON), "\x01\x1F"),
       Expect::FallsBack, Expect::Streamed},
      {"two top-level datasets, the second without details",
       "[" + Top("A", kFirst + "," + kLaterRecord) + "," +
           Top("E", "[" + kMaster + "],[" + kLater + "]") + "]",
       Expect::Streamed, Expect::Streamed},
      {"eight generations of details", Generations(8), Expect::Streamed, Expect::Streamed},
      {"a later record's entries in another order, values that are no strings",
       R"([{"Items":[[{"Name":"A","Type":"string"},{"Name":"B","Type":"string"}],)"
       R"([{"Value":7,"Name":"B"},{"Name":"A","Value":"1.50"}],)"
       R"([{"Name":"A","Value":true},{"Value":[1,{"k":"v"}],"Name":"B"},{"extra":1},"x",[]]],)"
       R"("Name":"M"}])",
       Expect::Streamed, Expect::FallsBack},
      {"escapes, pairs and lone surrogates in values and names",
       "[" +
           Top("M", R"([{"Value":"\u00e9\n\"\/\ud83d\ude00","Type":"string","Name":"\u0041"}],)"
                    "[{\"Value\":\"\xED\xA0\x80 \\ud800 \xF0\x9F\x98\x80\",\"Name\":\"A\"}]") +
           "]",
       Expect::Streamed, Expect::FallsBack},
      {"keys twice in entries and a name twice: the last counts",
       R"([{"Name":"X","Items":[[{"Name":"A","Value":"1","Type":"string","Value":"2"}],)"
       R"([{"Value":"3","Name":"A","Value":"4"}]],"Name":"M","Name":"N"}])",
       Expect::Streamed, Expect::FallsBack},
      {"members beside the ones read",
       R"([{"Before":{"a":[1,2]},"Items":[[{"Name":"A","Value":"1","Type":"string"},)"
       R"({"Name":"D","Items":[[{"Name":"B","Value":"b","Type":"string"}]],"q":null}],)"
       R"([{"Name":"A","Value":"2"},{"x":"\"","Items":[[{"Name":"B","Value":"c"}]],"y":[{}]}]],)"
       R"("After":"\u0041","Name":"M"}])",
       Expect::Streamed, Expect::FallsBack},
      {"an empty detail in a later record, an empty record with no fields",
       "[" + Top("M", kFirst + ",[" + kLater + R"(,{"Items":[]}])") + "," + Top("E", "[],[]") + "]",
       Expect::Streamed, Expect::Streamed},
      {"the uLkJSON reader does not look past the value",
       Written(TextForm::LkJSON) + " ]] not JSON", Expect::FallsBack, Expect::Streamed},
      {"a detail entry among the field entries: such records read whole",
       R"([{"Name":"M","Items":[[{"Name":"A","Items":[[]],"IndexFieldNames":"","MasterFields":"",)"
       R"("Type":"dataset","Value":"v"},{"Name":"A","Value":"1","Type":"string","Size":3}],)"
       R"([{"Name":"A","Value":"2","Items":[[],[]]},{"whatever":1}]]}])",
       Expect::Streamed, Expect::Streamed},
  };
  // CheckAgreement uses EXPECT and names the case in its trace, so one failing case does not hide
  // the ones after it.
  for (const Case& c : cases) CheckAgreement(c);
}

// Field entries of the records after the first, read straight off the text
// (taken) or parsed (refused): either way the default read gives the tree
// read's datasets or error; ReadPath::DirectOnly tells which way was taken.
enum class Entry : uint8_t { Taken, Refused };

// The field `later` takes two forms. Text that starts with a brace is a single entry, which
// CheckEntries completes to a record; anything else is one or more whole records, joined by commas
// and without outer brackets.
struct EntryCase {
  const char* what;
  // The records after a first record of the fields A, B and "Ünï".
  std::string later;
  // For the SuperObject and the uLkJSON dialect.
  Entry super_object;
  Entry lkjson;
};

void CheckEntries(const EntryCase& c) {
  // Builds a document around the entries under test and reads it by the tree, by the default path
  // and by DirectOnly.
  SCOPED_TRACE(c.what);
  // A single entry is followed by plain entries for B and the third field, so that in a complete
  // record only the entry under test can cause a refusal.
  const std::string later =
      c.later[0] == '{'
          ? "[" + c.later + R"(,{"Name":"B","Value":"b"},{"Name":"\u00dcn\u00ef","Value":"u"}])"
          : c.later;
  const std::string text = "[" +
                           Top("M", "[" + F("A", "0", 10) + "," + F("B", "0", 10) + "," +
                                        F("\xC3\x9Cn\xC3\xAF", "0", 10) + "]," + later) +
                           "]";
  for (TextForm form : {TextForm::SuperObject, TextForm::LkJSON}) {
    for (bool utf8 : {false, true}) {
      SCOPED_TRACE(std::string(form == TextForm::LkJSON ? "uLkJSON" : "SuperObject") +
                   (utf8 ? ", UTF-8" : ", UTF-16"));
      const std::string tree = Read(text, form, utf8, ReadPath::Tree);
      // Taken or refused, the default read must agree with the tree; only the DirectOnly read
      // below tells the two apart.
      EXPECT_EQ(Read(text, form, utf8, ReadPath::Fast), tree);
      const std::string direct = Read(text, form, utf8, ReadPath::DirectOnly);
      // An entry may be taken in one dialect and refused in the other, as the escaped apostrophe
      // is, so the expectation follows the dialect.
      if ((form == TextForm::LkJSON ? c.lkjson : c.super_object) == Entry::Taken) {
        EXPECT_EQ(direct, tree);
        // Guards against a case that agrees only because the text is faulty for both readers.
        EXPECT_EQ(tree.rfind("fault", 0), std::string::npos) << tree;
      } else {
        // Stricter than CheckAgreement: a fault is not accepted here. A refusal has to be reported
        // as such, leaving the error, if there is one, to the parsed read.
        EXPECT_EQ(direct, "not streamed");
      }
    }
  }
}

// Each of these must be read without parsing a single later field entry, including those with
// repeated keys, unusual order, invalid bytes or escapes.
TEST(ReadPaths, PlainFieldEntriesAreReadStraightOffTheText) {
  // Where a key or a name comes twice the last one counts: {"Name":"A","Name":"B","Value":"5"}
  // sets B. The records with moving names keep a reader from relying on the position that a field
  // had in the record before.
  const EntryCase cases[] = {
      {"the writer's key order, a name first, the keys read alone",
       "[" + F("A", "1", 10) + "," + R"({"Name":"B","Value":"2","Type":"string","Size":10})" +
           R"(,{"Value":"3","Name":"\u00dcn\u00ef"}])",
       Entry::Taken, Entry::Taken},
      {"whitespace around every token",
       "[ {\t\"Name\" :\r\n\"A\" , \"Value\"\n:\"x y\" } , {\"Name\":\"B\",\"Value\":\"\"}"
       " ,{\"Name\":\"\xC3\x9Cn\xC3\xAF\",\"Value\":\" \"}\n]",
       Entry::Taken, Entry::Taken},
      {"entries in another order than the fields, and names moving between records",
       R"([{"Name":"B","Value":"b1"},{"Name":"A","Value":"a1"},{"Name":"A","Value":"a2"}],)"
       R"([{"Name":"A","Value":"a3"},{"Name":"B","Value":"b3"},{"Name":"B","Value":"b4"}],)"
       R"([{"Name":"A","Value":"a5"},{"Name":"B","Value":"b5"},{"Name":"A","Value":"a6"}])",
       Entry::Taken, Entry::Taken},
      {"keys twice: the last counts",
       R"([{"Name":"B","Value":"1","Name":"A","Value":"2"},{"Value":"3","Name":"B","Value":"4"},)"
       R"({"Name":"A","Name":"B","Value":"5"}])",
       Entry::Taken, Entry::Taken},
      {"other members: strings and plain numbers of every form",
       R"([{"Name":"A","Size":0,"Type":"string","Value":"1","x":-12.5E-3,"y":10.0},)"
       R"({"Size":-0,"Name":"B","z":3e+2,"Value":"2","w":""},{"Name":"A","Value":"3","Size":9}])",
       Entry::Taken, Entry::Taken},
      {"UTF-8 multibyte, invalid bytes, surrogates in the generalized form, control characters",
       "[{\"Name\":\"A\",\"Value\":\"\xC3\xA9\xF0\x9F\x98\x80\xE2\x82\xAC\"},"
       "{\"Name\":\"B\",\"Value\":\"\xFF\xC3(\xE2\x82\xED\xA0\x80\xED\xB0\x80\xC0\xAF\xF4\x90\"},"
       "{\"Name\":\"\xC3\x9Cn\xC3\xAF\",\"Value\":\"\x01\x1F\x7F\xED\xA0\x80\xE2\"}],"
       "[{\"Name\":\"A\",\"Value\":\"\xE2\x82\\n\xC3\xA9\\u00e9\xF0\x9F\\\"\"},"
       "{\"Name\":\"B\",\"Value\":\"\"},{\"Name\":\"\xC3\x9Cn\xC3\xAF\",\"Value\":\"\"}]",
       Entry::Taken, Entry::Taken},
      {"escapes of every kind in values, names and other members",
       R"([{"Name":"\u0041","Value":"a\nb\"\\\/\b\f\r\t\u00e9\uD83D\uDE00\ud800x\uDC00\u0000"},)"
       R"({"Type":"\/\"","Name":"B","Value":"\\"},{"Name":"\u00dcn\u00EF","Value":"\"\""}],)"
       R"([{"Name":"A","Value":"\\u0041"},{"Name":"B","Value":"x\ty"},{"Value":"","Name":"\u00dc)"
       R"(n\u00ef"}])",
       Entry::Taken, Entry::Taken},
      {"an escape of an apostrophe: uLkJSON's only", R"({"Name":"A","Value":"it\'s"})",
       Entry::Refused, Entry::Taken},
  };
  for (const EntryCase& c : cases) CheckEntries(c);

  // A detail's later records, and a name of no field: raised by the field
  // lookup of the pending record as in the parsed read, so the tree read
  // gives the error.
  const std::string details =
      "[" + Top("M", kFirst + "," + kLaterRecord + "," + kLaterRecord) + "]";
  // Z is a well-formed entry whose name matches no field, so the entry is taken off the text and
  // the failure comes only from looking up the field.
  const std::string unknown =
      "[" + Top("M", "[" + kMaster + R"(],[{"Name":"Z","Value":"1"}])") + "]";
  // These two documents do not fit the frame that CheckEntries builds, so its loops over dialects
  // and encodings are repeated here.
  for (TextForm form : {TextForm::SuperObject, TextForm::LkJSON}) {
    for (bool utf8 : {false, true}) {
      const std::string tree = Read(details, form, utf8, ReadPath::Tree);
      EXPECT_EQ(tree.rfind("fault", 0), std::string::npos) << tree;
      // Taking the entries directly must also work one level down, in the records of a detail.
      EXPECT_EQ(Read(details, form, utf8, ReadPath::DirectOnly), tree);
      const std::string fault = Read(unknown, form, utf8, ReadPath::Tree);
      // Makes sure that the text really is an error for the tree before the default read is
      // compared with it.
      EXPECT_EQ(fault.rfind("fault", 0), 0u) << fault;
      EXPECT_EQ(Read(unknown, form, utf8, ReadPath::Fast), fault);
      // Only a refusal is ruled out. How DirectOnly itself words the failure is left open, since
      // the default read is what must give the tree's error.
      EXPECT_NE(Read(unknown, form, utf8, ReadPath::DirectOnly), "not streamed");
    }
  }
}

// The reverse of the test above: one oddity in one entry is enough for DirectOnly to refuse the
// document, while the default read still agrees with the tree.
TEST(ReadPaths, FieldEntriesNotPlainlyOfTheShapeAreParsed) {
  // Some of these are valid JSON that needs the parser, such as a number or an array as the value,
  // and others are errors. In the last one the open string swallows the start of the next entry
  // and ends at the quote before its Name, so the text after it no longer fits.
  const EntryCase cases[] = {
      {"an escape the syntax refuses", R"({"Name":"A","Value":"a\xb"})", Entry::Refused,
       Entry::Refused},
      {"a \\u escape cut short", R"({"Name":"A","Value":"\u12"})", Entry::Refused, Entry::Refused},
      {"an escape in a key", R"({"Name":"A","Valu\u0065":"1"})", Entry::Refused, Entry::Refused},
      {"a number as the value", R"({"Name":"A","Value":7})", Entry::Refused, Entry::Refused},
      {"a literal as the value", R"({"Name":"A","Value":true})", Entry::Refused, Entry::Refused},
      {"null as the value", R"({"Name":"A","Value":null})", Entry::Refused, Entry::Refused},
      {"an array as the value", R"({"Name":"A","Value":[1]})", Entry::Refused, Entry::Refused},
      {"an object as the value", R"({"Name":"A","Value":{"k":"v"}})", Entry::Refused,
       Entry::Refused},
      {"a number as the name", R"({"Name":1,"Value":"1"})", Entry::Refused, Entry::Refused},
      {"no value", R"({"Name":"A"})", Entry::Refused, Entry::Refused},
      {"no name", R"({"Value":"1"})", Entry::Refused, Entry::Refused},
      {"an empty entry", R"({})", Entry::Refused, Entry::Refused},
      {"a literal beside the keys read", R"({"Name":"A","Value":"1","x":true})", Entry::Refused,
       Entry::Refused},
      {"an array beside the keys read", R"({"Name":"A","Value":"1","x":[]})", Entry::Refused,
       Entry::Refused},
      {"an object beside the keys read", R"({"x":{},"Name":"A","Value":"1"})", Entry::Refused,
       Entry::Refused},
      {"a leading zero", R"({"Name":"A","Value":"1","Size":01})", Entry::Refused, Entry::Refused},
      {"a number with a plus sign", R"({"Name":"A","Value":"1","Size":+1})", Entry::Refused,
       Entry::Refused},
      {"a number cut short", R"({"Name":"A","Value":"1","Size":1.})", Entry::Refused,
       Entry::Refused},
      {"a number run into a word", R"({"Name":"A","Value":"1","Size":1x})", Entry::Refused,
       Entry::Refused},
      {"uLkJSON commas left out", R"({"Name":"A" "Value":"1"})", Entry::Refused, Entry::Refused},
      {"a uLkJSON comma left over", R"({"Name":"A","Value":"1",})", Entry::Refused, Entry::Refused},
      {"uLkJSON whitespace: any control character",
       "{\x01\"Name\"\x1F:\"A\",\x02\"Value\":\"1\"\x03}", Entry::Refused, Entry::Taken},
      {"a parsed entry between ones read off the text at the same position",
       R"([{"Name":"A","Value":"1"},{"Name":"B","Value":"2"},{"Name":"\u00dcn\u00ef","Value":"3"}],)"
       R"([{"Name":"B","Value":4},{"Name":"A","Value":"5"},{"Name":"\u00dcn\u00ef","Value":"6"}],)"
       R"([{"Name":"A","Value":"7"},{"Name":"B","Value":"8"},{"Name":"\u00dcn\u00ef","Value":"9"}])",
       Entry::Refused, Entry::Refused},
      {"a string cut short", R"({"Name":"A","Value":"1)", Entry::Refused, Entry::Refused},
  };
  // Runs each entry in both dialects, since the one with control characters as whitespace is
  // refused as SuperObject and taken as uLkJSON.
  for (const EntryCase& c : cases) CheckEntries(c);
}

// Every unit's dataset class: the components of nvkSerializer3 are named
// through the component, and the streamed read names a top-level dataset
// only once its records are in.
TEST(ReadPaths, EveryDataSetClassIsBuiltAlikeOnBothPaths) {
  const ComponentDataSetClass<nvkDataSet::TnvkDataSet> component;
  const ClientDataSetClass<nvkDataSet2::TnvkDataSet> client;
  // Pointers to the two objects above let one loop serve both classes through their common base;
  // the objects live until the test ends.
  const DataSetClass* classes[] = {&component, &client};
  for (const DataSetClass* cls : classes) {
    for (TextForm form : {TextForm::SuperObject, TextForm::LkJSON}) {
      const nvk::rtl::String text = nvk::rtl::FromUtf8(Written(form));
      // The reference is read with the same class as the streamed read, so that a difference can
      // come only from the path.
      const std::string tree =
          Outcome([&] { return ReadDataSourceList(text, form, *cls, ReadPath::Tree); });
      EXPECT_EQ(Outcome([&] { return ReadDataSourceList(text, form, *cls, ReadPath::StreamOnly); }),
                tree);
      // Dataset M has to appear in the description; two equal faults would otherwise satisfy the
      // comparison above.
      EXPECT_NE(tree.find(" M {"), std::string::npos) << tree;
    }
  }
}

TEST(ReadPaths, TheUlkjsonByteOrderMarkIsSkippedInEitherEncoding) {
  const std::string doc = Written(TextForm::LkJSON);
  // The document without a mark, read as UTF-8, serves as the reference for both reads below. A
  // mark that was not skipped would show as a fault or a refusal under StreamOnly.
  const std::string tree = Read(doc, TextForm::LkJSON, true, ReadPath::Tree);
  // U+00EF U+00BB U+00BF in UTF-16 text, the bytes EF BB BF in UTF-8.
  EXPECT_EQ(Read("\xC3\xAF\xC2\xBB\xC2\xBF" + doc, TextForm::LkJSON, false, ReadPath::StreamOnly),
            tree);
  EXPECT_EQ(Read("\xEF\xBB\xBF" + doc, TextForm::LkJSON, true, ReadPath::StreamOnly), tree);
}

// StreamOnly must give up on a text marked FallsBack, and the default read must then give the
// tree's outcome, be it datasets or an error.
TEST(ReadPaths, TextsTheWalkDoesNotTakeAreReadByTheTree) {
  const std::string doc = Written(TextForm::SuperObject);
  // Some cases sit just past a limit. Nine generations fall back as SuperObject, where eight were
  // streamed in the first test, while uLkJSON streams both. The 40 nested arrays part the dialects
  // in the same way. The empty list stands among them as a text that is still streamed.
  const Case cases[] = {
      {"\"Items\" twice in a dataset object",
       R"([{"Items":[[{"Name":"A","Value":"1","Type":"string"}]],"Name":"M",)"
       R"("Items":[[{"Name":"B","Value":"2","Type":"string"}]]}])",
       Expect::FallsBack, Expect::FallsBack},
      {"\"Items\" twice in a later detail entry",
       "[" +
           Top("M", kFirst + ",[" + kLater + R"(,{"Items":[[{"Name":"N","Value":"p"}]],)" +
                        R"("Items":[[{"Name":"N","Value":"q"}]]}])") +
           "]",
       Expect::FallsBack, Expect::FallsBack},
      {"an escaped key", R"([{"It\u0065ms":[[{"Name":"A","Value":"1","Type":"string"}]]}])",
       Expect::FallsBack, Expect::FallsBack},
      {"uLkJSON commas left out and left over",
       R"([{"Name":"M" "Items":[[{"Name":"A" "Value":"1" "Size":5 "Type":"string"}],)"
       R"([{"Name":"A","Value":"2",},],],},])",
       Expect::FallsBack, Expect::FallsBack},
      {"nine generations of details", Generations(9), Expect::FallsBack, Expect::Streamed},
      {"a scalar at the top", "7", Expect::FallsBack, Expect::FallsBack},
      {"an object at the top", R"({"Items":[[]]})", Expect::FallsBack, Expect::FallsBack},
      {"an empty list", "[]", Expect::Streamed, Expect::Streamed},
      {"text after the value", doc + " x", Expect::FallsBack, Expect::Streamed},
      {"nesting too deep inside a value of a later record",
       "[" +
           Top("M", "[" + kMaster + "],[" + kLater + "," + std::string(40, '[') +
                        std::string(40, ']') + "]") +
           "]",
       Expect::FallsBack, Expect::Streamed},
  };
  for (const Case& c : cases) CheckAgreement(c);
}

// In many of these the walk has already loaded records when it meets the fault. The default read
// must drop them and still report the message and offset that the tree reader gives.
TEST(ReadPaths, ErrorsMetLateAreTheTreeReadersErrors) {
  const std::string doc = Written(TextForm::SuperObject);
  // Both written forms are cut short, so that the end of the text is also met in a document of
  // uLkJSON's own form.
  const std::string lk = Written(TextForm::LkJSON);
  // Being late is the point: the unknown field Z and the missing detail come in a second record,
  // and the name with a space, which no component can take, is used only after the records are in.
  // The dataset without "Name" is an error for uLkJSON alone.
  const Case cases[] = {
      {"cut short at the end", doc.substr(0, doc.size() - 1), Expect::FallsBack, Expect::FallsBack},
      {"cut short inside a later record", doc.substr(0, doc.size() * 3 / 4), Expect::FallsBack,
       Expect::FallsBack},
      {"uLkJSON form cut short", lk.substr(0, lk.size() - 2), Expect::FallsBack, Expect::FallsBack},
      {"a field unknown in a later record",
       "[" + Top("M", "[" + kMaster + R"(],[{"Name":"Z","Value":"2"}])") + "]", Expect::FallsBack,
       Expect::FallsBack},
      {"a name no component takes, after the records",
       "[" + Top("Valor Total", "[" + kMaster + "],[" + kLater + "]") + "]", Expect::FallsBack,
       Expect::FallsBack},
      {"a later record short of its detail", "[" + Top("M", kFirst + ",[" + kLater + "]") + "]",
       Expect::FallsBack, Expect::FallsBack},
      {"a later record that is no array", "[" + Top("M", kFirst + ",{}") + "]", Expect::FallsBack,
       Expect::FallsBack},
      {"a later detail entry without \"Items\"",
       "[" + Top("M", kFirst + ",[" + kLater + R"(,{"Name":"D"}])") + "]", Expect::FallsBack,
       Expect::FallsBack},
      {"an empty \"Items\"", R"([{"Items":[],"Name":"M"}])", Expect::FallsBack, Expect::FallsBack},
      {"a dataset object without \"Name\" (needed by the uLkJSON reader)",
       "[{\"Items\":[[" + kMaster + "]]}]", Expect::Streamed, Expect::FallsBack},
      {"a later entry that is no object", "[" + Top("M", "[" + kMaster + "],[5]") + "]",
       Expect::FallsBack, Expect::FallsBack},
      {"a size no field takes", R"([{"Items":[[{"Name":"A","Type":"string","Size":-1}]]}])",
       Expect::FallsBack, Expect::FallsBack},
  };
  for (const Case& c : cases) CheckAgreement(c);
}

// The order in which Masters places its ids. The ids themselves are the same in each case, 1 up to
// the number of masters.
enum class Keys : uint8_t { Ascending, Descending, Shuffled };

// `masters` records of a master M (Id, Texto) with a detail D (Id, X) of up
// to three records each (at least one in the first record, none in every
// fifth), Texto holding `text` (as it stands in the document) and the
// master's id, the ids 1..masters in the order of `keys`. Nested, D's
// records have M's shape down to `depth` levels.
std::string Masters(int masters, Keys keys, const std::string& text, uint32_t seed, int depth = 1) {
  // The seed fixes the document, so a failing case can be repeated.
  std::vector<int> ids(static_cast<size_t>(masters));
  std::iota(ids.begin(), ids.end(), 1);
  if (keys == Keys::Descending) std::reverse(ids.begin(), ids.end());
  // The shuffle has a generator of its own, so the order of keys does not shift the draws for the
  // detail counts below. Standard libraries may shuffle differently from the same seed, which is
  // no matter here: each document is compared with its own tree read.
  if (keys == Keys::Shuffled) std::shuffle(ids.begin(), ids.end(), std::mt19937(seed));
  std::mt19937 rng(seed);
  // A std::function, because the lambda calls itself by name. The id of the top record is handed
  // down unchanged, so the details on every level carry the key of the master they belong to.
  const std::function<std::string(int, int, bool)> record = [&](int id, int level, bool first) {
    const std::string key = std::to_string(id);
    // The deepest level: a record of Id and X without a further detail, which ends the recursion.
    if (level == depth) return "[" + F("Id", key, 10) + "," + F("X", text + key, 0) + "]";
    std::string details;
    // The first record draws 1 to 3 details, so the fields of the level below are defined at once.
    // After it, ids divisible by 5 get none and the others 0 to 3: unless it comes first, id 10
    // has an empty detail, while id 7 may have up to three records.
    const int count = first         ? 1 + static_cast<int>(rng() % 3)
                      : id % 5 == 0 ? 0
                                    : static_cast<int>(rng() % 4);
    for (int d = 0; d < count; ++d)
      details += (d ? "," : "") + record(id, level + 1, first && d == 0);
    // The text goes in as it stands, so quotes and backslashes in it must already be escaped. The
    // level in the name keeps nested details apart: D0 below M, D1 below D0.
    return "[" + F("Id", key, 10) + "," + F("Texto", text + key, 0) + "," +
           Detail("D" + std::to_string(level), details) + "]";
  };
  std::string records;
  // Only the record written first is marked as such, whatever its id; under Descending that is the
  // highest one.
  for (size_t r = 0; r < ids.size(); ++r) records += (r ? "," : "") + record(ids[r], 0, r == 0);
  return "[" + Top("M", records) + "]";
}

// A document's top-level datasets, without the brackets around them.
std::string Inner(const std::string& doc) { return doc.substr(1, doc.size() - 2); }

// The records are many enough to be cut into several ranges, and CheckAgreement reads each text
// with 2, 3 and 8 threads besides one.
TEST(ReadPaths, RecordsLoadedOnSeveralThreadsAreTheOneThreadRecords) {
  // Texts that hold what looks like record boundaries, escapes and all.
  const std::string tricky = R"(a],[],[{b\"],[{\"Name\":\"Id\",\"Value\":\"1\"}],[\\)";
  const std::string ordered = Masters(120, Keys::Ascending, "t", 1);
  // With three masters and eight threads there are more threads than records, so some ranges can
  // hold no record start. The texts with brackets and escaped quotes try to pass off the inside of
  // a string as the start of a record.
  const Case cases[] = {
      {"keys in order", ordered, Expect::Streamed, Expect::Streamed},
      {"keys in descending order", Masters(120, Keys::Descending, "t", 2), Expect::Streamed,
       Expect::Streamed},
      {"keys in no order", Masters(150, Keys::Shuffled, "t", 3), Expect::Streamed,
       Expect::Streamed},
      {"texts holding brackets and commas, escaped quotes", Masters(90, Keys::Shuffled, tricky, 4),
       Expect::Streamed, Expect::Streamed},
      {"details shaped as their masters", Masters(40, Keys::Shuffled, "u", 5, 3), Expect::Streamed,
       Expect::Streamed},
      {"fewer records than threads", Masters(3, Keys::Shuffled, tricky, 6), Expect::Streamed,
       Expect::Streamed},
      {"spaces and line breaks", Spaced(Masters(60, Keys::Ascending, tricky, 7), "\r\n "),
       Expect::Streamed, Expect::Streamed},
      {"two top-level datasets",
       "[" + Inner(Masters(50, Keys::Shuffled, "a", 8)) + "," +
           Inner(Masters(50, Keys::Ascending, "b", 9)) + "]",
       Expect::Streamed, Expect::Streamed},
  };
  for (const Case& c : cases) CheckAgreement(c);
}

// Wherever the fault lies, and whichever thread meets it, the default read must report what the
// tree reports, with the same message and offset.
TEST(ReadPaths, AFaultInAnyRangeIsTheOneThreadFault) {
  const std::string doc = Masters(100, Keys::Shuffled, "t", 11);
  // The last master record with a field the dataset lacks.
  std::string unknown_last = doc;
  // Each master has one Texto entry, so the last one found belongs to the last master record.
  const size_t last = unknown_last.rfind(R"("Name":"Texto")");
  // The 14 characters replaced are the length of "Name":"Texto" with its quotes and colon, and the
  // new name is as long, so nothing after it moves. Should the pattern be missing, replace would
  // throw std::out_of_range instead of leaving the document unchanged.
  unknown_last.replace(last, 14, R"("Name":"Textx")");
  std::string unknown_middle = doc;
  // Searching from the middle finds the next X. That field occurs only in details, so this fault
  // lies one level below the masters.
  const size_t middle = unknown_middle.find(R"("Name":"X")", doc.size() / 2);
  // Again a replacement of equal length, 10 characters, in a fresh copy of the document, so each
  // text holds a single fault.
  unknown_middle.replace(middle, 10, R"("Name":"Y")");
  const Case cases[] = {
      {"a field unknown in the last record", unknown_last, Expect::FallsBack, Expect::FallsBack},
      {"a field unknown in a detail halfway", unknown_middle, Expect::FallsBack, Expect::FallsBack},
      {"cut short in the last range", doc.substr(0, doc.size() - 40), Expect::FallsBack,
       Expect::FallsBack},
      {"cut short halfway", doc.substr(0, doc.size() / 2), Expect::FallsBack, Expect::FallsBack},
      {"a comma left over at the end", doc.substr(0, doc.size() - 10) + ",]}]", Expect::FallsBack,
       Expect::FallsBack},
  };
  for (const Case& c : cases) CheckAgreement(c);
}

// The ranges of a text of clean record boundaries all join: the agreement
// above is not that of one thread walking every range again.
TEST(ReadPaths, EveryRangeOfAPlainTextJoinsFromItsThread) {
  // Nested details shaped as their masters, but of other names.
  for (const std::string& doc :
       {Masters(200, Keys::Shuffled, "t", 12), Masters(60, Keys::Shuffled, "t", 15, 3)}) {
    // Both dialects and encodings are covered, because finding a place to cut must work in each of
    // them.
    for (TextForm form : {TextForm::SuperObject, TextForm::LkJSON}) {
      for (bool utf8 : {false, true}) {
        for (unsigned threads : {2u, 4u, 8u}) {
          SCOPED_TRACE(std::to_string(threads) + " threads" + (utf8 ? ", UTF-8" : ""));
          // New counts for each read, so that nothing is carried over from the run before.
          LoadThreads::Counts counts;
          // The third member points to the local counts, which therefore have to outlive the read.
          const LoadThreads counted{threads, 0, &counts};
          EXPECT_EQ(Read(doc, form, utf8, ReadPath::StreamOnly, counted),
                    Read(doc, form, utf8, ReadPath::Tree));
          // With 8 threads at least 7 ranges must have been joined. The check is a lower bound, so
          // more joins are accepted.
          EXPECT_GE(counts.joined, threads - 1);
          // A range walked a second time would still give the right datasets, so only this count
          // shows that the work of its thread was thrown away.
          EXPECT_EQ(counts.walked_again, 0u);
        }
      }
    }
  }
}

// The datasets of every unit's class load on several threads as on one.
TEST(ReadPaths, EveryDataSetClassLoadsAlikeOnSeveralThreads) {
  const ComponentDataSetClass<nvkDataSet::TnvkDataSet> component;
  const ClientDataSetClass<nvkDataSet2::TnvkDataSet> client;
  const DataSetClass* classes[] = {&component, &client};
  // One text serves both classes and both dialects; 80 masters leave enough records for four
  // threads.
  const nvk::rtl::String text = nvk::rtl::FromUtf8(Masters(80, Keys::Shuffled, "c", 14));
  for (const DataSetClass* cls : classes) {
    for (TextForm form : {TextForm::SuperObject, TextForm::LkJSON}) {
      LoadThreads::Counts counts;
      const std::string tree =
          Outcome([&] { return ReadDataSourceList(text, form, *cls, ReadPath::Tree); });
      // StreamOnly rules out a quiet fall back to the tree, which would make this comparison hold
      // for no good reason.
      EXPECT_EQ(Outcome([&] {
                  return ReadDataSourceList(text, form, *cls, ReadPath::StreamOnly,
                                            LoadThreads{4, 0, &counts});
                }),
                tree);
      // Shows that ranges from other threads were really used; equal outcomes alone would also
      // come from a load on one thread.
      EXPECT_GT(counts.joined, 0u);
    }
  }
}

// Below the least length, or on one thread, nothing is cut.
TEST(ReadPaths, SmallTextsAndOneThreadAreNotCut) {
  const std::string doc = Masters(200, Keys::Ascending, "t", 13);
  // Each setting switches off one condition. The first has four threads but a least length equal
  // to the size of the whole text; the second has no least length but a single thread.
  for (const LoadThreads& threads : {LoadThreads{4, doc.size()}, LoadThreads{1, 0}}) {
    LoadThreads::Counts counts;
    // The loop variable is const, so the pointer to the counts goes into a copy.
    LoadThreads counted = threads;
    counted.counts = &counts;
    // The outcome is dropped on purpose: only the counts matter here, and the datasets are
    // compared in the tests above.
    Read(doc, TextForm::SuperObject, true, ReadPath::StreamOnly, counted);
    // Neither joined nor walked again: no range was ever handed out, which a correct result alone
    // could not show.
    EXPECT_EQ(counts.joined + counts.walked_again, 0u);
  }
}

}  // namespace
}  // namespace nvk::serialization::detail
