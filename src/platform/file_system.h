// The file-system calls the program needs, one implementation per platform
// (posix/file_system.cc, win32/file_system.cc). Errors are the platform's own
// codes (errno, GetLastError); 0 means success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

#ifdef _WIN32
constexpr bool kWindows = true;
constexpr char kPathSep = '\\';
constexpr const char* kLineEnd = "\r\n";
#else
constexpr bool kWindows = false;
constexpr char kPathSep = '/';
constexpr const char* kLineEnd = "\n";
#endif
// The separator that is not native; still accepted at the end of a path.
constexpr char kOtherSep = kPathSep == '/' ? '\\' : '/';

class NewFile;

// A file or directory of an installation: the directory it lies beneath, as
// the operator named it or the installation's zarvek.dat records it (ending
// with a separator, or empty for the working directory), and its path below
// that directory, native separators, never leading out of it. What is below
// is reached through the base: the base is taken as named, the path below
// as the layer finds it there.
struct Place {
  std::string base;
  std::string below;
  // The path as one text, for the operator's lines and reasons.
  std::string Joined() const;
  // The directory holding what is below (the base itself for a name
  // directly in it).
  Place Parent() const;
  // `name` (native separators) inside this directory.
  Place Child(const std::string& name) const;
  // The name beside this one that adds `suffix` to it.
  Place Suffixed(const char* suffix) const { return {base, below + suffix}; }
};

// An open file; closed by the destructor. Movable, not copyable. Files are
// opened for reading here; every file is written through NewFile.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = other.handle_;
      other.handle_ = -1;
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens a regular file for reading only; anything else (a FIFO, a device,
  // a directory) is refused with NotRegularFileError() and nothing behind it
  // is read. The open never blocks: the type is known from the opened
  // descriptor before the file is used. Returns false on failure, with the
  // platform's code in *error when the caller asks for it.
  bool OpenRead(const std::string& path, int* error = nullptr);
  bool OpenRead(const Place& place, int* error = nullptr);
  // Opens whatever can be read, a pipe, FIFO or device included, as the
  // release's archive may be a stream: an open of a FIFO waits for its
  // writer, as the operator who named it means. A directory is refused at
  // the open on both platforms, with the system's code (POSIX: EISDIR, which
  // a read of it would give; Windows: the open's own refusal).
  bool OpenReadAny(const std::string& path, int* error = nullptr);
  bool IsOpen() const;
  // A read that fails returns -1 with the system's code in *error, taken at
  // the failing call; otherwise *error is 0 (the end of a file has no code).
  // Bytes read, 0 at the end, -1 on error (short reads are retried inside, so
  // fewer bytes than asked mean the end of the file).
  int64_t Read(void* buffer, size_t count, int* error = nullptr);
  // One read: the bytes there are now (at least one unless at the end, so a
  // pipe gives what its writer has written so far), 0 at the end, -1 on error.
  int64_t ReadSome(void* buffer, size_t count, int* error = nullptr);
  // Bytes written; fewer than asked means the device refused the rest, and
  // LastError() then says why.
  int64_t Write(const void* buffer, size_t count);
  // Reads like Read, but at `offset` from the start of the file, in one call
  // where the platform allows; the position afterwards is unspecified. A
  // file without positions (a pipe) gives -1.
  int64_t ReadAt(void* buffer, size_t count, int64_t offset, int* error = nullptr);
  // Copies up to `count` bytes from `source` to this file's position: from
  // *source_offset (advanced by the bytes copied), or from the source's own
  // position when source_offset is null. Returns the bytes copied, fewer than
  // `count` only when the source ended, or -1 when a read failed or this file
  // did not take every byte, with the code in *error (a write that stopped
  // without one gives the code of a full disk). On Linux the kernel copies
  // between the files (copy_file_range); where it cannot, and on Windows, the
  // bytes go through `buffer`, which holds at least `count` bytes.
  int64_t CopyFrom(File& source, int64_t* source_offset, size_t count, void* buffer, int* error = nullptr);
  // The kernel's part of CopyFrom alone, in pieces of any size: the bytes it
  // copied (fewer than `count`, down to 0, where the source ended or the
  // kernel cannot copy between these files, always 0 on Windows), or -1 when
  // a copy failed, with the code in *error.
  int64_t CopyInKernel(File& source, int64_t* source_offset, size_t count, int* error = nullptr);
  // Moves the position; whence 0 from the start, 1 from the current position.
  // Returns false when the move fails.
  bool Seek(int64_t offset, int whence);
  // The size, or -1 with the code in *error.
  int64_t Size(int* error = nullptr);
  // False for a pipe, a device or a directory: what has no positions to read
  // at, or may not have.
  bool IsRegularFile();
  // Last-write time as a DOS packed date (high word) and time (low word) in
  // local time, seconds in steps of two.
  bool GetDosTime(uint32_t* dos_time);
  bool SetDosTime(uint32_t dos_time);
  // Sends what was written to the disk: 0, or the system's code.
  int Sync();
  // Flushes and closes; false when the data could not be stored.
  bool Close();
  // Opens a new file without a name in the system's temporary directory
  // (Linux: O_TMPFILE, or a name removed at once where the file system has
  // none; Windows: deleted when closed), for writing and reading back at
  // positions; it goes when it is closed, however the process ends.
  bool OpenScratch(int* error);

 private:
  friend class NewFile;
  intptr_t handle_ = -1;
};

