// One install run at a time on a directory: an exclusive lock held while
// the RunLock lives, which the system releases however the process ends.
// POSIX: flock on a descriptor of the directory itself, so that no file a
// run replaces by renaming carries it. Windows: a lock file in the
// directory opened with no sharing and deleted on close.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The name of the lock file on Windows (no file on POSIX).
constexpr const char* kRunLockName = "install.lock";

class RunLock {
 public:
  RunLock() = default;
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Takes the lock of the existing directory `dir` (ending with a
  // separator, or "" for the current one) without waiting: 0, or the
  // error code; IsLockHeld(code) when another run holds it.
  int Take(const std::string& dir);
  // Before the locked directory moves or is taken away: POSIX keeps the
  // lock, which is the directory's own and moves with it; Windows lets it
  // go, since a file held open inside keeps the directory from moving and
  // from being removed.
  void PrepareForMove();

 private:
  intptr_t handle_ = -1;
};

// Whether an error of RunLock::Take says another process holds the lock.
bool IsLockHeld(int code);
// Whether another process holds the lock of `dir` now, asked without
// waiting and without keeping anything (false where it cannot be told).
bool RunLockHeld(const std::string& dir);

}  // namespace platform
