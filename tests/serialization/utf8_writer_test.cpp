// The document streamed as UTF-8: the same bytes as the UTF-8 of the
// writer's text, in bounded chunks, whatever the text holds.
#include <gtest/gtest.h>
#include <nvk/json/text.h>
#include <nvk/rtl/strings.h>
#include <nvk/serialization/detail/writer.h>
#include <nvk/serialization/utf8_writer.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "serialization/fixtures.h"

namespace nvk::serialization {
namespace {

using nvk::json::TextForm;
using test_support::ListOf;
using test_support::Table;

struct Chunks {
  std::vector<std::string> chunks;
  // The sink keeps a pointer to this object, so the object must stay in place while the sink is in
  // use. Each chunk is copied, as the view is only relied on during the call.
  Utf8Sink Sink() {
    return [this](std::string_view chunk) { chunks.emplace_back(chunk); };
  }
  std::string Joined() const {
    std::string all;
    for (const std::string& c : chunks) all += c;
    return all;
  }
};

// Keeps the writer's UTF-16 pieces, to see where it cut the text.
struct Pieces final : nvk::json::Sink {
  void Put(std::u16string_view text) override { pieces.emplace_back(text); }
  std::vector<std::u16string> pieces;
};

// Counts repetitions, not code units: a surrogate pair repeated 40000 times gives 80000 units.
nvk::rtl::String Repeat(std::u16string_view unit, size_t times) {
  nvk::rtl::String s;
  for (size_t i = 0; i < times; ++i) s += unit;
  return s;
}

TEST(WriteDataSourceListUtf8, GivesTheUtf8OfTheTextInBoundedChunks) {
  // U+1F600 is a surrogate pair; U+D800 and U+DC00 alone are lone halves.
  const nvk::rtl::String pair = u"\U0001F600";
  struct Case {
    const char* what;
    std::vector<nvk::rtl::String> values;  // one master record each
  };
  // The leading "a" in one of the long values shifts its pairs by one unit against the other
  // value.
  const Case cases[] = {
      {"ASCII", {u"1", u"Ana"}},
      {"accents, pairs and lone halves",
       {u"Jos\u00e9", pair + u"x", u"\xD800", u"a\xDC00", u"\xD800"}},
      // Pairs at odd and even offsets, across many of the writer's pieces.
      {"long values of pairs", {Repeat(pair, 40000), u"a" + Repeat(pair, 40000)}},
      {"long values of one-unit characters", {Repeat(u"\u00e7/", 50000), Repeat(u"\"\x01", 30000)}},
  };
  for (const Case& c : cases) {
    Table m(u"M", {{u"Id", 10}, {u"Texto", 40}});
    Table d(u"D", {{u"Id", 10}, {u"Texto", 40}}, &m, u"Id", u"Id");
    for (size_t i = 0; i < c.values.size(); ++i) {
      const nvk::rtl::String id = nvk::rtl::IntToStr(static_cast<int64_t>(i));
      m.Add({id, c.values[i]});
      // The added high half has no low half after it, so every detail value ends in a lone half
      // just before the closing quote. The shared id nests each detail record under its own master
      // record.
      d.Add({id, c.values[i] + u"\xD83D"});
    }
    auto list = ListOf({&m, &d});
    for (TextForm form : {TextForm::SuperObject, TextForm::LkJSON}) {
      SCOPED_TRACE(std::string(c.what) +
                   (form == TextForm::LkJSON ? ", uLkJSON" : ", SuperObject"));
      Chunks out;
      WriteDataSourceListUtf8(list.get(), form, out.Sink());
      const nvk::rtl::String text = detail::WriteDataSourceList(list.get(), form);
      // The chunks are joined before comparing, so a character may be spread over two of them.
      EXPECT_EQ(out.Joined(), nvk::rtl::ToUtf8(text));
      for (const std::string& chunk : out.chunks) {
        EXPECT_FALSE(chunk.empty());
        EXPECT_LE(chunk.size(), kUtf8ChunkBytes);
      }
      // Only a text longer than three of the writer's pieces has to arrive in several chunks; the
      // short cases may come in one.
      if (text.size() > 3 * nvk::json::Writer::kChunk) {
        EXPECT_GT(out.chunks.size(), 2u);
      }
    }
  }
}

TEST(WriteDataSourceListUtf8, JoinsAPairThatTheWriterCutInTwo) {
  // The fixture must make the writer cut between the halves of a pair.
  Table m(u"M", {{u"Texto", 40}});
  // Two values whose pairs start one unit apart, so a cut that falls between pairs in one can fall
  // inside a pair in the other.
  m.Add({Repeat(u"\U0001F600", 40000)});
  m.Add({u"a" + Repeat(u"\U0001F600", 40000)});
  auto list = ListOf({&m});
  Pieces pieces;
  detail::WriteDataSourceList(list.get(), TextForm::SuperObject, pieces);
  bool cut = false;
  // The last piece is left out, since nothing follows it that could complete a pair. A piece
  // ending in a high half, D800 to DBFF, was cut inside a pair.
  for (size_t i = 0; i + 1 < pieces.pieces.size(); ++i)
    cut = cut || (pieces.pieces[i].back() >= 0xD800 && pieces.pieces[i].back() <= 0xDBFF);
  ASSERT_TRUE(cut);
  Chunks out;
  WriteDataSourceListUtf8(list.get(), TextForm::SuperObject, out.Sink());
  EXPECT_EQ(out.Joined(),
            nvk::rtl::ToUtf8(detail::WriteDataSourceList(list.get(), TextForm::SuperObject)));
  // A half encoded alone would start with the byte ED, while U+1F600 is F0 9F 98 80 and the rest
  // of the text is ASCII.
  EXPECT_EQ(out.Joined().find("\xED"), std::string::npos);  // no half spelled alone
}

TEST(WriteDataSourceListUtf8, GivesNothingForNoListAndRaisesBeforeAnyChunk) {
  Chunks out;
  WriteDataSourceListUtf8(nullptr, TextForm::SuperObject, out.Sink());
  nvk::rtl::TObjectList empty(false);
  WriteDataSourceListUtf8(&empty, TextForm::LkJSON, out.Sink());
  EXPECT_TRUE(out.chunks.empty());

  Table m(u"M", {{u"Id", 10}});
  m.Add({u"1"});
  nvk::rtl::TStringList not_a_source;
  // Does not own its items, which live on the stack and in the table.
  nvk::rtl::TObjectList list(false);
  list.Add(m.src());
  // The wrong item comes second, after a source that could be written, and still nothing may have
  // reached the sink.
  list.Add(&not_a_source);
  EXPECT_THROW(WriteDataSourceListUtf8(&list, TextForm::SuperObject, out.Sink()),
               nvk::rtl::EInvalidCast);
  EXPECT_TRUE(out.chunks.empty());
}

TEST(WriteDataSourceListUtf8, AnErrorOfTheSinkStopsTheWriting) {
  Table m(u"M", {{u"Texto", 40}});
  // At least 200,000 bytes of values.
  for (int i = 0; i < 100; ++i) m.Add({nvk::rtl::String(2000, u'x')});
  auto list = ListOf({&m});
  int calls = 0;
  const Utf8Sink failing = [&](std::string_view) {
    ++calls;
    throw std::runtime_error("disk full");
  };
  EXPECT_THROW(WriteDataSourceListUtf8(list.get(), TextForm::SuperObject, failing),
               std::runtime_error);
  // One call means that no chunk follows the throw, not even a last flush while the exception
  // unwinds.
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace nvk::serialization
