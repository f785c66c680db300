#include <fcntl.h>
#include <nvk/rtl/file_lock.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace nvk::rtl {

namespace {

bool TryFlock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

FileLock::FileLock(const String& path) {
  fd_ = ::open(ToUtf8(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
}

FileLock::~FileLock() {
  Unlock();
  if (fd_ >= 0) ::close(fd_);
}

bool FileLock::TryLock() {
  if (fd_ < 0) return false;
  if (!locked_) locked_ = TryFlock(fd_);
  return locked_;
}

bool FileLock::Lock(std::chrono::milliseconds max_wait) {
  if (TryLock()) return true;
  if (fd_ < 0) return false;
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
  ::flock(fd_, LOCK_UN);
  locked_ = false;
}

}  // namespace nvk::rtl
