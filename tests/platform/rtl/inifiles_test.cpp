#include <gtest/gtest.h>
#include <nvk/rtl/inifiles.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/temp_dir.h"
#include "common/win32.h"

namespace nvk::rtl {
namespace {

namespace fs = std::filesystem;

// Moves the last write time of a file by ticks of 100 ns, the finest grain
// both systems keep.
void ShiftWriteTime(const std::string& path, int64_t ticks) {
#ifdef _WIN32
  ASSERT_TRUE(nvk::test_support::win32::ShiftWriteTime(FromUtf8(path), ticks));
#else
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  int64_t ns =
      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec + ticks * 100;
  timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(ns / 1000000000), ns % 1000000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
#endif
}

class IniFile : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = nvk::test_support::MakeTempDir("nvk-ini");
    ASSERT_FALSE(root_.empty());
    file_ = root_ + "2024-06-1.ini";
  }
  void TearDown() override { fs::remove_all(root_); }

  void put(std::string_view bytes) { std::ofstream(file_, std::ios::binary) << bytes; }
  std::string bytes() const {
    std::ifstream in(file_, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // The names in the directory: a write leaves no temporary file behind.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_))
      names.push_back(e.path().filename().string());
    return names;
  }

  std::string root_, file_;
};

TEST_F(IniFile, MissingFileReadsDefaultsAndFirstWriteCreatesIt) {
  TIniFile ini(FromUtf8(file_));
  EXPECT_EQ(ini.ReadString(u"DIAGNOSTIC", u"Consultar", u"none"), u"none");
  EXPECT_EQ(ini.ReadInteger(u"DIAGNOSTIC", u"Consultar", 7), 7);
  EXPECT_FALSE(ini.SectionExists(u"DIAGNOSTIC"));
  EXPECT_FALSE(fs::exists(file_));  // reading never creates the file

  ini.WriteInteger(u"DIAGNOSTIC", u"Consultar", 1);
  EXPECT_EQ(bytes(), "[DIAGNOSTIC]\r\nConsultar=1\r\n");
  ini.WriteInteger(u"diagnostic", u"CONSULTAR", 2);  // same key, the file's spelling stays
  ini.WriteString(u"DIAGNOSTIC", u"Imprimir", u"ação");
  ini.WriteString(u"Outra", u"k", u"v");
  EXPECT_EQ(bytes(),
            "[DIAGNOSTIC]\r\nConsultar=2\r\nImprimir=a\xC3\xA7\xC3\xA3o\r\n[Outra]\r\nk=v\r\n");
  EXPECT_EQ(ini.ReadString(u"DIAGNOSTIC", u"imprimir", u""), u"ação");
  EXPECT_EQ(entries(), std::vector<std::string>{"2024-06-1.ini"});
}

TEST_F(IniFile, ReadingTrimsMatchesCaseAndSplitsAtTheFirstEquals) {
  put("\xEF\xBB\xBF; comment=1\r\n"
      "  [ Diagnostic ]  \n"
      "  Spaced  =  42  \r"
      "Two=a=b\n"
      "Quoted=\"x\"\n"
      "First=1\n"
      "first=2\n"
      "Signed= -7 \n"
      "Plus=+5\n"
      "TwoSigns=+-5\n"
      "SignApart=- 5\n"
      "LoneSign=+\n"
      "Text=12abc\n"
      "Huge=99999999999\n"
      "Empty=\n"
      "NoEquals\n"
      ";Hidden=3\n"
      "=9\n"
      "[Other]\n"
      "Other=5\n"
      "[DIAGNOSTIC]\n"
      "Later=1\n");
  TIniFile ini(FromUtf8(file_));
  struct Case {
    const char16_t* key;
    const char16_t* text;  // ReadString with default "?"
    int number;            // ReadInteger with default -1
  } cases[] = {
      {u"spaced", u"42", 42},    {u"Two", u"a=b", -1},          {u"Quoted", u"\"x\"", -1},
      {u"FIRST", u"1", 1},       {u"Signed", u"-7", -7},        {u"Plus", u"+5", 5},
      {u"Text", u"12abc", -1},   {u"Huge", u"99999999999", -1}, {u"Empty", u"", -1},
      {u"NoEquals", u"?", -1},   {u";Hidden", u"?", -1},        {u"", u"9", 9},
      {u"Other", u"?", -1},      {u"Later", u"?", -1},          {u"comment", u"?", -1},
      {u"TwoSigns", u"+-5", -1}, {u"SignApart", u"- 5", -1},    {u"LoneSign", u"+", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.key));
    EXPECT_EQ(ini.ReadString(u"DIAGNOSTIC", c.key, u"?"), c.text);
    EXPECT_EQ(ini.ReadInteger(u"DIAGNOSTIC", c.key, -1), c.number);
  }
  EXPECT_TRUE(ini.SectionExists(u"other"));
  EXPECT_TRUE(ini.ValueExists(u"Other", u"OTHER"));
  EXPECT_FALSE(ini.ValueExists(u"Other", u"Spaced"));
}

