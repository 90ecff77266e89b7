#include "platform/file_system.h"

#include "platform/posix/beneath.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace platform {

namespace {

int Fd(intptr_t handle) { return static_cast<int>(handle); }

// The directories the operator named, each held open (TrustDirectory) and
// known by the path the program spells it with, ending with '/'.
struct TrustedDirectory {
  std::string path;
  int fd;
};
std::vector<TrustedDirectory> Trusted;

// The directories this process made private (MakePrivateDirectory), each
// ending with '/'. Nothing is written below one once it has taken its
// place, so it stays listed.
std::vector<std::string> Private;

bool InPrivateDirectory(const std::string& path) {
  for (const std::string& dir : Private)
    if (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0) return true;
  return false;
}

// Whether `path` begins with the trusted directory's: the working
// directory ("") holds the relative paths alone.
bool Holds(const TrustedDirectory& dir, const std::string& path) {
  if (dir.path.empty()) return !path.empty() && path[0] != '/';
  return path.compare(0, dir.path.size(), dir.path) == 0;
}

// The trusted directory that `path` lies below (the deepest, where one
// holds another) and the part below it, without a final separator; null
// for a path below none, and for a trusted directory itself.
const TrustedDirectory* TrustedAbove(const std::string& path, std::string* below) {
  const TrustedDirectory* found = nullptr;
  for (const TrustedDirectory& dir : Trusted)
    if (path.size() > dir.path.size() && Holds(dir, path) && (!found || dir.path.size() > found->path.size()))
      found = &dir;
  if (!found) return nullptr;
  *below = path.substr(found->path.size());
  while (!below->empty() && below->back() == '/') below->pop_back();
  if (below->empty()) return nullptr;
  return found;
}

// The trusted directory that `path` names itself (a final separator or
// none), or null.
const TrustedDirectory* TrustedAt(const std::string& path) {
  const std::string dir = path.empty() || path.back() == '/' ? path : path + "/";
  for (const TrustedDirectory& trusted : Trusted)
    if (trusted.path == dir) return &trusted;
  return nullptr;
}

}  // namespace

int OpenPath(const std::string& path, int flags, mode_t mode) {
  std::string below;
  // Nothing there is waited for: a FIFO planted where a file belongs (an
  // O_PATH open opens nothing, and takes no other flag).
  if (const TrustedDirectory* dir = TrustedAbove(path, &below))
    return OpenBeneath(dir->fd, below, flags | ((flags & O_PATH) ? 0 : O_NONBLOCK | O_NOCTTY), mode);
  // A trusted directory itself is the one held, whatever its name leads to now.
  if (const TrustedDirectory* dir = TrustedAt(path)) return OpenBeneath(dir->fd, "", flags, mode);
  // Below no held directory: what the operator names outside every tree
  // the program writes (the release's archive, which may be a FIFO whose
  // open waits for its writer; the temporary directory), and a directory
  // about to be made a base.
  return ::open(path.empty() ? "." : path.c_str(), flags | O_CLOEXEC, mode);
}

namespace {

// Whether the entries of the directory `dir` lie below a trusted directory.
bool NamesBelowTrusted(const std::string& dir) {
  const std::string inside = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  for (const TrustedDirectory& trusted : Trusted)
    if (Holds(trusted, inside + "x")) return true;
  return false;
}

// Where the last component of a path is, for the calls that take one name
// in a directory (link, rename, make or remove a directory, remove a file,
// look at a name). Below a trusted directory: its parent opened beneath
// it, the name alone, and no link followed (`no_follow`); elsewhere the
// path as given, relative to the working directory.
class Located {
 public:
  Located() = default;
  ~Located() {
    if (owned_ >= 0) ::close(owned_);
  }
  Located(const Located&) = delete;
  Located& operator=(const Located&) = delete;

