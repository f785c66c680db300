// The document read from UTF-8 bytes: what the unit of the form builds from
// the UTF-16 text of the same bytes, faults included.
#include <gtest/gtest.h>
#include <nvk/db/dataset.h>
#include <nvk/json/error.h>
#include <nvk/rtl/exception.h>
#include <nvk/serialization/nvkSerializer.h>
#include <nvk/serialization/nvkSerializer2.h>
#include <nvk/serialization/nvkSerializer3.h>
#include <nvk/serialization/nvkSerializer4.h>
#include <nvk/serialization/nvkSerializer5.h>
#include <nvk/serialization/nvkSerializer6.h>
#include <nvk/serialization/utf8_reader.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "serialization/fixtures.h"

namespace nvk::serialization {
namespace {

using nvk::json::TextForm;
using test_support::Describe;
namespace so = test_support::so;

// The result as text, or the fault as its class and message.
std::string Outcome(const std::function<nvk::rtl::TObjectList*()>& read) {
  // The class name is that of the thrown object, not of the caught base, so two faults compare
  // equal only if both class and message agree. Exceptions outside the nvk::rtl::Exception family
  // pass through and fail the test. The list is held by the pointer while it is described.
  try {
    DataSourceListPtr list(read());
    return Describe(list.get());
  } catch (const nvk::rtl::Exception& e) {
    return "fault " + std::string(typeid(e).name()) + ": " + nvk::rtl::ToUtf8(e.Message());
  }
}

std::string ReadUtf8(const std::string& bytes, TextForm form) {
  return Outcome([&] { return ReadDataSourceListUtf8(bytes, form); });
}

std::string ReadUtf16(const std::string& bytes, TextForm form) {
  // Converted before the reader runs, so only faults of the reader itself end up in the outcome.
  const nvk::rtl::String text = nvk::rtl::FromUtf8(bytes);
  return Outcome([&] {
    // Unit 1 stands for the uLkJSON form and unit 2 for the SuperObject form.
    return form == TextForm::LkJSON ? nvkSerializer::DeSerializeTDataSourceList(text)
                                    : nvkSerializer2::DeSerializeTDataSourceList(text);
  });
}

TEST(ReadDataSourceListUtf8, BuildsWhatTheUnitBuildsFromTheUtf16Text) {
  // Two master records: Id 1 with one Itens record (1,x), and Id 2 with an Itens entry that has no
  // records.
  const std::string master_detail =
      "[" +
      so::Top("Pedido",
              "[" + so::F("Id", "1", 10) + "," +
                  so::Detail("Itens", "[" + so::F("Id", "1", 10) + "," + so::F("P", "x", 5) + "]") +
                  "]," + "[" + so::F("Id", "2", 10) + "," + so::Detail("Itens", "") + "]") +
      "]";
  // The order matters: the entry with the empty name is no document but a divider. Cases before it
  // must be read, cases after it must fail.
  const std::pair<const char*, std::string> cases[] = {
      {"empty text", ""},
      {"an empty list", "[]"},
      {"master and detail", master_detail},
      {"accents, a pair and a lone surrogate in values",
       "[" +
           so::Top("M", "[" + so::F("N\xC3\xA9", "Jos\xC3\xA9 \xF0\x9F\x98\x80 \xED\xB0\x80", 20) +
                            "]") +
           "]"},
      {"escapes beside multi-byte text",
       "[" + so::Top("M", "[" + so::F("N", "\xC3\xA7\\/\\\"\\u00e9\\n", 20) + "]") + "]"},
      {"ill-formed bytes, read as U+FFFD",
       "[" + so::Top("M", "[" + so::F("N", "a\xFF\xC3(\xE2\x82", 20) + "]") + "]"},
      {"the uLkJSON form, its commas left out",
       "[{\"Name\":\"M\" "
       "\"Items\":[[{\"Name\":\"N\",\"Value\":\"v\",\"Size\":5,\"Type\":\"string\"}]]}]"},
      {"values that are no strings",
       "[" + so::Top("M", "[{\"Value\":7.50,\"Type\":\"string\",\"Size\":4,\"Name\":\"N\"}]") +
           "]"},
      // Faults: the same class and message (offsets agree in ASCII text).
      {"", "faults"},
      {"text that does not parse", "[{\"Name\":}]"},
      {"a missing \"Items\"", "[{\"Name\":\"M\"}]"},
      {"a record that is no array", "[" + so::Top("M", "[" + so::F("N", "x", 4) + "],7") + "]"},
      {"a field name the dataset lacks",
       "[" + so::Top("M", "[" + so::F("N", "x", 4) + "],[" + so::F("Z", "y", 4) + "]") + "]"},
      {"a top-level object", "{\"Name\":\"M\"}"},
  };
  bool faults = false;
  for (const auto& [what, bytes] : cases) {
    // An empty name marks the divider; from here on the cases are expected to fail.
    if (*what == 0) {
      faults = true;
      continue;
    }
    SCOPED_TRACE(what);
    // Whether a case fails is judged in the uLkJSON form, the one that the case with left-out
    // commas is written for. In the SuperObject form only the agreement of both readers is asked
    // for, be it a result or a fault.
    const std::string read = ReadUtf8(bytes, TextForm::LkJSON);
    EXPECT_EQ(read.rfind("fault ", 0) == 0, faults) << read;
    for (TextForm form : {TextForm::SuperObject, TextForm::LkJSON}) {
      SCOPED_TRACE(form == TextForm::LkJSON ? "uLkJSON" : "SuperObject");
      EXPECT_EQ(ReadUtf8(bytes, form), ReadUtf16(bytes, form));
    }
  }
}

// In the first text the closing brace after the comma is byte 14 but code unit 13; in the second
// the second comma is byte 6 but code unit 5. The offset is checked both as a number and as
// spelled in the message.
TEST(ReadDataSourceListUtf8, OffsetsCountBytes) {
  // "\xC3\xA9" is two bytes and one code unit: each fault is one further on
  // in bytes than in the UTF-16 text.
  const struct {
    TextForm form;
    std::string bytes;
    size_t offset;
  } cases[] = {
      {TextForm::SuperObject, "[{\"Name\":\"\xC3\xA9\",}]", 14},
      {TextForm::LkJSON, "[\"\xC3\xA9\",,]", 6},
  };
  for (const auto& c : cases) {
    try {
      // Held by a pointer so that a list read against expectation is freed before the failure is
      // reported.
      DataSourceListPtr list(ReadDataSourceListUtf8(c.bytes, c.form));
      ADD_FAILURE() << "read " << c.bytes;
    } catch (const nvk::json::EJSONError& e) {
      EXPECT_EQ(e.Offset(), c.offset);
      EXPECT_NE(e.Message().find(u"offset " + nvk::rtl::IntToStr(static_cast<int64_t>(c.offset))),
                nvk::rtl::String::npos);
    }
  }
}

TEST(ReadDataSourceListUtf8, TheLkJSONFormSkipsTheByteOrderMarkBytes) {
  const std::string doc =
      "[{\"Name\":\"M\",\"Items\":[[{\"Name\":\"N\",\"Value\":\"v\",\"Size\":5,\"Type\":\"string\"}"
      "]]}]";
  // Here the mark is its three UTF-8 bytes in front of the document, and the outcome must be that
  // of the document without them.
  EXPECT_EQ(ReadUtf8("\xEF\xBB\xBF" + doc, TextForm::LkJSON), ReadUtf8(doc, TextForm::LkJSON));
}

// The result as ReadUtf8 gives it, with the class of every dataset and of the
// component that owns it.
std::string WithClasses(const std::function<nvk::rtl::TObjectList*()>& read) {
  std::string classes;
  // The classes are gathered inside the callback, while the list is alive; Outcome then describes
  // and frees it. If the reader fails, no class is gathered and the fault alone is compared.
  const std::string outcome = Outcome([&] {
    nvk::rtl::TObjectList* list = read();
    for (nvk::rtl::TObject* item : *list) {
      nvk::db::TDataSet* data = nvk::rtl::As<nvk::db::TDataSource>(item)->DataSet();
      // Dereferenced, so typeid names the class of the object itself; Describe would show only
      // what ClassName reports.
      classes += std::string(typeid(*data).name()) + " ";
      // Units 3 and 4 hang a component on each dataset, units 5 and 6 do not. The first component,
      // if there is one, adds its class after that of the dataset.
      if (data->ComponentCount() > 0) {
        const auto& component = *data->Components(0);
        classes += typeid(component).name();
      }
      classes += ";";
    }
    return list;
  });
  return outcome + " " + classes;
}

TEST(ReadDataSourceListUtf8, EachUnitNumberBuildsWhatThatUnitBuilds) {
  using DeSerialize = nvk::rtl::TObjectList* (*)(std::u16string_view);
  // In order of unit number, since the loop below takes unit n from index n - 1.
  const DeSerialize units[] = {
      nvkSerializer::DeSerializeTDataSourceList,  nvkSerializer2::DeSerializeTDataSourceList,
      nvkSerializer3::DeSerializeTDataSourceList, nvkSerializer4::DeSerializeTDataSourceList,
      nvkSerializer5::DeSerializeTDataSourceList, nvkSerializer6::DeSerializeTDataSourceList,
  };
  // The P value mixes an é with the two characters U+00C3 and U+00A9, whose numbers are the UTF-8
  // bytes of é; they must stay two characters. At seven characters it is also longer than the
  // field's size of 5, so both readers have to treat the excess alike.
  const std::string documents[] = {
      "[" +
          so::Top("Pedido", "[" + so::F("Id", "1", 10) + "," +
                                so::Detail("Itens", "[" + so::F("Id", "1", 10) + "," +
                                                        so::F("P", "caf\u00e9 Ã©", 5) + "]") +
                                "]") +
          "]",
      // Faults the readers of either form meet.
      "[" + so::Top("M", "[" + so::F("N", "x", 4) + "],[" + so::F("Z", "y", 4) + "]") + "]",
      "[{\"Name\":}]",
  };
  for (const std::string& bytes : documents) {
    SCOPED_TRACE(bytes);
    const nvk::rtl::String text = nvk::rtl::FromUtf8(bytes);
    for (int unit = 1; unit <= 6; ++unit) {
      SCOPED_TRACE(unit);
      // Compares outcome and classes together, so a unit number that built the right records in
      // the wrong dataset class would fail.
      EXPECT_EQ(WithClasses([&] { return ReadDataSourceListUtf8(bytes, unit); }),
                WithClasses([&] { return units[unit - 1](text); }));
    }
  }
  // Unit numbers run from 1 to 6; the neighbours on both sides are refused even with a document
  // that is valid.
  EXPECT_THROW(ReadDataSourceListUtf8("[]", 7), std::out_of_range);
  EXPECT_THROW(ReadDataSourceListUtf8("[]", 0), std::out_of_range);
}

}  // namespace
}  // namespace nvk::serialization
