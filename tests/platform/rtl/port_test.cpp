// The parts of the system layer that rtl's own tests do not reach through
// files and INI files: the lock files.
#include <gtest/gtest.h>
#include <nvk/rtl/port.h>

#include <filesystem>
#include <string>

#include "common/temp_dir.h"

namespace nvk::rtl::port {
namespace {

namespace fs = std::filesystem;

class LockFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = nvk::test_support::MakeTempDir("nvk-lock");
    ASSERT_FALSE(root_.empty());
  }
  void TearDown() override { fs::remove_all(nvk::test_support::Utf8Path(root_)); }
  String path(const char* name) const { return FromUtf8(root_ + name); }

  std::string root_;
};

TEST_F(LockFiles, HandlesOfOnePathExcludeEachOtherUntilUnlockedOrClosed) {
  // A name beyond ASCII, created on first open.
  const String name = path("tr\xC3\xAAs.lock");
  LockFileHandle a = OpenLockFile(name), b = OpenLockFile(name);
  ASSERT_NE(a, kNoLockFile);
  ASSERT_NE(b, kNoLockFile);
  EXPECT_TRUE(fs::exists(nvk::test_support::Utf8Path(root_ + "tr\xC3\xAAs.lock")));

  EXPECT_TRUE(TryLockFile(a));
  EXPECT_FALSE(TryLockFile(b));  // even within one process
  UnlockFile(a);
  EXPECT_TRUE(TryLockFile(b));
  EXPECT_FALSE(TryLockFile(a));
  CloseLockFile(b);  // closing lets it go
  EXPECT_TRUE(TryLockFile(a));
  UnlockFile(a);
  UnlockFile(a);  // harmless when not held
  CloseLockFile(a);
}

TEST_F(LockFiles, PathThatCannotBeOpenedNeverLocks) {
  EXPECT_EQ(OpenLockFile(path("missing/x.lock")), kNoLockFile);
  EXPECT_FALSE(TryLockFile(kNoLockFile));
  UnlockFile(kNoLockFile);
  CloseLockFile(kNoLockFile);
}

// The code pages decode and encode alike on both systems: every byte is a
// character (the five bytes 1252 leaves undefined pass as the C1 controls
// of their values); neither writes a best fit.
TEST(CodePages, BytesAndCharactersRoundTripOrNameWhereTheyStop) {
  struct Case {
    unsigned code_page;
    std::string bytes;
    String text;
  };
  const Case kGood[] = {
      {1252, "S\xE3o \x80 \x9C", u"São € œ"},
      {28591, "S\xE3o \x80 \x9C", u"São \u0080 \u009C"},
      {1252, "\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"},
      {1252, "", u""},
  };
  for (const Case& c : kGood) {
    SCOPED_TRACE(c.code_page);
    String text;
    std::string bytes;
    size_t bad = 99;
    EXPECT_TRUE(DecodeCodePage(c.bytes, c.code_page, text, bad));
    EXPECT_EQ(text, c.text);
    EXPECT_TRUE(EncodeCodePage(c.text, c.code_page, bytes, bad));
    EXPECT_EQ(bytes, c.bytes);
  }
  struct Bad {
    unsigned code_page;
    std::string bytes;
    size_t at;
  };
  for (const Bad& c : {Bad{437, "a", 0}, Bad{0, "", 0}}) {
    String text;
    size_t bad = 99;
    EXPECT_FALSE(DecodeCodePage(c.bytes, c.code_page, text, bad)) << c.at;
    EXPECT_EQ(bad, c.at);
  }
  struct Unwritable {
    unsigned code_page;
    String text;
    size_t at;
  };
  for (const Unwritable& c :
       {Unwritable{1252, u"ab\u0101", 2}, Unwritable{1252, u"\u20AC\u0080", 1},
        Unwritable{28591, u"x\u20AC", 1}, Unwritable{1252, u"a\U0001F600", 1},
        Unwritable{28591, u"\xD800", 0}}) {
    std::string bytes;
    size_t bad = 99;
    EXPECT_FALSE(EncodeCodePage(c.text, c.code_page, bytes, bad)) << c.at;
    EXPECT_EQ(bad, c.at);
  }
}

TEST(CodePointColumns, MarksAndFormatsTakeNoneWideCharactersTwo) {
  struct Case {
    char32_t c;
    int columns;
  };
  for (const Case& c : {Case{U'a', 1}, Case{U'\u00E3', 1}, Case{U'\u0301', 0}, Case{U'\u20DD', 0},
                        Case{U'\u200B', 0}, Case{U'\u4E2D', 2}, Case{U'\uAC00', 2},
                        Case{U'\uFF21', 2}, Case{U'\U0001F600', 2}, Case{U'\u00AD', 0}}) {
    EXPECT_EQ(CodePointColumns(c.c), c.columns) << std::hex << static_cast<unsigned>(c.c);
  }
}

}  // namespace
}  // namespace nvk::rtl::port
