#include "modes/run_guard.h"

#include "platform/file_system.h"
#include "support/plain_output.h"

namespace {

std::string Shown(const std::string& dir) { return dir.empty() ? "." : dir; }

std::string HeldLine(const std::string& dir) { return "another install run is working on " + Shown(dir); }

}  // namespace

bool LockForRun(const std::string& dir, platform::RunLock* lock) {
  if (!platform::IsDirectoryPath(Shown(dir))) return true;
  // Everything below the directory is reached beneath it from here on, and
  // the lock is on the directory held.
  platform::TrustDirectory(dir);
  const int error = lock->Take(dir);
  if (error == 0) return true;
  if (platform::IsLockHeld(error)) {
    WriteLine(HeldLine(dir));
  } else {
    WriteReason(Shown(dir), "cannot be locked for this run: " + platform::ErrorText(error));
    WriteLine("Unable to lock: " + Shown(dir));
  }
  return false;
}

void SayWhenLocked(const std::string& dir) {
  if (platform::RunLockHeld(dir)) WriteLine(HeldLine(dir) + "; what is checked may change meanwhile");
}
