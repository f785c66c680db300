/*
 * Checks file and directory queries, deletion, directory creation and pattern searches against
 * real entries in a temporary directory. The fixture makes the directory before a test and removes
 * it afterwards, and its search helper runs the FindFirst, FindNext, FindClose cycle and collects
 * names with attributes. Attribute tests differ by platform: on POSIX the flags are derived from
 * names, permissions and file types, while on Windows they are set on the entries.
 */
#include <gtest/gtest.h>
#include <nvk/rtl/exception.h>
#include <nvk/rtl/files.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <vector>

#include "common/temp_dir.h"
#include "common/win32.h"

namespace nvk::rtl {
namespace {

namespace fs = std::filesystem;

// Names are relative to root_, which ends with a separator, so they are appended without one.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = nvk::test_support::MakeTempDir("nvk-files");
    // Stops the setup if no directory was made, since an empty root_ would turn the names into
    // paths relative to the current directory.
    ASSERT_FALSE(root_.empty());
  }
  void TearDown() override { fs::remove_all(root_); }

  void touch(const std::string& name, std::string_view bytes = "") {
    // The temporary stream is closed at the end of the statement, so the bytes are on file before
    // the test goes on. Binary mode keeps the size exact on Windows.
    std::ofstream(nvk::test_support::Utf8Path(root_ + name), std::ios::binary) << bytes;
  }
  String path(const std::string& name) const { return FromUtf8(root_ + name); }

  // Every entry that a search for pattern finds, with its attributes.
  std::map<String, int> search(const std::string& pattern, int attr) {
    std::map<String, int> found;
    TSearchRec sr;
    // Zero means success. A failed FindFirst leaves nothing open, so FindClose is called only
    // inside this branch.
    if (FindFirst(path(pattern), attr, sr) == 0) {
      do {
        // emplace reports false for a name already seen, so an entry returned twice fails the
        // test.
        EXPECT_TRUE(found.emplace(sr.Name, sr.Attr).second) << ToUtf8(sr.Name);
      } while (FindNext(sr) == 0);
      FindClose(sr);
    }
    return found;
  }

  std::string root_;
};

TEST_F(Files, ExistenceTellsFilesFromDirectoriesThroughLinks) {
  touch("file");
  fs::create_directory(root_ + "dir");
  struct Case {
    const char* name;
    // Both false is a valid answer: it covers missing names, paths that go through a file, and
    // entries that are neither file nor directory.
    bool file, dir;
  };
  std::vector<Case> cases = {
      {"file", true, false},     {"dir", false, true},     {"dir/", false, true},
      {"missing", false, false}, {"file/x", false, false},
  };
#ifdef _WIN32
  // Windows: no FIFOs, and links need a privilege; a file that another
  // handle holds without sharing is a file all the same.
  touch("held");
  // Must stay in scope until the loop below has run, as the handle is what blocks sharing.
  nvk::test_support::win32::ExclusiveOpen held(path("held"));
  ASSERT_TRUE(held.ok());
  cases.push_back({"held", true, false});
  cases.push_back({"dir\\", false, true});
#else
  // A FIFO exists but is neither a regular file nor a directory, so both queries must say no.
  ASSERT_EQ(::mkfifo((root_ + "pipe").c_str(), 0644), 0);
  fs::create_symlink(root_ + "file", root_ + "to-file");
  fs::create_symlink(root_ + "dir", root_ + "to-dir");
  fs::create_symlink(root_ + "missing", root_ + "dangling");
  // Links are judged by their target, so the one whose target is missing counts as nothing at all.
  cases.insert(cases.end(), {{"to-file", true, false},
                             {"to-dir", false, true},
                             {"dangling", false, false},
                             {"pipe", false, false}});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileExists(path(c.name)), c.file);
    EXPECT_EQ(DirectoryExists(path(c.name)), c.dir);
  }
}

TEST_F(Files, DeleteFileRemovesFilesOnly) {
  touch("file");
  fs::create_directory(root_ + "dir");
  EXPECT_TRUE(DeleteFile(path("file")));
  EXPECT_FALSE(fs::exists(root_ + "file"));
  // The file is already gone, and that is reported as false, not thrown.
  EXPECT_FALSE(DeleteFile(path("file")));
  EXPECT_FALSE(DeleteFile(path("dir")));
  EXPECT_TRUE(fs::is_directory(root_ + "dir"));
}