// The one way the program writes a file: the content is written in full to a
// new file that has no name (Linux) or a temporary name that the system
// removes should the process die (Windows, "~" and four hex digits); its
// times are set on the open file; then Publish gives it the target's name in
// one step. An existing target is replaced only when it is a regular file
// (POSIX: not a symbolic link either) and the user may write it (POSIX:
// write permission for the effective ids, root excepted; Windows: no
// read-only attribute). The new file takes what writing in place kept: on
// POSIX the old file's permission bits, and as root its owner and group,
// read from the old file's descriptor and given to the new file's before it
// takes any name (the set-id bits only where the owner and group are the
// old file's); on Windows its access list (DACL) and attributes. Its content is flushed to
// the disk before it takes the old file's place, and its name after. A
// target that another process holds open (Windows) is waited for, about a
// second, then fails as in use (ERROR_SHARING_VIOLATION) or, where this user
// may not delete it, as access denied; a read-only one fails at once
// (Windows: ERROR_FILE_READ_ONLY).
// Any failure, and Discard or the destructor, leaves the target as it was
// and no file behind. A temporary name that a dead run left (between naming
// and renaming) is removed by the next Create in that directory; a live
// run's is not.
// Below a directory made by MakePrivateDirectory, which no one else writes
// and which takes its place only once whole, CreateFor makes the file at
// the target's name at once, exclusively (POSIX O_CREAT | O_EXCL, Windows
// CREATE_NEW): no temporary name, no link, no look for leftovers. A kill
// leaves what it wrote to the private directory's removal, and Discard
// removes it. Where the name is taken (an archive that holds it twice), the
// file is made as anywhere else and replaces it on Publish.
class NewFile {
 public:
  NewFile() = default;
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // `dir` ends with a separator, or is empty for the current directory.
  bool Create(const std::string& dir, int* error = nullptr);
  // A new file for `target`: beside it, in the directory that holds it, or
  // at its name below a private directory (above).
  bool CreateFor(const Place& target, int* error = nullptr);
  File& file() { return file_; }
  // Gives the file the name `target`: 0, or the error code, and then the
  // file is discarded and the target untouched. The file is done with
  // either way. A failure once the new file holds the name (the flush of the
  // name after the rename) is not the file's: Publish returns 0 and puts the
  // code in *unflushed (0 when everything reached the disk), for the caller
  // to say that the change may not survive a power cut (UnflushedText).
  int Publish(const std::string& target, int* unflushed = nullptr);
  int Publish(const Place& target, int* unflushed = nullptr);
  // Gives the file, before it takes any name, what replacing the file at
  // `path` would lend it (above), for a file published under another name
  // first and renamed over `path` later: 0 (also where nothing is there), or
  // the code Publish would fail with.
  int TakeAfter(const std::string& path);
  int TakeAfter(const Place& place);
  void Discard();

 private:
  // CreateFor by path: `target` in `dir`.
  bool CreateNamed(const std::string& target, const std::string& dir, int* error);
  int Replace(const std::string& target, int* unflushed);
  File file_;
  std::string dir_;
  // The name the file holds before it is published, removed should it be
  // discarded: a temporary name for a moment, or its target's in a private
  // directory.
  std::string temp_path_;
};

