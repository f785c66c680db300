#include <gtest/gtest.h>
#include <nvk/db/detail/record_store.h>
#include <nvk/rtl/string.h>

#include <string>
#include <vector>

namespace nvk::db::detail {
namespace {

using nvk::rtl::String;

// One step on an indexed store of one text column: an insertion with a
// position hint, or a replacement or an erasure at a position.
struct Step {
  enum Kind : uint8_t { Insert, Replace, Erase } kind;
  const char16_t* key;
  size_t at;  // the hint, or the position replaced or erased
};

std::string Keys(const RecordStore& store) {
  std::string out;
  for (size_t i = 0; i < store.Count(); ++i) {
    if (!out.empty()) out += ',';
    out += nvk::rtl::ToUtf8(store.Cell(store.Order().At(i), 0).text);
  }
  return out;
}

// A record goes after the records of a key not above its own, whatever the
// hint says; hints right after the previous insertion are checked against
// the records around them as they stand after every change in between.
TEST(RecordStore, InsertionsFollowTheKeysWhateverTheHint) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    const char* keys;
  };
  const std::vector<Step> ace = {
      {Step::Insert, u"a", 0}, {Step::Insert, u"c", 0}, {Step::Insert, u"e", 0}};
  auto with = [&](std::vector<Step> more) {
    std::vector<Step> steps = ace;
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
  };
  const Case cases[] = {
      {"right hints, one after another",
       with({{Step::Insert, u"b", 1}, {Step::Insert, u"bb", 2}, {Step::Insert, u"bc", 3}}),
       "a,b,bb,bc,c,e"},
      {"hints too high, too low, beyond the end",
       with({{Step::Insert, u"b", 3}, {Step::Insert, u"d", 0}, {Step::Insert, u"ab", 9}}),
       "a,ab,b,c,d,e"},
      {"records of one key one after another, with no hint",
       with({{Step::Insert, u"b", 99},
             {Step::Insert, u"b", 99},
             {Step::Insert, u"b", 99},
             {Step::Insert, u"ab", 99},
             {Step::Insert, u"bb", 99},
             {Step::Insert, u"b", 99}}),
       "a,ab,b,b,b,b,bb,c,e"},
      {"an equal key goes after its equals",
       with({{Step::Insert, u"c", 1}, {Step::Insert, u"c", 2}, {Step::Insert, u"a", 1}}),
       "a,a,c,c,c,e"},
      {"a hint right after the last insertion once a record moved from below it to above",
       with({{Step::Insert, u"b", 1}, {Step::Replace, u"d", 0}, {Step::Insert, u"bb", 2}}),
       "b,bb,c,d,e"},
      {"the same once a record below it is erased",
       with({{Step::Insert, u"b", 1}, {Step::Erase, nullptr, 0}, {Step::Insert, u"bb", 2}}),
       "b,bb,c,e"},
      {"the same once the record after it is erased",
       with({{Step::Insert, u"b", 1},
             {Step::Erase, nullptr, 2},
             {Step::Insert, u"f", 2},
             {Step::Insert, u"d", 3}}),
       "a,b,d,e,f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordStore store({{u"K", TFieldType::ftString, ColKind::Text}});
    store.SetIndex({0});
    for (const Step& s : c.steps) {
      if (s.kind == Step::Erase) {
        store.Erase(s.at);
        continue;
      }
      uint32_t* block = store.Encode({Value{String(s.key)}});
      if (s.kind == Step::Insert)
        store.Insert(block, store.Count(), s.at);
      else
        store.Replace(s.at, block);
    }
    EXPECT_EQ(Keys(store), c.keys);
  }
}

}  // namespace
}  // namespace nvk::db::detail
