#pragma once
// FileLock: an advisory lock on a lock file, shared by every process that
// opens the same path (flock on POSIX, LockFileEx on Windows; see
// rtl/port.h). Each FileLock object is one holder:
// two objects on the same path exclude each other even inside one process.
// The lock is advisory: it binds only those who take it. It goes with the
// object: the destructor releases it, and so does the end of the process,
// however it ends, so a crash never leaves a lock behind.

#include <nvk/rtl/port.h>
#include <nvk/rtl/string.h>

#include <chrono>

namespace nvk::rtl {

class FileLock {
 public:
  // Opens the lock file at path, creating it empty when missing; the lock
  // is not taken yet. IsOpen() tells whether the file could be opened.
  explicit FileLock(const String& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool IsOpen() const noexcept { return handle_ != port::kNoLockFile; }
  bool IsLocked() const noexcept { return locked_; }

  // Takes the lock, waiting at most max_wait for another holder to let it
  // go. True when it is taken (or was already held by this object); false
  // when the wait ran out or the file is not open.
  bool Lock(std::chrono::milliseconds max_wait);
  // Takes the lock only when nobody holds it; never waits.
  bool TryLock();
  // Lets the lock go; harmless when it is not held.
  void Unlock() noexcept;

 private:
  port::LockFileHandle handle_ = port::kNoLockFile;
  bool locked_ = false;
};

}  // namespace nvk::rtl
