/*
 * Checks that FileLock objects on one path exclude each other within a process and across
 * processes, and that a lock ends with Unlock, with its object or with its process. Each test
 * works on a lock file in a temporary directory of its own. Timing bounds are loose, to tolerate
 * slow scheduling.
 */
#include <gtest/gtest.h>
#include <nvk/rtl/file_lock.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/temp_dir.h"

namespace nvk::rtl {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = nvk::test_support::MakeTempDir("nvk-lock");
    ASSERT_FALSE(dir_.empty());
    // The paths below add their own "/".
    dir_.pop_back();  // without its trailing "/"
    path_ = FromUtf8(dir_ + "/a.lock");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
  String path_;
};

TEST_F(FileLockTest, HoldersOfOnePathExcludeEachOther) {
  FileLock a(path_), b(path_);
  ASSERT_TRUE(a.IsOpen());
  EXPECT_TRUE(fs::is_regular_file(dir_ + "/a.lock"));  // created on open
  EXPECT_FALSE(a.IsLocked());
  EXPECT_TRUE(a.TryLock());
  // Locking again through the same object succeeds, and the single Unlock below is enough to free
  // it.
  EXPECT_TRUE(a.TryLock());  // held already
  EXPECT_FALSE(b.TryLock());

  Clock::time_point start = Clock::now();
  EXPECT_FALSE(b.Lock(milliseconds(60)));  // the wait runs out ...
  EXPECT_GE(Clock::now() - start, milliseconds(60));

  a.Unlock();
  EXPECT_TRUE(b.TryLock());  // ... and the lock is free once let go
  b.Unlock();
  {
    FileLock c(path_);
    ASSERT_TRUE(c.TryLock());
  }  // the destructor lets it go
  // Succeeds only because c's destructor released the lock at the end of the block.
  EXPECT_TRUE(a.TryLock());
}

TEST_F(FileLockTest, LockWaitsForTheHolderToLetGo) {
  FileLock holder(path_);
  ASSERT_TRUE(holder.TryLock());
  std::thread release([&] {
    std::this_thread::sleep_for(milliseconds(50));
    holder.Unlock();
  });
  FileLock waiter(path_);
  Clock::time_point start = Clock::now();
  EXPECT_TRUE(waiter.Lock(milliseconds(5000)));
  // The holder may have begun its 50 ms sleep before start was taken, so the lower bound is 40.
  EXPECT_GE(Clock::now() - start, milliseconds(40));
  // Well under the 5000 ms limit, so the waiter got the lock by its release and not at the end of
  // its wait.
  EXPECT_LT(Clock::now() - start, milliseconds(4000));
  // Joined before holder is destroyed, as the thread uses it by reference.
  release.join();
}

TEST_F(FileLockTest, AnotherProcessIsExcludedAndItsEndReleases) {
#ifdef _WIN32
  GTEST_SKIP() << "the other process is made with fork, which Windows has not";
#else
  // One pipe for each direction: the child reports its result, then waits for the parent's byte.
  int to_child[2], to_parent[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(to_parent), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Opened after the fork, so the child has its own lock and shares none with the parent. It
    // leaves through _exit, which runs no destructors, so only the end of the process can release
    // it.
    FileLock held(path_);
    char c = held.TryLock() ? 'y' : 'n';
    (void)!::write(to_parent[1], &c, 1);
    (void)!::read(to_child[0], &c, 1);  // holds until told, then dies holding it
    ::_exit(0);
  }
  char c = 0;
  // Blocks until the child has tried the lock; without this the parent could take it first.
  ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  FileLock mine(path_);
  EXPECT_FALSE(mine.TryLock());
  (void)!::write(to_child[1], "x", 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // waitpid has returned, so the child is gone and its lock with it.
  EXPECT_TRUE(mine.TryLock());
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) ::close(fd);
#endif
}

// A lock file is created on open but its missing directories are not, and the object then refuses
// every attempt without throwing; Unlock is harmless.
TEST_F(FileLockTest, PathThatCannotBeOpenedNeverLocks) {
  FileLock missing(FromUtf8(dir_ + "/no/such/dir/a.lock"));
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_FALSE(missing.TryLock());
  EXPECT_FALSE(missing.Lock(milliseconds(10)));
  missing.Unlock();
}

}  // namespace
}  // namespace nvk::rtl
