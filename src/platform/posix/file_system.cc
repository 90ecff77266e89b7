#include "platform/file_system.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace platform {

namespace {

int Fd(intptr_t handle) { return static_cast<int>(handle); }

bool OpenWith(intptr_t* handle, const std::string& path, int flags, int* error) {
  int ignored;
  if (!error) error = &ignored;
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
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
constexpr int kTempAttempts = 256;
std::string NextTempName(const std::string& dir) {
  static unsigned counter = 0;
  static const unsigned start = static_cast<unsigned>(::getpid()) * 7919u + static_cast<unsigned>(::time(nullptr));
  char name[24];
  std::snprintf(name, sizeof name, ".zrvtmp-%08x", start + counter++);
  return dir + name;
}

// How a file without a name gets one: by its descriptor (allowed to
// privileged processes and by newer kernels) or through /proc/self/fd.
// Where neither works, new files get temporary names from then on.
enum class LinkWay { Descriptor, ProcPath, None };
LinkWay UnnamedLink = LinkWay::Descriptor;

// Gives the unnamed file `fd` the name `path`: 0 or errno (EEXIST when the
// name is taken).
int LinkUnnamed(int fd, const std::string& path) {
  if (UnnamedLink == LinkWay::Descriptor) {
    if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return 0;
    // Without the privilege the call fails with ENOENT or EPERM.
    if (errno != ENOENT && errno != EPERM) return errno;
    UnnamedLink = LinkWay::ProcPath;
  }
  char proc[32];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, proc, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  const int error = errno;
  if (error == ENOENT && !PathExists("/proc/self/fd")) UnnamedLink = LinkWay::None;
  return error;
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

}  // namespace

File::~File() { Close(); }

File::File(File&& other) noexcept : handle_(other.handle_), link_name_(std::move(other.link_name_)) {
  other.handle_ = -1;
  other.link_name_.clear();
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    link_name_ = std::move(other.link_name_);
    other.handle_ = -1;
    other.link_name_.clear();
  }
  return *this;
}

bool File::OpenRead(const std::string& path, int* error) {
  Close();
  return OpenWith(&handle_, path, O_RDONLY, error);
}

bool File::OpenReadWrite(const std::string& path, int* error) {
  Close();
  return OpenWith(&handle_, path, O_RDWR, error);
}

bool File::Create(const std::string& path, int* error) {
  Close();
  return OpenWith(&handle_, path, O_WRONLY | O_CREAT | O_TRUNC, error);
}

bool File::CreateTemp(const std::string& dir, std::string* path, int* error) {
  Close();
  int ignored;
  if (!error) error = &ignored;
  // Where the system allows, the file is made without a name and gets one
  // when it is closed complete, so a process killed while writing it leaves
  // nothing behind. The name is reserved now: free at this moment, and
  // linking refuses to take it over should it appear meanwhile.
  static const bool can_link_unnamed = ::access("/proc/self/fd", X_OK) == 0;
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    const std::string candidate = NextTempName(dir);
    if (can_link_unnamed && !PathExists(candidate)) {
      const std::string in = dir.empty() ? std::string(".") : dir;
      if (OpenWith(&handle_, in, O_WRONLY | O_TMPFILE, error)) {
        link_name_ = candidate;
        *path = candidate;
        return true;
      }
      // Not every file system has unnamed files: fall back to a named one.
      if (*error != EOPNOTSUPP && *error != EISDIR && *error != EINVAL) return false;
    }
    // Exclusive creation with the usual mode, so the umask applies as for
    // any new file; a name taken already is tried again with the next number.
    if (OpenWith(&handle_, candidate, O_WRONLY | O_CREAT | O_EXCL, error)) {
      *path = candidate;
      return true;
    }
    if (*error != EEXIST) return false;
  }
  return false;
}

bool File::IsOpen() const { return handle_ >= 0; }

