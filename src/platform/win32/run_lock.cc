#include "platform/run_lock.h"

#include <windows.h>

#include "platform/win32/os_calls.h"
#include "platform/win32/reparse.h"

namespace platform {

namespace {

std::string LockPath(const std::string& dir) {
  const bool ends = !dir.empty() && (dir.back() == '\\' || dir.back() == '/');
  return dir + (dir.empty() || ends ? "" : "\\") + kRunLockName;
}

}  // namespace

RunLock::~RunLock() {
  if (handle_ != -1) os::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

int RunLock::Take(const std::string& dir) {
  // Below a trusted directory (a staging directory) no reparse point on the
  // way, and one at the lock file's name is opened, and deleted on close,
  // itself, not what it leads to.
  const std::string path = LockPath(dir);
  if (const DWORD refused = ReparseBelow(path)) return static_cast<int>(refused);
  const DWORD own = BelowTrusted(path) ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
  // No sharing: a second open fails while this handle lives; the system
  // closes it, and so removes the file, when the process ends however.
  HANDLE h = os::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE | own, nullptr);
  if (h == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
  if (handle_ != -1) os::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = reinterpret_cast<intptr_t>(h);
  return 0;
}

void RunLock::PrepareForMove() {
  if (handle_ != -1) os::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

bool IsLockHeld(int code) { return code == ERROR_SHARING_VIOLATION; }

bool RunLockHeld(const std::string& dir) {
  const std::string path = LockPath(dir);
  if (ReparseBelow(path) != 0) return false;
  const DWORD own = BelowTrusted(path) ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
  HANDLE h = os::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | own, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    os::CloseHandle(h);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace platform