// Makes `dir` (ending with a separator, or "" for the working directory),
// a directory the operator named or an installation records, a trusted
// base: it may itself be a link, but every path below it that this layer
// is given afterwards is resolved beneath it without following a link
// (POSIX: from the directory held open, by openat2 with RESOLVE_BENEATH |
// RESOLVE_NO_SYMLINKS or a walk with O_NOFOLLOW, and each change of a last
// component by its one name in its parent so opened; Windows: no reparse
// point on the way), and a link where a file or directory is expected is
// refused ("is a symbolic link"), nothing behind it read or changed. Below
// a trusted directory a file is opened without waiting (a FIFO planted
// there does not hang the run). 0, or the code when `dir` cannot be opened
// (it is then no base). A base stays one for the rest of the process.
int TrustDirectory(const std::string& dir);
// Whether `code` is the refusal of a link below a trusted directory.
bool IsLinkRefusal(int code);
// Attributes of the path as given (below a trusted directory, of a link
// itself); true when it names an existing directory.
bool IsDirectoryPath(const std::string& path);
bool IsDirectoryPath(const Place& place);
int MakeDirectory(const std::string& path);
int MakeDirectory(const Place& place);
// Removes an empty directory.
int RemoveEmptyDirectory(const std::string& path);
int RemoveEmptyDirectory(const Place& place);
int RemoveFile(const std::string& path);
int RemoveFile(const Place& place);
// Renames source over target in one step; an absent source leaves the target
// untouched. An existing target is protected and lends what it keeps, as
// NewFile::Publish says, to the source through its opened descriptor (POSIX:
// the source is a regular file, not a link); so does a failure after the
// rename (*unflushed).
int RenameOver(const std::string& source, const std::string& target, int* unflushed = nullptr);
int RenameOver(const Place& source, const Place& target, int* unflushed = nullptr);
// Whether Publish or RenameOver could replace `target` now, asked before
// a set of files is published so that none is when one could not be: 0 when
// no file is there or it could be replaced, else the code the replacement
// would fail with (KindOfPublishFailure): a file this user may not write, a
// directory; on Windows also a file another process holds (a running
// program's image included, which opening for writing reveals).
int CheckReplaceable(const std::string& target);
int CheckReplaceable(const Place& target);
// Sends a directory's entries (names renamed into it) to the disk: 0, or the
// system's code.
int FlushDirectory(const std::string& dir);
int FlushDirectory(const Place& dir);
// The calls on such a tree's top directory below. Where it lies below a
// trusted directory (TrustDirectory), as the program puts it, each reaches
// it by its one name in that directory and follows no link: a link put at
// the name is refused (IsLinkRefusal), not followed to where it leads.
//
// A new directory only this user may enter (POSIX mode 0700; Windows as
// MakeDirectory), for a tree built before it takes its place: new files
// below it are made at their names (NewFile); the mode
// MakeDirectory would have given it (0777 less the umask) is given back by
// OpenDirectoryMode once the tree is whole (POSIX through the opened
// directory, fchmod; Windows: nothing to give, a reparse point refused).
int MakePrivateDirectory(const std::string& path);
// True when nothing at all (no file, no link, no directory) has the name
// `path`; a final separator is not part of the name.
bool IsNothingAt(const std::string& path);
int OpenDirectoryMode(const std::string& path);
// Gives directory `source` the name `target` in one step that never
// replaces anything there (Linux renameat2 RENAME_NOREPLACE; where the file
// system lacks it, a rename after a look that nothing is there; Windows
// MoveFileEx without replacing, tried again while another process, a
// scanner, holds a file inside): 0, or the code (something at the target:
// EEXIST, ERROR_ALREADY_EXISTS). A link at `source` is refused; one put
// there after that look, which the rename then moved, is removed from
// `target` again and refused too.
int MoveDirectoryNoReplace(const std::string& source, const std::string& target);
// Sends everything written to the file system that holds `dir` to the disk
// in one call (Linux syncfs): 0, or the code. Windows: nothing; a volume's
// flush needs an administrator's handle to the volume.
int FlushFileSystem(const std::string& dir);
// Removes `path` and everything below it, following no link (a link is
// removed, not what it leads to; on Windows a reparse point at `path`, or
// on the way to it, is refused): 0, or the first code.
int RemoveTree(const std::string& path);
// True when both paths exist and name the same file.
bool SameFile(const std::string& a, const std::string& b);
int ChangeDirectory(const std::string& path);
// A short text for an error code of this layer.
std::string ErrorText(int code);
// The kind of a failure of NewFile::Publish, RenameOver or CheckReplaceable
// where the system's text would mislead the operator, whose words are
// chosen above this layer (PublishErrorText, support/files.h): a target
// this user may not write (POSIX: no write permission for the effective
// ids; Windows: the read-only attribute), one another process holds
// (Windows: a running program), or any other.
enum class PublishFailure { Other, ReadOnly, InUse };
PublishFailure KindOfPublishFailure(int code);
// The reason for a file that took its target's name but whose name may not
// be on the disk yet: the flush after the rename failed with `code`.
inline std::string UnflushedText(int code) {
  return "in place, but the change may not survive a power cut: " + ErrorText(code);
}
// The code of the last failed write of a File (errno, GetLastError); reads
// give theirs with their result.
int LastError();
// The code that stands for a write the device stopped taking without giving
// one (a full disk).
int NoRoomError();
// The error code for a request refused before any call (a copy onto itself).
int RefusedError();
// The error code for a file of another kind (a FIFO, a device, a directory)
// where a regular file is expected; ErrorText says "not a regular file".
int NotRegularFileError();
// True when the error code says the path, or a directory on it, does not exist.
bool IsNotFoundError(int code);
// True when the error code says that a symbolic link, or anything but a
// regular file, stood where a file was expected.
bool IsWrongKindError(int code);

struct DirEntry {
  std::string name;
  bool is_dir;
};
// The entries of a directory ("." and ".." left out), sorted by name in byte
// order. Returns 0 or the error code of the first entry that could not be
// examined (then *entries is empty).
int ListDirectory(const std::string& path, std::vector<DirEntry>* entries);

}  // namespace platform
