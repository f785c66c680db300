#include <nvk/rtl/file_lock.h>

#include <algorithm>
#include <thread>

namespace nvk::rtl {

FileLock::FileLock(const String& path) : handle_(port::OpenLockFile(path)) {}

FileLock::~FileLock() {
  Unlock();
  port::CloseLockFile(handle_);
}

bool FileLock::TryLock() {
  if (!IsOpen()) return false;
  if (!locked_) locked_ = port::TryLockFile(handle_);
  return locked_;
}

bool FileLock::Lock(std::chrono::milliseconds max_wait) {
  if (TryLock()) return true;
  if (!IsOpen()) return false;
  // Polled rather than a blocking flock, so that the wait has a bound: a
  // short first pause (the holder's work takes a few microseconds), growing
  // to at most 5 ms.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + max_wait;
  std::chrono::microseconds pause(50);
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(
        std::min<Clock::duration>(pause, std::max<Clock::duration>(deadline - Clock::now(), {})));
    if (TryLock()) return true;
    pause = std::min(pause * 2, std::chrono::microseconds(5000));
  }
  return false;
}

void FileLock::Unlock() noexcept {
  if (!locked_) return;
  port::UnlockFile(handle_);
  locked_ = false;
}

}  // namespace nvk::rtl
