/*
 * Opens a path relative to a held directory descriptor without following symbolic links.
 * OpenBeneath tries a single openat2 call first and falls back to opening one component at a time,
 * either on request or once that call reports ENOSYS. Both routes set close-on-exec and return -1
 * with errno on failure.
 */
#include "platform/posix/beneath.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// Cleared once the kernel turns out to have no openat2.
bool KernelResolves = true;

int OpenByKernel(int base, const std::string& relative, int flags, mode_t mode) {
  struct open_how how = {};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  // The kernel refuses a mode without O_CREAT or O_TMPFILE.
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) how.mode = mode;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, base, relative.empty() ? "." : relative.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
  }
}

// For "a/b/c" this opens a from base, b from a, then c with the caller's flags, holding at most
// one intermediate descriptor between steps.
int OpenByWalk(int base, const std::string& relative, int flags, mode_t mode) {
  int at = base;
  size_t start = 0;
  for (;;) {
    size_t end = relative.find('/', start);
    const bool last = end == std::string::npos;
    if (last) end = relative.size();
    const std::string name = relative.substr(start, end - start);
    int fd;
    if (name == "..") {
      errno = EXDEV;
      fd = -1;
    } else if (last) {
      // An empty last name comes from an empty path or a final slash: "a/" opens "." inside a.
      fd = ::openat(at, name.empty() ? "." : name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    } else if (name.empty() || name == ".") {
      start = end + 1;
      continue;
    } else {
      fd = ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      // A link on the way reads as "not a directory" here; it is a link.
      struct stat st;
      if (fd < 0 && errno == ENOTDIR && ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode))
        errno = ELOOP;
    }
    // The caller owns base, so only descriptors opened here are closed; close may overwrite the
    // errno the caller reads.
    if (at != base) {
      const int saved = errno;
      ::close(at);
      errno = saved;
    }
    if (fd < 0 || last) return fd;
    at = fd;
    start = end + 1;
  }
}

}  // namespace

int OpenBeneath(int base, const std::string& relative, int flags, mode_t mode, Resolver resolver) {
  if (resolver == Resolver::Kernel && KernelResolves) {
    const int fd = OpenByKernel(base, relative, flags, mode);
    // Only ENOSYS leads to the walk; a refusal such as ELOOP is final.
    if (fd >= 0 || errno != ENOSYS) return fd;
    KernelResolves = false;
  }
  return OpenByWalk(base, relative, flags, mode);
}

}  // namespace platform