TEST_F(IniFile, WritingKeepsEveryOtherLine) {
  // A byte order mark, LF and CR breaks, a comment, blank lines, a line that
  // is not UTF-8, another section and no break at the end.
  put("\xEF\xBB\xBF; head\n[DIAGNOSTIC]\nA=1\r\n\xFF\xFE=2\n; note\n\n[Other]\rA=5\n\nB=6");
  TIniFile ini(FromUtf8(file_));
  ini.WriteInteger(u"DIAGNOSTIC", u"a", 10);
  ini.WriteInteger(u"DIAGNOSTIC", u"New", 1);
  ini.WriteInteger(u"other", u"B", 7);
  ini.WriteInteger(u"Third", u"C", 3);
  EXPECT_EQ(bytes(),
            "; head\r\n[DIAGNOSTIC]\r\nA=10\r\n\xFF\xFE=2\r\n; note\r\nNew=1\r\n\r\n"
            "[Other]\r\nA=5\r\n\r\nB=7\r\n[Third]\r\nC=3\r\n");
}

TEST_F(IniFile, NamesTheFormatCannotHoldAreRefusedBeforeWriting) {
  put("[S]\r\nk=1\r\n");
  TIniFile ini(FromUtf8(file_));
  struct Case {
    const char16_t* section;
    const char16_t* key;
    const char16_t* value;
    const char16_t* message;
  } cases[] = {
      {u"S", u"a\nb", u"1", u"Invalid INI key \"a\nb\""},
      {u"S", u"a\rb", u"1", u"Invalid INI key \"a\rb\""},
      {u"S", u"a=b", u"1", u"Invalid INI key \"a=b\""},
      {u"S", u"[x", u"1", u"Invalid INI key \"[x\""},
      {u"S", u";x", u"1", u"Invalid INI key \";x\""},
      {u"S", u" x", u"1", u"Invalid INI key \" x\""},
      {u"S", u"x\t", u"1", u"Invalid INI key \"x\t\""},
      {u"S]", u"k", u"1", u"Invalid INI section \"S]\""},
      {u"S\n", u"k", u"1", u"Invalid INI section \"S\n\""},
      {u" S", u"k", u"1", u"Invalid INI section \" S\""},
      {u"S", u"k", u"1\r\n[T]", u"Invalid INI value for key \"k\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.message));
    try {
      ini.WriteString(c.section, c.key, c.value);
      ADD_FAILURE() << "no error";
    } catch (const EIniFileException& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  EXPECT_EQ(bytes(), "[S]\r\nk=1\r\n");
  EXPECT_TRUE(IsValidIniKey(u"a]b;c[d"));
  EXPECT_TRUE(IsValidIniKey(u""));
}

TEST_F(IniFile, EveryCallSeesChangesMadeByOthers) {
  put("[S]\r\nk=1\r\n");
  TIniFile a(FromUtf8(file_)), b(FromUtf8(file_));
  EXPECT_EQ(a.ReadInteger(u"S", u"k", 0), 1);
  b.WriteInteger(u"S", u"k", 2);  // another object
  EXPECT_EQ(a.ReadInteger(u"S", u"k", 0), 2);

  // Rewritten in place with the same size: the times tell it apart.
  put("[S]\r\nk=3\r\n");
  ShiftWriteTime(file_, 2 * 10000000);
  EXPECT_EQ(a.ReadInteger(u"S", u"k", 0), 3);
  // A write starts from the file as it is, not from what was read before.
  put("[S]\r\nk=4\r\nother=1\r\n");
  a.WriteInteger(u"S", u"k", 5);
  EXPECT_EQ(bytes(), "[S]\r\nk=5\r\nother=1\r\n");
  // A file far larger than one read.
  put("[S]\r\nbig=" + std::string(100000, 'x') + "\r\nk=6\r\n");
  EXPECT_EQ(a.ReadString(u"S", u"big", u"").size(), 100000u);
  EXPECT_EQ(a.ReadInteger(u"S", u"k", 0), 6);
  fs::remove(file_);
  EXPECT_EQ(a.ReadInteger(u"S", u"k", -1), -1);
  EXPECT_FALSE(a.SectionExists(u"S"));
}

// The file is known by more than its size and whole seconds: a rewrite of
// the same size within the same second (a file system with coarse
// times, or a file number of 0 as the C runtime of Windows reports) must
// not be served from what was read before.
TEST_F(IniFile, SameSizeRewriteWithinOneSecondIsSeen) {
  put("[S]\r\nk=1\r\n");
  TIniFile a(FromUtf8(file_));
  EXPECT_EQ(a.ReadInteger(u"S", u"k", 0), 1);
  fs::path p(file_);
  auto written = fs::last_write_time(p);
  put("[S]\r\nk=2\r\n");
  fs::last_write_time(p, written);  // the very same time as before ...
  ShiftWriteTime(file_, 1);         // ... but for 100 ns
  EXPECT_EQ(a.ReadInteger(u"S", u"k", 0), 2);

  // A file put in its place by another writer is another file, even with
  // the same size and the same write time.
  TIniFile b(FromUtf8(file_));
  b.WriteInteger(u"S", u"k", 3);
  fs::last_write_time(p, written);
  EXPECT_EQ(a.ReadInteger(u"S", u"k", 0), 3);
}

// Paths pass to the system as wide text on Windows: a directory and a file
// with non-ASCII names keep them.
TEST_F(IniFile, NonAsciiPathsKeepTheirNames) {
  std::string dir = root_ + "usu\xC3\xA1rio";
  fs::create_directory(nvk::test_support::Utf8Path(dir));
  std::string name = dir + "/a\xC3\xA7\xC3\xA3o.ini";
  TIniFile ini(FromUtf8(name));
  ini.WriteInteger(u"S", u"k", 1);
  ini.WriteInteger(u"S", u"k", 2);
  EXPECT_TRUE(fs::is_regular_file(nvk::test_support::Utf8Path(name)));
  EXPECT_EQ(TIniFile(FromUtf8(name)).ReadInteger(u"S", u"k", 0), 2);
  std::vector<std::string> names;  // as UTF-8
  for (const auto& e : fs::directory_iterator(nvk::test_support::Utf8Path(dir))) {
    std::u8string entry = e.path().filename().u8string();
    names.emplace_back(entry.begin(), entry.end());
  }
  EXPECT_EQ(names, std::vector<std::string>{"a\xC3\xA7\xC3\xA3o.ini"});
}

TEST_F(IniFile, FailedWriteLeavesTheOldFileWhole) {
  put("[DIAGNOSTIC]\r\nA=1\r\n");
#ifdef _WIN32
  // Windows: a file that another handle holds without sharing cannot be
  // replaced; the write fails and leaves neither a change nor a temporary
  // file behind.
  {
    TIniFile ini(FromUtf8(file_));
    std::string before = bytes();
    nvk::test_support::win32::ExclusiveOpen held(FromUtf8(file_));
    ASSERT_TRUE(held.ok());
    EXPECT_THROW(ini.WriteInteger(u"DIAGNOSTIC", u"A", 2), EIniFileException);
    EXPECT_EQ(entries(), std::vector<std::string>{"2024-06-1.ini"});
  }
  EXPECT_EQ(bytes(), "[DIAGNOSTIC]\r\nA=1\r\n");
#else
  ::chmod(file_.c_str(), 0640);
  TIniFile ini(FromUtf8(file_));
  ini.WriteInteger(u"DIAGNOSTIC", u"A", 2);
  EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // A file size limit makes the write fail part way, as a full disk does.
  std::string before = bytes();
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit;
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 64;
  ::setrlimit(RLIMIT_FSIZE, &small);
  try {
    ini.WriteString(u"DIAGNOSTIC", u"Long", String(200, u'x'));
    ADD_FAILURE() << "no error";
  } catch (const EIniFileException& e) {
    EXPECT_EQ(e.Message(), u"Unable to write to " + FromUtf8(file_));
  }
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(bytes(), before);
  EXPECT_EQ(entries(), std::vector<std::string>{"2024-06-1.ini"});
#endif

  TIniFile nowhere(FromUtf8(root_ + "missing/x.ini"));
  EXPECT_THROW(nowhere.WriteInteger(u"S", u"k", 1), EIniFileException);
  EXPECT_FALSE(fs::exists(root_ + "missing"));
}

TEST_F(IniFile, AnEntryThatCannotBeReadRaises) {
#ifdef _WIN32
  // Windows has no FIFOs; a file held without sharing cannot be read.
  std::string held_file = root_ + "held.ini";
  std::ofstream(held_file, std::ios::binary) << "[S]\r\nk=1\r\n";
  {
    nvk::test_support::win32::ExclusiveOpen held(FromUtf8(held_file));
    ASSERT_TRUE(held.ok());
    EXPECT_THROW(TIniFile(FromUtf8(held_file)).ReadString(u"S", u"k", u""), EIniFileException);
  }
  fs::remove(held_file);
#else
  std::string fifo = root_ + "fifo.ini";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_THROW(TIniFile(FromUtf8(fifo)).ReadString(u"S", u"k", u""), EIniFileException);
#endif

  fs::create_directory(file_);  // a directory where the file should be
  TIniFile ini(FromUtf8(file_));
  try {
    ini.ReadInteger(u"S", u"k", 0);
    FAIL();
  } catch (const EIniFileException& e) {
    EXPECT_EQ(e.Message(), u"Unable to read from " + FromUtf8(file_));
  }
  try {
    ini.WriteInteger(u"S", u"k", 1);
    FAIL();
  } catch (const EIniFileException& e) {
    EXPECT_EQ(e.Message(), u"Unable to write to " + FromUtf8(file_));
  }
  EXPECT_TRUE(fs::is_directory(file_));
}

}  // namespace
}  // namespace nvk::rtl