  // 0, or the code of the parent that cannot be opened beneath.
  int Find(const std::string& path) {
    std::string below;
    const TrustedDirectory* trusted = TrustedAbove(path, &below);
    if (!trusted) {
      name_ = path.empty() ? "." : path;
      return 0;
    }
    const size_t slash = below.rfind('/');
    name_ = below.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name_ == "..") return EXDEV;
    no_follow_ = AT_SYMLINK_NOFOLLOW;
    if (slash == std::string::npos) {
      dir_ = trusted->fd;
      return 0;
    }
    // Only a place to name from: O_PATH, neither read nor written.
    owned_ = OpenBeneath(trusted->fd, below.substr(0, slash), O_PATH | O_DIRECTORY);
    if (owned_ < 0) return errno;
    dir_ = owned_;
    return 0;
  }
  int dir() const { return dir_; }
  const char* name() const { return name_.c_str(); }
  int no_follow() const { return no_follow_; }
  // The name's attributes, a link's own below a trusted directory.
  int Stat(struct stat* st) const { return ::fstatat(dir_, name(), st, no_follow_) == 0 ? 0 : errno; }

 private:
  int dir_ = AT_FDCWD;
  int owned_ = -1;
  std::string name_;
  int no_follow_ = 0;
};

// A read's result with its code: -1 and errno, taken before any other call.
int64_t Failed(int* error) {
  if (error) *error = errno;
  return -1;
}
int64_t Succeeded(int* error, int64_t result) {
  if (error) *error = 0;
  return result;
}

// Codes of this layer beside errno's (whose values stay below 4096): a
// FIFO, device or directory where a regular file is expected, and a
// symbolic link there.
constexpr int kNotRegularFile = 0x10001;
constexpr int kSymbolicLink = 0x10002;

// The code for a file of type `mode` where a regular file is expected (0
// for a regular file).
int RegularFileProblem(mode_t mode) {
  if (S_ISREG(mode)) return 0;
  return S_ISLNK(mode) ? kSymbolicLink : kNotRegularFile;
}

// Opens `name` (relative to `dir_fd`, or AT_FDCWD) for reading, only where it
// is a regular file: the open never blocks (a FIFO without a writer, a
// device that waits), and what it leads to is looked at through the
// descriptor before a byte is read. `flags` adds to O_RDONLY (O_NOFOLLOW).
// The descriptor, or -1 with the code in *error.
int OpenRegularAt(int dir_fd, const char* name, int flags, int* error) {
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags);
  if (fd < 0) {
    *error = errno == ELOOP && (flags & O_NOFOLLOW) ? kSymbolicLink : errno;
    return -1;
  }
  struct stat st;
  *error = ::fstat(fd, &st) != 0 ? errno : RegularFileProblem(st.st_mode);
  // A regular file's reads never wait; the flag goes for the sake of what
  // reads the descriptor later.
  if (*error == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) *error = errno;
  if (*error == 0) return fd;
  ::close(fd);
  return -1;
}

bool OpenWith(intptr_t* handle, const std::string& path, int flags, int* error) {
  int ignored;
  if (!error) error = &ignored;
  int fd = OpenPath(path, flags, 0666);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  *handle = fd;
  *error = 0;
  return true;
}

// DOS packed date and time: date in the high word (year-1980, month, day),
// time in the low word (hour, minute, seconds/2).
uint32_t ToDosTime(time_t t) {
  struct tm local;
  // Times before 1980 cannot be packed; they become 1980-01-01 00:00:00.
  if (!localtime_r(&t, &local) || local.tm_year < 80) return 0x00210000;
  uint32_t date = static_cast<uint32_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  uint32_t time = static_cast<uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  return (date << 16) | time;
}

// Cleared once the kernel turns out to have no copy_file_range at all.
bool KernelCopyExists = true;

// Errors that say the kernel cannot copy between these two files (other file
// systems, a kind of file it does not copy, no such call); read and write can.
bool KernelCannotCopy(int error) {
  return error == ENOSYS || error == EXDEV || error == EINVAL || error == EOPNOTSUPP || error == EPERM;
}

// Temporary names: a seed taken once per process (getpid is a system call)
// and a counter; a name that is taken is tried again with the next one.
constexpr char kTempPrefix[] = ".zrvtmp-";
constexpr int kTempAttempts = 256;
std::string NextTempName(const std::string& dir) {
  static unsigned counter = 0;
  static const unsigned start = static_cast<unsigned>(::getpid()) * 7919u + static_cast<unsigned>(::time(nullptr));
  char name[24];
  std::snprintf(name, sizeof name, "%s%08x", kTempPrefix, start + counter++);
  return dir + name;
}