TEST_F(Files, ForceDirectoriesCreatesEveryMissingLevel) {
  // Three levels are made in one call, and the trailing separator adds no further level.
  EXPECT_TRUE(ForceDirectories(path("a/b/c/")));
  EXPECT_TRUE(fs::is_directory(root_ + "a/b/c"));
  EXPECT_TRUE(ForceDirectories(path("a/b")));  // already there
  touch("a/file");
  // A regular file stands where a directory is needed, so this returns false; an empty path,
  // tested below, raises an exception instead.
  EXPECT_FALSE(ForceDirectories(path("a/file/d")));
  EXPECT_FALSE(fs::exists(root_ + "a/file/d"));
  try {
    ForceDirectories(u"");
    FAIL();
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message(), u"Unable to create directory");
  }
}

// Case is ignored beyond ASCII too: "ção.*" finds "ÇÃO.ini". The sets compare exactly, so the
// names must also come back in the spelling they were created with.
TEST_F(Files, PatternsMatchWithoutRegardToLetterCase) {
  for (const char* name :
       {"a.ini", "B.INI", "c.Ini", "d.ini.bak", "e.txt", "x.inix", "ÇÃO.ini", "noext"})
    touch(name);
  // "?" stands for exactly one character, so "?.ini" leaves out "ÇÃO.ini", and "*.ini" must match
  // to the end, which leaves out "d.ini.bak" and "x.inix". "*.*" also finds "noext", which has no
  // dot.
  struct Case {
    const char* pattern;
    std::set<String> names;
  } cases[] = {
      {"*.ini", {u"a.ini", u"B.INI", u"c.Ini", u"ÇÃO.ini"}},
      {"*.INI", {u"a.ini", u"B.INI", u"c.Ini", u"ÇÃO.ini"}},
      {"?.ini", {u"a.ini", u"B.INI", u"c.Ini"}},
      {"ção.*", {u"ÇÃO.ini"}},
      {"*ini*", {u"a.ini", u"B.INI", u"c.Ini", u"d.ini.bak", u"x.inix", u"ÇÃO.ini"}},
      {"*.*",
       {u"a.ini", u"B.INI", u"c.Ini", u"d.ini.bak", u"e.txt", u"x.inix", u"ÇÃO.ini", u"noext"}},
      {"noext", {u"noext"}},
      {"*.none", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    std::set<String> got;
    for (const auto& [name, attr] : search(c.pattern, faAnyFile)) got.insert(name);
    EXPECT_EQ(got, c.names);
  }
}

#ifndef _WIN32
// Uses one entry per kind: a leading dot gives faHidden, a file without write permission
// faReadOnly, and a FIFO faSysFile.
TEST_F(Files, AttributesAndTheMaskFollowTheDocumentedMapping) {
  touch("plain.ini", "12345");
  touch(".hidden.ini");
  touch("locked.ini");
  ::chmod((root_ + "locked.ini").c_str(), 0444);
  fs::create_directory(root_ + "sub.ini");
  fs::create_directory(root_ + ".hiddendir.ini");
  // A link to a directory is expected as faDirectory with faSymLink; the link below has no target
  // and is expected as faSysFile with faSymLink.
  fs::create_symlink(root_ + "sub.ini", root_ + "link.ini");
  fs::create_symlink(root_ + "gone", root_ + "dangling.ini");
  ASSERT_EQ(::mkfifo((root_ + "pipe.ini").c_str(), 0644), 0);

  std::map<String, int> all = search("*.ini", faAnyFile);
  std::map<String, int> expected = {
      {u"plain.ini", faArchive},
      {u".hidden.ini", faArchive | faHidden},
      {u"locked.ini", faArchive | faReadOnly},
      {u"sub.ini", faDirectory},
      {u".hiddendir.ini", faDirectory | faHidden},
      {u"link.ini", faDirectory | faSymLink},
      {u"dangling.ini", faSysFile | faSymLink},
      {u"pipe.ini", faSysFile},
  };
  EXPECT_EQ(all, expected);

  // Without asking for them, hidden, system and directory entries stay out.
  std::map<String, int> plain = search("*.ini", 0);
  // faArchive and faReadOnly do not have to be asked for, so the locked file is found with a mask
  // of 0.
  EXPECT_EQ(plain, (std::map<String, int>{{u"plain.ini", faArchive},
                                          {u"locked.ini", faArchive | faReadOnly}}));
  std::map<String, int> dirs = search("*.ini", faDirectory);
  EXPECT_EQ(dirs.count(u"sub.ini"), 1u);
  // This entry is both hidden and a directory, and a mask with faDirectory alone does not let it
  // through: both flags have to be asked for.
  EXPECT_EQ(dirs.count(u".hiddendir.ini"), 0u);

  TSearchRec sr;
  ASSERT_EQ(FindFirst(path("plain.ini"), faAnyFile, sr), 0);
  // The five bytes written by touch above.
  EXPECT_EQ(sr.Size, 5);
  EXPECT_GT(sr.TimeStamp, 0.0);
  // A pattern without wildcards finds its one entry, and then the search is over.
  EXPECT_NE(FindNext(sr), 0);
  FindClose(sr);
  FindClose(sr);  // closing twice is harmless
}
#else
// On Windows the attributes are the system's own, as set on each entry.
TEST_F(Files, AttributesAreTheSystemsOwnAndTheMaskFiltersThem) {
  namespace w = nvk::test_support::win32;
  touch("plain.ini", "12345");
  touch("hidden.ini");
  touch("locked.ini");
  touch("system.ini");
  fs::create_directory(root_ + "sub.ini");
  fs::create_directory(root_ + "hiddendir.ini");
  // Attributes are set outright so that the expected values do not depend on what the system gives
  // new files.
  ASSERT_TRUE(w::SetAttributes(path("plain.ini"), w::kAttrArchive));
  ASSERT_TRUE(w::SetAttributes(path("hidden.ini"), w::kAttrArchive | w::kAttrHidden));
  ASSERT_TRUE(w::SetAttributes(path("locked.ini"), w::kAttrArchive | w::kAttrReadOnly));
  ASSERT_TRUE(w::SetAttributes(path("system.ini"), w::kAttrArchive | w::kAttrSystem));
  ASSERT_TRUE(w::SetAttributes(path("hiddendir.ini"), w::kAttrHidden));

  std::map<String, int> all = search("*.ini", faAnyFile);
  std::map<String, int> expected = {
      {u"plain.ini", faArchive},
      {u"hidden.ini", faArchive | faHidden},
      {u"locked.ini", faArchive | faReadOnly},
      {u"system.ini", faArchive | faSysFile},
      {u"sub.ini", faDirectory},
      {u"hiddendir.ini", faDirectory | faHidden},
  };
  EXPECT_EQ(all, expected);

  std::map<String, int> plain = search("*.ini", 0);
  // Hidden and system files and both directories are left out by a mask of 0, while the read-only
  // file stays in.
  EXPECT_EQ(plain, (std::map<String, int>{{u"plain.ini", faArchive},
                                          {u"locked.ini", faArchive | faReadOnly}}));
  std::map<String, int> dirs = search("*.ini", faDirectory);
  EXPECT_EQ(dirs.count(u"sub.ini"), 1u);
  // Being hidden as well, it needs faHidden in the mask besides faDirectory.
  EXPECT_EQ(dirs.count(u"hiddendir.ini"), 0u);

  TSearchRec sr;
  ASSERT_EQ(FindFirst(path("plain.ini"), faAnyFile, sr), 0);
  EXPECT_EQ(sr.Size, 5);
  EXPECT_GT(sr.TimeStamp, 0.0);
  EXPECT_NE(FindNext(sr), 0);
  FindClose(sr);
  FindClose(sr);  // closing twice is harmless
  // Windows refuses to delete a read-only file, so the flag is taken off before TearDown removes
  // the directory.
  ASSERT_TRUE(w::SetAttributes(path("locked.ini"), w::kAttrArchive));
}
#endif

// Covers a directory that does not exist and an existing one without a match; both must return the
// system's error code and leave the handle null.
TEST_F(Files, FailedSearchesReportAndAreClosed) {
  // The system's codes: ENOENT both ways on POSIX; on Windows
  // ERROR_PATH_NOT_FOUND (3) for no directory, ERROR_FILE_NOT_FOUND (2)
  // for no match.
#ifdef _WIN32
  constexpr int kNoDirectory = 3, kNoMatch = 2;
#else
  constexpr int kNoDirectory = ENOENT, kNoMatch = ENOENT;
#endif
  TSearchRec sr;
  EXPECT_EQ(FindFirst(path("nowhere/*.ini"), faAnyFile, sr), kNoDirectory);
  EXPECT_EQ(sr.FindHandle, nullptr);
  EXPECT_EQ(FindFirst(path("*.ini"), faAnyFile, sr), kNoMatch);  // empty directory
  EXPECT_EQ(sr.FindHandle, nullptr);
  // Going on after a failed FindFirst reports failure again, and closing such a record is allowed.
  EXPECT_NE(FindNext(sr), 0);
  FindClose(sr);
  // "." and ".." are never entries of a search.
  EXPECT_TRUE(search("*", faAnyFile).empty());
}

}  // namespace
}  // namespace nvk::rtl
