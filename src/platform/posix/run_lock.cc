#include "platform/run_lock.h"

#include "platform/posix/beneath.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

namespace {

// The directory itself: below a trusted directory (a staging directory)
// by its name there, no link followed, so that a link put in its place
// locks nothing; a trusted directory by the descriptor held for it.
int OpenDirectory(const std::string& dir) { return OpenPath(dir, O_RDONLY | O_DIRECTORY); }

// flock without waiting, retried when a signal interrupts it: 0 or errno.
int TryLock(int fd, int how) {
  while (::flock(fd, how | LOCK_NB) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

}  // namespace

RunLock::~RunLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

int RunLock::Take(const std::string& dir) {
  const int fd = OpenDirectory(dir);
  if (fd < 0) return errno;
  const int error = TryLock(fd, LOCK_EX);
  if (error != 0) {
    ::close(fd);
    return error;
  }
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = fd;
  return 0;
}

void RunLock::PrepareForMove() {}

bool IsLockHeld(int code) { return code == EWOULDBLOCK; }

bool RunLockHeld(const std::string& dir) {
  const int fd = OpenDirectory(dir);
  if (fd < 0) return false;
  // A shared lock is refused only while a run holds the exclusive one; it
  // goes with the descriptor.
  const bool held = TryLock(fd, LOCK_SH) == EWOULDBLOCK;
  ::close(fd);
  return held;
}

}  // namespace platform
