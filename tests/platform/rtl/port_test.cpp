// The parts of the system layer that rtl's own tests do not reach through
// files and INI files: the lock files.
#include <gtest/gtest.h>
#include <nvk/rtl/port.h>

#include <filesystem>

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

}  // namespace
}  // namespace nvk::rtl::port
