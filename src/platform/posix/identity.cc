#include "platform/identity.h"

#include "platform/posix/beneath.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace platform {

namespace {

// Account files are a few kilobytes; one larger than this is not read.
constexpr size_t kAccountFileLimit = 16u << 20;

// The system's account files, root's own and outside every tree the
// program writes: read by their names.
std::string ReadAccountFile(const char* path) {
  std::string text;
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return text;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buffer[16384];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || text.size() + static_cast<size_t>(n) > kAccountFileLimit) break;
      text.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return text;
}

}  // namespace

bool RunsAsRoot() { return ::geteuid() == 0; }

int OwnerOf(const std::string& path, bool follow, uint32_t* uid, uint32_t* gid) {
  // Below a held directory beneath it, no link followed; a held one itself
  // through its descriptor.
  const int fd = OpenPath(path, O_PATH | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) return errno;
  struct stat st;
  const int error = ::fstat(fd, &st) == 0 ? 0 : errno;
  ::close(fd);
  if (error == 0) {
    *uid = st.st_uid;
    *gid = st.st_gid;
  }
  return error;
}

Account LookUpAccount(uint32_t uid, uint32_t gid) {
  return AccountOf(uid, gid, ReadAccountFile("/etc/passwd"), ReadAccountFile("/etc/group"));
}

int TakeIdentity(const Account& account) {
  const std::vector<gid_t> groups(account.groups.begin(), account.groups.end());
  // The groups and the group first: once the user is taken, they can no
  // longer be changed.
  if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(account.gid) != 0 || ::setuid(account.uid) != 0)
    return errno;
  // Root's rights must be gone for good, not only set aside.
  if (::setuid(0) == 0 || ::geteuid() != account.uid || ::getegid() != account.gid) return EPERM;
  return 0;
}

}  // namespace platform