int64_t File::Read(void* buffer, size_t count) {
  char* p = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::read(Fd(handle_), p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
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
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t File::ReadAt(void* buffer, size_t count, int64_t offset) {
  char* p = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(Fd(handle_), p + done, count - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t File::ReadSome(void* buffer, size_t count) {
  for (;;) {
    const ssize_t n = ::read(Fd(handle_), buffer, count);
    if (n >= 0 || errno != EINTR) return n;
  }
}

int64_t File::CopyFrom(File& source, int64_t* source_offset, size_t count, void* buffer) {
  const int64_t copied = CopyInKernel(source, source_offset, count);
  if (copied < 0) return -1;
  const size_t done = static_cast<size_t>(copied);
  if (done == count) return static_cast<int64_t>(done);
  const size_t want = count - done;
  const int64_t got = source_offset ? source.ReadAt(buffer, want, *source_offset) : source.Read(buffer, want);
  if (got < 0) return -1;
  if (source_offset) *source_offset += got;
  if (Write(buffer, static_cast<size_t>(got)) != got) return -1;
  return static_cast<int64_t>(done) + got;
}

int64_t File::CopyInKernel(File& source, int64_t* source_offset, size_t count) {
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
    if (!KernelCannotCopy(errno)) return -1;
    if (errno == ENOSYS) KernelCopyExists = false;
    break;
  }
  return static_cast<int64_t>(done);
}

bool File::Seek(int64_t offset, int whence) {
  return ::lseek(Fd(handle_), static_cast<off_t>(offset), whence == 0 ? SEEK_SET : SEEK_CUR) >= 0;
}

int64_t File::Position() { return ::lseek(Fd(handle_), 0, SEEK_CUR); }

int64_t File::Size() {
  struct stat st;
  if (::fstat(Fd(handle_), &st) != 0) return -1;
  return st.st_size;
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
  bool named = true;
  if (!link_name_.empty()) {  // an unnamed temporary file: give it its name
    const std::string self = "/proc/self/fd/" + std::to_string(Fd(handle_));
    named = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, link_name_.c_str(), AT_SYMLINK_FOLLOW) == 0;
    link_name_.clear();
  }
  int rc = ::close(Fd(handle_));
  handle_ = -1;
  return rc == 0 && named;
}

NewFile::~NewFile() { Discard(); }

bool NewFile::Create(const std::string& dir, int* error) {
  Discard();
  int ignored;
  if (!error) error = &ignored;
  dir_ = dir;
  if (UnnamedLink != LinkWay::None) {
    // Read access too, for the copy in Publish should linking turn out to be
    // impossible.
    if (OpenWith(&file_.handle_, dir.empty() ? "." : dir, O_TMPFILE | O_RDWR, error)) return true;
    // Other errors (no such directory, no access) hold for a named file too.
    if (*error != EOPNOTSUPP && *error != EISDIR && *error != EINVAL) return false;
  }
  return file_.CreateTemp(dir, &temp_path_, error);
}

int NewFile::Publish(const std::string& target) {
  bool replacing = false;  // the target is known to exist
  if (temp_path_.empty()) {
    const int fd = Fd(file_.handle_);
    int error = LinkUnnamed(fd, target);
    if (error == 0) {
      if (file_.Close()) return 0;
      error = errno;
      RemoveFile(target);  // it did not exist before
      return error;
    }
    if (error == EEXIST) {
      replacing = true;
      // The target exists: the file takes a temporary name and replaces it
      // below, as a named file does.
      for (int attempt = 0; attempt < kTempAttempts && error == EEXIST; ++attempt) {
        std::string candidate = NextTempName(dir_);
        error = LinkUnnamed(fd, candidate);
        if (error == 0) temp_path_ = candidate;
      }
    }
    if (error != 0 && UnnamedLink == LinkWay::None) {
      // No way to name it: its bytes go to a named file instead.
      File named;
      std::string named_path;
      std::vector<char> buffer(65536);
      int64_t from = 0, got = 0;
      if (named.CreateTemp(dir_, &named_path, &error)) {
        while ((got = named.CopyFrom(file_, &from, buffer.size(), buffer.data())) == int64_t(buffer.size())) {}
        error = got < 0 ? EIO : 0;
        file_ = std::move(named);
        temp_path_ = named_path;
      }
    }
    if (error != 0) {
      Discard();
      return error;
    }
  }
  if (!file_.Close()) {
    const int error = errno;
    Discard();
    return error;
  }
  // The usual case, a new target, is one call; where the target exists (or
  // the file system cannot refuse to replace), its mode is copied first.
  if (replacing || ::renameat2(AT_FDCWD, temp_path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    if (replacing || PathExists(target)) CopyPermissions(target, temp_path_);
    const int error = RenameOver(temp_path_, target);
    if (error != 0) {
      Discard();
      return error;
    }
  }
  temp_path_.clear();
  return 0;
}

void NewFile::Discard() {
  file_.Close();
  if (!temp_path_.empty()) RemoveFile(temp_path_);
  temp_path_.clear();
}

bool IsDirectoryPath(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

int MakeDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno; }

int RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int RenameOver(const std::string& source, const std::string& target) {
  return ::rename(source.c_str(), target.c_str()) == 0 ? 0 : errno;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

void CopyPermissions(const std::string& model, const std::string& target) {
  struct stat st;
  if (::stat(model.c_str(), &st) == 0) ::chmod(target.c_str(), st.st_mode & 07777);
}

int ChangeDirectory(const std::string& path) { return ::chdir(path.c_str()) == 0 ? 0 : errno; }

std::string ErrorText(int code) { return std::strerror(code); }

int RefusedError() { return EINVAL; }

int NotFoundError() { return ENOENT; }

int ListDirectory(const std::string& path, std::vector<DirEntry>* entries) {
  entries->clear();
  DIR* dir = ::opendir(path.empty() ? "." : path.c_str());
  if (!dir) return errno;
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
    std::string full = path.empty() ? name : path + (path.back() == '/' ? "" : "/") + name;
    struct stat st;
    if (::stat(full.c_str(), &st) != 0) {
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