const char* DirOrDot(const std::string& dir) { return dir.empty() ? "." : dir.c_str(); }

// A new file has no name until it is published. Linking its descriptor
// gives it one in a single lookup; kernels before 6.10 allow that only to
// privileged processes and fail with ENOENT, and then the kernel's own link
// to the open file, /proc/self/fd/N, serves instead. The first link decides
// which way every later one takes.
enum class LinkWay { Undecided, Descriptor, ProcPath };
LinkWay HowToLink = LinkWay::Undecided;

// Gives the open file `fd` the name `path`: 0 or errno (EEXIST when the
// name is taken: linking never takes over a name).
int LinkOpenFile(int fd, const std::string& path) {
  Located at;
  if (const int error = at.Find(path)) return error;
  if (HowToLink != LinkWay::ProcPath) {
    if (::linkat(fd, "", at.dir(), at.name(), AT_EMPTY_PATH) == 0) {
      HowToLink = LinkWay::Descriptor;
      return 0;
    }
    if (HowToLink == LinkWay::Descriptor || errno != ENOENT) return errno;
    HowToLink = LinkWay::ProcPath;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), at.dir(), at.name(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// A temporary name exists only for the moment between linking a new file
// and renaming it over its target, and its owner holds a lock on the file
// all that time. A temporary file whose lock can be taken was left by a run
// that died there (or could not remove it): it is removed. Each directory is
// looked at once per process, before the first new file goes there.
void RemoveLeftovers(const std::string& dir) {
  static std::set<std::string> looked_at;
  if (!looked_at.insert(dir).second) return;
  const int opened = OpenPath(dir, O_RDONLY | O_DIRECTORY);
  DIR* listing = opened < 0 ? nullptr : ::fdopendir(opened);
  if (!listing) {
    if (opened >= 0) ::close(opened);
    return;
  }
  const int at = ::dirfd(listing);
  while (struct dirent* entry = ::readdir(listing)) {
    if (std::strncmp(entry->d_name, kTempPrefix, sizeof kTempPrefix - 1) != 0) continue;
    const int fd = ::openat(at, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    // The name must still lead to the locked file: an owner that renamed it
    // away just before letting go of its lock has published it.
    struct stat held, named;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        ::fstatat(at, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino)
      ::unlinkat(at, entry->d_name, 0);
    ::close(fd);
  }
  ::closedir(listing);
}

// As root, the file that replaces another takes the old file's owner and
// group (writing in place kept them); another user cannot give a file away,
// and its new file is its own, as any new file is. Where they are the same
// already nothing is asked (a file system without owners answers so).
bool MayTakeOwner() {
  static const bool root = ::geteuid() == 0;
  return root;
}
bool OwnerDiffers(const struct stat& mine, const struct stat& old) {
  return mine.st_uid != old.st_uid || mine.st_gid != old.st_gid;
}

// Whether the effective ids may write the open file `fd` (faccessat on the
// descriptor itself, so that access lists count too); kernels before 5.8
// have no such call, and the kernel's own link to the open file serves.
int WritableByMe(int fd) {
  if (::faccessat(fd, "", W_OK, AT_EACCESS | AT_EMPTY_PATH) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::faccessat(AT_FDCWD, self.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// Looks at the file at `at` a replacement would take the place of, through a
// descriptor that opens nothing (O_PATH: no FIFO waited for, no device
// woken) and does not follow a link at the name: 0 with its type, owner and
// bits in *old when it is a regular file this user may write; else the
// code (ENOENT when nothing is there, EISDIR, kSymbolicLink, kNotRegularFile,
// EACCES for a file the user may not write; root may write it).
int InspectReplaced(const Located& at, struct stat* old) {
  const int fd = ::openat(at.dir(), at.name(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = ::fstat(fd, old) != 0 ? errno : S_ISDIR(old->st_mode) ? EISDIR : RegularFileProblem(old->st_mode);
  if (error == 0) error = WritableByMe(fd);
  ::close(fd);
  return error;
}

// Gives the file `fd` what writing in place over the file described by
// `old` (an fstat of it) would have kept: as root its owner and group
// (before the bits: a change of owner clears the set-id bits), and its
// permission bits; the set-user-id and set-group-id bits only where the new
// file has the old one's owner and group, so that no program takes rights
// from an owner it does not have. Through descriptors alone: no name is
// looked up. 0 or errno.
int TakeOwnerAndMode(const struct stat& old, int fd) {
  struct stat mine;
  if (::fstat(fd, &mine) != 0) return errno;
  if (MayTakeOwner() && OwnerDiffers(mine, old)) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) return errno;
    mine.st_uid = old.st_uid;
    mine.st_gid = old.st_gid;
  }
  mode_t bits = old.st_mode & 07777;
  if (OwnerDiffers(mine, old)) bits &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  return ::fchmod(fd, bits) == 0 ? 0 : errno;
}

time_t FromDosTime(uint32_t dos_time) {
  struct tm local;
  std::memset(&local, 0, sizeof local);
  uint32_t date = dos_time >> 16, time = dos_time & 0xFFFF;
  local.tm_year = static_cast<int>((date >> 9) & 0x7F) + 80;
  local.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
  local.tm_mday = static_cast<int>(date & 0x1F);
  local.tm_hour = static_cast<int>((time >> 11) & 0x1F);
  local.tm_min = static_cast<int>((time >> 5) & 0x3F);
  local.tm_sec = static_cast<int>((time & 0x1F) * 2);
  local.tm_isdst = -1;
  return mktime(&local);
}

// Repeats `step(done)`, one read of the bytes still missing, until `count`
// bytes are in or the file ends: the bytes read, or -1 with errno in *error.
template <typename Step>
int64_t ReadFully(size_t count, int* error, Step step) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = step(done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failed(error);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return Succeeded(error, static_cast<int64_t>(done));
}

}  // namespace

File::~File() { Close(); }

bool File::OpenRead(const std::string& path, int* error) {
  Close();
  int ignored;
  if (!error) error = &ignored;
  Located at;
  if ((*error = at.Find(path)) != 0) return false;
  // Below a trusted directory a link at the name is refused as well.
  const int fd = OpenRegularAt(at.dir(), at.name(), at.no_follow() ? O_NOFOLLOW : 0, error);
  if (fd < 0) return false;
  handle_ = fd;
  return true;
}

bool File::OpenReadAny(const std::string& path, int* error) {
  Close();
  if (!OpenWith(&handle_, path, O_RDONLY, error)) return false;
  struct stat st;
  const int code = ::fstat(Fd(handle_), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (code == 0) return true;
  Close();
  if (error != nullptr) *error = code;
  return false;
}

bool File::IsOpen() const { return handle_ >= 0; }

int64_t File::Read(void* buffer, size_t count, int* error) {
  char* p = static_cast<char*>(buffer);
  return ReadFully(count, error, [&](size_t done) { return ::read(Fd(handle_), p + done, count - done); });
}

int64_t File::Write(const void* buffer, size_t count) {
  const char* p = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::write(Fd(handle_), p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) {
      errno = EIO;  // nothing written and no reason given: the reason is not "Success"
      break;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t File::ReadAt(void* buffer, size_t count, int64_t offset, int* error) {
  char* p = static_cast<char*>(buffer);
  return ReadFully(count, error, [&](size_t done) {
    return ::pread(Fd(handle_), p + done, count - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
  });
}

int64_t File::ReadSome(void* buffer, size_t count, int* error) {
  for (;;) {
    const ssize_t n = ::read(Fd(handle_), buffer, count);
    if (n >= 0) return Succeeded(error, n);
    if (errno != EINTR) return Failed(error);
  }
}

int64_t File::CopyFrom(File& source, int64_t* source_offset, size_t count, void* buffer, int* error) {
  const int64_t copied = CopyInKernel(source, source_offset, count, error);
  if (copied < 0) return -1;
  const size_t done = static_cast<size_t>(copied);
  if (done == count) return static_cast<int64_t>(done);
  const size_t want = count - done;
  const int64_t got =
      source_offset ? source.ReadAt(buffer, want, *source_offset, error) : source.Read(buffer, want, error);
  if (got < 0) return -1;
  if (source_offset) *source_offset += got;
  errno = 0;
  if (Write(buffer, static_cast<size_t>(got)) != got) {
    if (error) *error = errno != 0 ? errno : NoRoomError();
    return -1;
  }
  return static_cast<int64_t>(done) + got;
}

int64_t File::CopyInKernel(File& source, int64_t* source_offset, size_t count, int* error) {
  size_t done = 0;
  while (KernelCopyExists && done < count) {
    loff_t from = source_offset ? static_cast<loff_t>(*source_offset) : 0;
    ssize_t n = ::copy_file_range(Fd(source.handle_), source_offset ? &from : nullptr, Fd(handle_), nullptr,
                                  count - done, 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
      if (source_offset) *source_offset += n;
      continue;
    }
    // 0 is the end of the source, or a file whose size the kernel does not
    // know (/proc); a plain read tells.
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (!KernelCannotCopy(errno)) return Failed(error);
    if (errno == ENOSYS) KernelCopyExists = false;
    break;
  }
  return Succeeded(error, static_cast<int64_t>(done));
}

bool File::Seek(int64_t offset, int whence) {
  return ::lseek(Fd(handle_), static_cast<off_t>(offset), whence == 0 ? SEEK_SET : SEEK_CUR) >= 0;
}

int64_t File::Size(int* error) {
  struct stat st;
  if (::fstat(Fd(handle_), &st) != 0) return Failed(error);
  return Succeeded(error, st.st_size);
}

bool File::IsRegularFile() {
  struct stat st;
  return ::fstat(Fd(handle_), &st) == 0 && S_ISREG(st.st_mode);
}

bool File::GetDosTime(uint32_t* dos_time) {
  struct stat st;
  if (::fstat(Fd(handle_), &st) != 0) return false;
  *dos_time = ToDosTime(st.st_mtime);
  return true;
}

bool File::SetDosTime(uint32_t dos_time) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // the access time is not set
  times[1].tv_sec = FromDosTime(dos_time);
  times[1].tv_nsec = 0;
  return ::futimens(Fd(handle_), times) == 0;
}

bool File::Close() {
  if (handle_ < 0) return true;
  const int rc = ::close(Fd(handle_));
  handle_ = -1;
  return rc == 0;
}

int File::Sync() { return ::fsync(Fd(handle_)) == 0 ? 0 : errno; }

bool File::OpenScratch(int* error) {
  Close();
  const char* env = ::getenv("TMPDIR");
  const std::string dir = env && *env ? env : "/tmp";
  if (OpenWith(&handle_, dir, O_RDWR | O_TMPFILE | O_EXCL, error)) return true;
  if (*error != EOPNOTSUPP && *error != EISDIR) return false;
  // A file system without nameless files: a name removed at once.
  std::string path = dir + "/zarvek-XXXXXX";
  const int fd = ::mkostemp(&path[0], O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  ::unlink(path.c_str());
  handle_ = fd;
  *error = 0;
  return true;
}

NewFile::~NewFile() { Discard(); }

bool NewFile::Create(const std::string& dir, int* error) {
  Discard();
  RemoveLeftovers(dir);
  dir_ = dir;
  // The usual mode, so the umask applies as for any new file.
  return OpenWith(&file_.handle_, DirOrDot(dir), O_WRONLY | O_TMPFILE, error);
}

namespace {

// The directory of the last file made in a private directory, held open: a
// group's files come a directory at a time, and each next one there is made
// by its name alone, with no path resolved again. No one else may enter a
// private directory, so what is held stays what its path names.
struct HeldDirectory {
  std::string path;
  int fd = -1;
};
HeldDirectory PrivateParent;

// The held descriptor of `dir` (below a private directory, ending with
// '/'), or -1 and errno.
int HoldPrivateParent(const std::string& dir) {
  if (PrivateParent.fd >= 0 && PrivateParent.path == dir) return PrivateParent.fd;
  if (PrivateParent.fd >= 0) ::close(PrivateParent.fd);
  PrivateParent = {dir, OpenPath(dir, O_PATH | O_DIRECTORY)};
  return PrivateParent.fd;
}

}  // namespace

bool NewFile::CreateNamed(const std::string& target, const std::string& dir, int* error) {
  if (!InPrivateDirectory(target)) return Create(dir, error);
  Discard();
  int ignored;
  if (!error) error = &ignored;
  const int at = HoldPrivateParent(dir);
  const int fd = at < 0 ? -1
                        : ::openat(at, target.c_str() + dir.size(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
  *error = fd < 0 ? errno : 0;
  if (fd >= 0) {
    file_.handle_ = fd;
    dir_ = dir;
    temp_path_ = target;
    return true;
  }
  return *error == EEXIST && Create(dir, error);
}

int NewFile::Publish(const std::string& target, int* unflushed) {
  int ignored;
  if (!unflushed) unflushed = &ignored;
  *unflushed = 0;
  if (!file_.IsOpen()) return EBADF;
  // Made at its name in a private directory: nothing is left to do; the
  // directory's move sends it to the disk.
  if (temp_path_ == target) {
    temp_path_.clear();
    Discard();
    return 0;
  }
  // The usual case, a new target, is one call: linking never takes over a
  // name that exists.
  int error = LinkOpenFile(Fd(file_.handle_), target);
  if (error == EEXIST) error = Replace(target, unflushed);
  Discard();
  return error;
}

int NewFile::Replace(const std::string& target, int* unflushed) {
  const int fd = Fd(file_.handle_);
  // The old file's owner and bits, and its content is on the disk before
  // its name is taken from the old one: a power cut leaves one or the other.
  Located at;
  struct stat old;
  if (int error = at.Find(target); error != 0 || (error = InspectReplaced(at, &old)) != 0 ||
                                   (error = TakeOwnerAndMode(old, fd)) != 0)
    return error;
  if (::fsync(fd) != 0) return errno;
  // Locked before it has a name, so that no other run takes it for a
  // leftover (RemoveLeftovers).
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno;
  int error = EEXIST;
  for (int attempt = 0; attempt < kTempAttempts && error == EEXIST; ++attempt) {
    temp_path_ = NextTempName(dir_);
    error = LinkOpenFile(fd, temp_path_);
  }
  if (error != 0) {
    temp_path_.clear();
    return error;
  }
  Located temp;
  if (const int error = temp.Find(temp_path_)) return error;
  if (::renameat(temp.dir(), temp.name(), at.dir(), at.name()) != 0) return errno;
  temp_path_.clear();
  // The directory now names the new file; that too goes to the disk. The
  // target holds the new file from here on, so a failure is no longer the
  // file's: it only may not survive a power cut.
  *unflushed = FlushDirectory(dir_);
  return 0;
}

int NewFile::TakeAfter(const std::string& path) {
  if (!file_.IsOpen()) return EBADF;
  Located at;
  struct stat old;
  int error = at.Find(path);
  if (error == 0) error = InspectReplaced(at, &old);
  if (error == ENOENT) return 0;
  return error != 0 ? error : TakeOwnerAndMode(old, Fd(file_.handle_));
}

void NewFile::Discard() {
  // The name goes before the lock does.
  if (!temp_path_.empty()) RemoveFile(temp_path_);
  temp_path_.clear();
  file_.Close();
}

int TrustDirectory(const std::string& dir) {
  if (TrustedAt(dir)) return 0;
  const std::string path = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  // Below a directory held already (the installation's root, for a data
  // directory inside it) it is reached beneath that one, no link followed;
  // elsewhere opened as named: it may be a link. Only a place to name from
  // (O_PATH): what is below it is opened from it.
  const int fd = OpenPath(path, O_PATH | O_DIRECTORY);
  if (fd < 0) return errno;
  Trusted.push_back({path, fd});
  return 0;
}

bool IsLinkRefusal(int code) { return code == ELOOP || code == kSymbolicLink; }

bool IsDirectoryPath(const std::string& path) {
  Located at;
  struct stat st;
  return at.Find(path) == 0 && at.Stat(&st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// mkdir by one name in its parent; a link at the name below a trusted
// directory is told as one (ELOOP).
int MakeDirectoryWithMode(const std::string& path, mode_t mode) {
  Located at;
  if (const int error = at.Find(path)) return error;
  if (::mkdirat(at.dir(), at.name(), mode) == 0) return 0;
  const int error = errno;
  struct stat st;
  return error == EEXIST && at.no_follow() && at.Stat(&st) == 0 && S_ISLNK(st.st_mode) ? ELOOP : error;
}

// `path` without its final separators ("/" stays).
std::string WithoutFinalSeparator(const std::string& path) {
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  return name;
}

}  // namespace

int MakeDirectory(const std::string& path) { return MakeDirectoryWithMode(path, 0777); }

int RemoveEmptyDirectory(const std::string& path) {
  Located at;
  if (const int error = at.Find(path)) return error;
  return ::unlinkat(at.dir(), at.name(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

int RemoveFile(const std::string& path) {
  Located at;
  if (const int error = at.Find(path)) return error;
  return ::unlinkat(at.dir(), at.name(), 0) == 0 ? 0 : errno;
}

int RenameOver(const std::string& source, const std::string& target, int* unflushed) {
  // Nothing is flushed here (the theme file's move; see docs/reliability.md).
  if (unflushed) *unflushed = 0;
  // The file moved is the one opened here, a regular file and no link: it
  // takes what the old target lends through its own descriptor, so that a
  // name changed meanwhile lends nothing to, and takes nothing from,
  // another file.
  Located from, to;
  int error = from.Find(source);
  if (error == 0) error = to.Find(target);
  if (error != 0) return error;
  const int fd = OpenRegularAt(from.dir(), from.name(), O_NOFOLLOW, &error);
  if (fd < 0) return error;
  struct stat old;
  error = InspectReplaced(to, &old);
  if (error == 0) error = TakeOwnerAndMode(old, fd);
  ::close(fd);
  if (error != 0 && error != ENOENT) return error;
  return ::renameat(from.dir(), from.name(), to.dir(), to.name()) == 0 ? 0 : errno;
}

int CheckReplaceable(const std::string& target) {
  // Publish's own test: a regular file the effective ids may write.
  Located at;
  struct stat st;
  int error = at.Find(target);
  if (error == 0) error = InspectReplaced(at, &st);
  return error == ENOENT ? 0 : error;
}

int FlushDirectory(const std::string& dir) {
  const int fd = OpenPath(dir, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return errno;
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

int MakePrivateDirectory(const std::string& path) {
  if (const int error = MakeDirectoryWithMode(path, 0700)) return error;
  Private.push_back(path.empty() || path.back() == '/' ? path : path + "/");
  return 0;
}

bool IsNothingAt(const std::string& path) {
  Located at;
  struct stat st;
  return at.Find(WithoutFinalSeparator(path)) == 0 &&
         ::fstatat(at.dir(), at.name(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

int OpenDirectoryMode(const std::string& path) {
  // The directory itself, by its one name in the held parent: a link put at
  // the name is refused, not followed to where it leads.
  const int fd = OpenPath(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) return errno;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const int error = ::fchmod(fd, 0777 & ~mask) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

namespace {

// 0 when `name` in `dir` is a directory itself, not a link to one, else the
// code (kSymbolicLink, ENOTDIR, the look's own).
int IsDirectoryItself(int dir, const char* name, struct stat* st) {
  if (::fstatat(dir, name, st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISLNK(st->st_mode)) return kSymbolicLink;
  return S_ISDIR(st->st_mode) ? 0 : ENOTDIR;
}

// renameat2 with RENAME_NOREPLACE; where the file system lacks it, a rename
// after a look that nothing is there (rename would replace an empty
// directory).
int RenameNoReplace(const Located& from, const Located& to) {
#ifdef SYS_renameat2
  constexpr unsigned kNoReplace = 1;  // RENAME_NOREPLACE
  if (::syscall(SYS_renameat2, from.dir(), from.name(), to.dir(), to.name(), kNoReplace) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
  struct stat st;
  if (::fstatat(to.dir(), to.name(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::renameat(from.dir(), from.name(), to.dir(), to.name()) == 0 ? 0 : errno;
}

}  // namespace

int MoveDirectoryNoReplace(const std::string& source, const std::string& target) {
  Located from, to;
  int error = from.Find(WithoutFinalSeparator(source));
  if (error == 0) error = to.Find(WithoutFinalSeparator(target));
  struct stat before, after;
  if (error == 0) error = IsDirectoryItself(from.dir(), from.name(), &before);
  if (error == 0) error = RenameNoReplace(from, to);
  if (error != 0) return error;
  // A link put at the source's name between the look and the rename has
  // moved instead: it is taken away again, so that no link stands where
  // the directory was to be.
  if (IsDirectoryItself(to.dir(), to.name(), &after) == kSymbolicLink) {
    ::unlinkat(to.dir(), to.name(), 0);
    return kSymbolicLink;
  }
  return 0;
}

int FlushFileSystem(const std::string& dir) {
  const int fd = OpenPath(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) return errno;
#ifdef __linux__
  const int error = ::syncfs(fd) == 0 ? 0 : errno;
#else
  ::sync();
  const int error = 0;
#endif
  ::close(fd);
  return error;
}

namespace {

// Removes `name` in the directory `at` and what is below it, no link followed.
int RemoveTreeAt(int at, const char* name) {
  struct stat st;
  if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(at, name, 0) == 0 ? 0 : errno;
  const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  int error = 0;
  while (struct dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    const int failed = RemoveTreeAt(::dirfd(dir), entry->d_name);
    if (error == 0) error = failed;
  }
  ::closedir(dir);
  if (error != 0) return error;
  return ::unlinkat(at, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace

int RemoveTree(const std::string& path) {
  Located at;
  if (const int error = at.Find(WithoutFinalSeparator(path))) return error;
  return RemoveTreeAt(at.dir(), at.name());
}

bool SameFile(const std::string& a, const std::string& b) {
  Located at_a, at_b;
  struct stat sa, sb;
  return at_a.Find(a) == 0 && at_b.Find(b) == 0 && at_a.Stat(&sa) == 0 && at_b.Stat(&sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int ChangeDirectory(const std::string& path) { return ::chdir(path.c_str()) == 0 ? 0 : errno; }

std::string ErrorText(int code) {
  if (code == kNotRegularFile) return "not a regular file";
  // Below a trusted directory a link is never followed: that is what ELOOP
  // means there.
  if (code == kSymbolicLink || code == ELOOP) return "is a symbolic link";
  return std::strerror(code);
}

PublishFailure KindOfPublishFailure(int code) {
  // Publish refuses with EACCES an existing target the effective user may
  // not write; the directory was writable, or the new file could not exist.
  return code == EACCES ? PublishFailure::ReadOnly : PublishFailure::Other;
}

int LastError() { return errno; }

int NoRoomError() { return ENOSPC; }

int RefusedError() { return EINVAL; }

int NotRegularFileError() { return kNotRegularFile; }

bool IsNotFoundError(int code) { return code == ENOENT || code == ENOTDIR; }

bool IsWrongKindError(int code) { return code == kNotRegularFile || code == kSymbolicLink; }

int ListDirectory(const std::string& path, std::vector<DirEntry>* entries) {
  entries->clear();
  const int opened = OpenPath(path, O_RDONLY | O_DIRECTORY);
  DIR* dir = opened < 0 ? nullptr : ::fdopendir(opened);
  if (!dir) {
    const int error = errno;
    if (opened >= 0) ::close(opened);
    return error;
  }
  const bool below = NamesBelowTrusted(path);
  int err = 0;
  for (;;) {
    errno = 0;
    struct dirent* entry = ::readdir(dir);
    if (!entry) {
      err = errno;
      break;
    }
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Looked at in the open directory, as what the name leads to; below a
    // trusted directory a link is no directory of the tree.
    struct stat st;
    if (::fstatat(::dirfd(dir), entry->d_name, &st, below ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
      err = errno;
      break;
    }
    entries->push_back({name, S_ISDIR(st.st_mode)});
  }
  ::closedir(dir);
  if (err) {
    entries->clear();
    return err;
  }
  std::sort(entries->begin(), entries->end(),
            [](const DirEntry& x, const DirEntry& y) { return x.name < y.name; });
  return 0;
}

}  // namespace platform
