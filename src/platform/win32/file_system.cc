#include "platform/file_system.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "platform/publish_reason.h"
#include "platform/win32/os_calls.h"
#include "platform/win32/reparse.h"

namespace platform {

namespace {

HANDLE H(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// This layer's code for a device or directory where a regular file is
// expected: an application's own code (bit 29), beside the system's.
constexpr int kNotRegularFile = 0x20000001;

// The refusal of a reparse point below a trusted directory: the system's
// ERROR_STOPPED_ON_SYMLINK, which the headers at hand do not name.
constexpr DWORD kReparseRefused = 681;

// The directories the operator named (TrustDirectory), as the program
// spells them, each ending with a separator.
std::vector<std::string> Trusted;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Whether `path` begins with the trusted directory `dir`, as the file
// system compares names: without case, either separator.
bool Holds(const std::string& dir, const std::string& path) {
  if (path.size() <= dir.size()) return false;
  for (size_t i = 0; i < dir.size(); ++i) {
    const unsigned char a = static_cast<unsigned char>(dir[i]), b = static_cast<unsigned char>(path[i]);
    if (IsSeparator(a) ? !IsSeparator(b) : std::toupper(a) != std::toupper(b)) return false;
  }
  return true;
}

// The directories this process made private (MakePrivateDirectory), each
// ending with a separator. Nothing is written below one once it has taken
// its place, so it stays listed.
std::vector<std::string> Private;

bool InPrivateDirectory(const std::string& path) {
  return std::any_of(Private.begin(), Private.end(), [&](const std::string& dir) { return Holds(dir, path); });
}

// The trusted directory that `path` lies below (the deepest), or null.
const std::string* TrustedAbove(const std::string& path) {
  const std::string* base = nullptr;
  for (const std::string& dir : Trusted)
    if (Holds(dir, path) && (!base || dir.size() > base->size())) base = &dir;
  return base;
}

}  // namespace

bool BelowTrusted(const std::string& path) { return TrustedAbove(path) != nullptr; }

DWORD ReparseBelow(const std::string& path) {
  const std::string* base = TrustedAbove(path);
  if (!base) return 0;
  for (size_t at = base->size(); at <= path.size(); ++at) {
    if (at < path.size() && !IsSeparator(path[at])) continue;
    if (IsSeparator(path[at - 1])) continue;
    const DWORD attributes = os::GetFileAttributesA(path.substr(0, at).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return kReparseRefused;
  }
  return 0;
}

namespace {

// ReparseBelow for each of two paths, the first refusal.
DWORD ReparseBelowEither(const std::string& a, const std::string& b) {
  const DWORD first = ReparseBelow(a);
  return first != 0 ? first : ReparseBelow(b);
}

bool OpenWith(intptr_t* handle, const std::string& path, DWORD access, DWORD share, DWORD disposition,
              int* error) {
  int ignored;
  if (!error) error = &ignored;
  if (const DWORD refused = ReparseBelow(path)) {
    *error = static_cast<int>(refused);
    return false;
  }
  // Below a trusted directory a reparse point itself is opened, not what
  // it leads to, and the handle's attributes are looked at too: the path
  // may have changed since.
  const bool below = TrustedAbove(path) != nullptr;
  HANDLE h = os::CreateFileA(path.c_str(), access, share, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL | (below ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = static_cast<int>(::GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (below && os::GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    os::CloseHandle(h);
    *error = static_cast<int>(kReparseRefused);
    return false;
  }
  *handle = reinterpret_cast<intptr_t>(h);
  *error = 0;
  return true;
}

// Temporary names: "~" and four hex digits, short so that a temporary file
// fits wherever its target's path of up to 255 characters does (the file API
// stops at 259).
std::string TempName(unsigned number) {
  char name[8];
  wsprintfA(name, "~%04x", number & 0xFFFF);
  return name;
}

bool IsTempName(const char* name) {
  if (name[0] != '~') return false;
  for (int i = 1; i <= 4; ++i)
    if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return false;
  return name[5] == 0;
}

// Removes the temporary files a dead run left in `dir` (a kill after Publish
// took back the deletion mark, or a double failure). A live run holds its
// temporary file open without sharing deletion, so its file cannot be
// deleted. Each directory is looked at once per process.
void RemoveLeftovers(const std::string& dir) {
  static std::set<std::string> looked_at;
  if (!looked_at.insert(dir).second) return;
  WIN32_FIND_DATAA found;
  HANDLE search = os::FindFirstFileA((dir + "~*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsTempName(found.cFileName))
      os::DeleteFileA((dir + found.cFileName).c_str());
  } while (os::FindNextFileA(search, &found));
  os::FindClose(search);
}

bool MarkForDeletion(HANDLE h, bool del) {
  FILE_DISPOSITION_INFO info;
  info.DeleteFile = del ? TRUE : FALSE;
  return os::SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

// Whether the file will still be deleted when its handle closes: a network
// redirector may accept taking the mark back without doing it.
bool StillPendingDeletion(HANDLE h, DWORD* error) {
  FILE_STANDARD_INFO info;
  if (!os::GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info)) {
    *error = ::GetLastError();
    return true;
  }
  if (!info.DeletePending) return false;
  *error = ERROR_NOT_SUPPORTED;
  return true;
}

// True when a directory entry of that name exists, even one that cannot be
// opened: a file pending deletion keeps its name until its last handle
// closes, and opening it is refused with ERROR_ACCESS_DENIED.
bool NameExists(const std::string& path) {
  WIN32_FIND_DATAA found;
  HANDLE search = os::FindFirstFileA(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  os::FindClose(search);
  return true;
}

// The full form of a path, as the system resolves it (drive-relative,
// relative, forward slashes; \\?\ paths stay as they are), and where its
// last component starts.
bool FullPath(const std::string& path, std::string* full, size_t* name_at) {
  std::vector<char> buffer(MAX_PATH + 1);
  for (;;) {
    char* name = nullptr;
    const DWORD length = os::GetFullPathNameA(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), &name);
    if (length == 0) return false;
    if (length < buffer.size()) {
      full->assign(buffer.data(), length);
      *name_at = name ? static_cast<size_t>(name - buffer.data()) : length;
      return true;
    }
    buffer.resize(length);
  }
}

// The name a rename by handle wants: a full path in the system's own
// namespace. Win32 paths in the \\?\ and \\.\ forms only change their prefix;
// a network path goes below \??\UNC.
std::string NtName(const std::string& full) {
  const bool network = full.size() >= 2 && full[0] == '\\' && full[1] == '\\';
  if (network && full.size() >= 4 && (full[2] == '?' || full[2] == '.') && full[3] == '\\')
    return "\\??\\" + full.substr(4);
  if (network) return "\\??\\UNC\\" + full.substr(2);
  return "\\??\\" + full;
}

// FileRenameInfoEx (22): these headers declare it only for a later
// _WIN32_WINNT than the program needs elsewhere.
constexpr FILE_INFO_BY_HANDLE_CLASS kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Renames the open file over `nt_name` without closing it, so that no other
// run can take it for a leftover meanwhile. The rename with POSIX semantics
// replaces a target that other processes hold open, so long as they share
// its deletion (virus scanners and indexers do), instead of waiting for
// them; where the system or the file system does not offer it (before
// Windows 10 1607, FAT, older network servers), the plain replacing rename
// serves.
DWORD RenameOpenFile(HANDLE h, const std::string& nt_name) {
  const int wide_length =
      ::MultiByteToWideChar(CP_ACP, 0, nt_name.data(), static_cast<int>(nt_name.size()), nullptr, 0);
  if (wide_length <= 0) return ::GetLastError();
  const size_t bytes = sizeof(FILE_RENAME_INFO) + static_cast<size_t>(wide_length) * sizeof(WCHAR);
  std::vector<char> buffer(bytes, 0);
  FILE_RENAME_INFO* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(wide_length * sizeof(WCHAR));
  ::MultiByteToWideChar(CP_ACP, 0, nt_name.data(), static_cast<int>(nt_name.size()), info->FileName, wide_length);
  if (os::SetFileInformationByHandle(h, kFileRenameInfoEx, info, static_cast<DWORD>(bytes))) return 0;
  const DWORD error = ::GetLastError();
  if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION)
    return error;
  info->Flags = 0;
  info->ReplaceIfExists = TRUE;
  return os::SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(bytes)) ? 0 : ::GetLastError();
}

// What opening the target for deletion, sharing everything, answers: what
// keeps the rename from replacing it.
TargetProbe ProbeTarget(const std::string& target) {
  HANDLE probe = os::CreateFileA(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    os::CloseHandle(probe);
    return TargetProbe::Opened;
  }
  switch (::GetLastError()) {
    case ERROR_SHARING_VIOLATION:
      return TargetProbe::Held;
    case ERROR_ACCESS_DENIED:
      return TargetProbe::Denied;
    default:
      return TargetProbe::Other;
  }
}

// Answers of a file system that keeps no access lists (FAT): there is none
// to keep.
bool NoSecurityHere(DWORD error) { return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION; }

// The attributes a file keeps when it is written in place; the system adds
// "archive", as it does to every file written. Read-only is refused before;
// the others describe the storage, not the file.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_TEMPORARY;

// The open file `h`, about to replace `target` (whose `attributes` these
// are), takes what the target kept when it was written in place: its access
// list (DACL: explicit and inherited entries, and whether it inherits) and
// its attributes. The owner stays the account that installs, as for any new
// file: giving a file another owner needs a privilege the program does not
// take.
// The access list of the file at `target`, read through a handle of it
// that asks for nothing but that (and opens a link or junction itself, not
// what it leads to), as the file's own descriptor is read on POSIX: 0 with
// the descriptor in *descriptor, or the code (one of NoSecurityHere where
// the file system keeps none).
DWORD ReadAccessList(const std::string& target, std::vector<char>* descriptor) {
  HANDLE old = os::CreateFileA(target.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (old == INVALID_HANDLE_VALUE) return ::GetLastError();
  // Asked for its size first; an answer without one is a file system that
  // keeps no access list.
  DWORD needed = 0;
  DWORD error = os::GetKernelObjectSecurity(old, DACL_SECURITY_INFORMATION, nullptr, 0, &needed)
                    ? ERROR_NOT_SUPPORTED
                    : ::GetLastError();
  if (error == ERROR_INSUFFICIENT_BUFFER) {
    descriptor->resize(needed);
    error = os::GetKernelObjectSecurity(old, DACL_SECURITY_INFORMATION, descriptor->data(), needed, &needed)
                ? 0
                : ::GetLastError();
  }
  os::CloseHandle(old);
  return error;
}

DWORD TakeWhatTheTargetKeeps(HANDLE h, const std::string& target, DWORD attributes) {
  std::vector<char> descriptor;
  const DWORD asked = ReadAccessList(target, &descriptor);
  if (asked == 0) {
    const DWORD needed = static_cast<DWORD>(descriptor.size());
    // Usually both inherited the same entries from their directory: then
    // nothing is asked (a server that refuses setting an access list answers
    // so only where the old file had its own).
    std::vector<char> own(descriptor.size());
    DWORD own_size = 0;
    const bool same = os::GetKernelObjectSecurity(h, DACL_SECURITY_INFORMATION, own.data(),
                                                static_cast<DWORD>(own.size()), &own_size) &&
                      own_size == needed && own == descriptor;
    if (!same && !os::SetKernelObjectSecurity(h, DACL_SECURITY_INFORMATION, descriptor.data()) &&
        !NoSecurityHere(::GetLastError()))
      return ::GetLastError();
  } else if (!NoSecurityHere(asked)) {
    return asked;
  }
  FILE_BASIC_INFO basic = {};  // times of 0 stay as they are
  basic.FileAttributes = (attributes & kKeptAttributes) | FILE_ATTRIBUTE_ARCHIVE;
  return os::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) ? 0 : ::GetLastError();
}

// A rename over a file that another process holds open fails (with POSIX
// semantics: unless it shares deletion); virus scanners, indexers, backup and
// sync clients open new files for a moment. Where a file is at the target,
// the rename is tried again after each of these waits, about a second in
// all; JudgeRenameFailure says when, and what a refusal past the waits
// means.
constexpr DWORD kRenameWaits[] = {1, 5, 10, 20, 50, 100, 200, 300, 300};

// Renames the open file `h` over `target` in one step, trying again while
// the target is held open. A target held past the waits fails as in use
// (ERROR_SHARING_VIOLATION), or as access denied where this user may not
// delete it. Before each try, a read-only target (it may have become one
// meanwhile) is refused; before the first over an existing file, the new
// file takes what the old one keeps and its content is flushed: the old
// file's place is taken only by content that is on the disk. A temporary
// file holds its deletion mark except during a try, so that a kill while
// waiting leaves nothing behind. On success, *dir is the directory that now
// holds the new name when a file was replaced, and empty when none was.
DWORD RenameHandleOver(HANDLE h, const std::string& target, bool temporary, std::string* dir) {
  std::string full;
  size_t name_at = 0;
  if (!FullPath(target, &full, &name_at)) return ::GetLastError();
  const std::string nt_name = NtName(full);
  bool replacing = false, prepared = false;
  for (size_t attempt = 0;; ++attempt) {
    const DWORD attributes = os::GetFileAttributesA(target.c_str());
    replacing = attributes != INVALID_FILE_ATTRIBUTES;
    if (replacing && (attributes & FILE_ATTRIBUTE_READONLY)) return ERROR_FILE_READ_ONLY;
    // A directory is never replaced; waiting would not change that.
    if (replacing && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_ACCESS_DENIED;
    if (replacing && !prepared) {
      if (const DWORD error = TakeWhatTheTargetKeeps(h, target, attributes)) return error;
      if (!os::FlushFileBuffers(h)) return ::GetLastError();
      prepared = true;
    }
    DWORD error = 0;
    if (temporary && !MarkForDeletion(h, false)) return ::GetLastError();
    const bool mark_kept = temporary && StillPendingDeletion(h, &error);
    if (!mark_kept) error = RenameOpenFile(h, nt_name);
    if (error == 0) break;
    if (temporary) MarkForDeletion(h, true);
    const bool waits_spent = attempt == sizeof kRenameWaits / sizeof kRenameWaits[0];
    const RenameVerdict verdict = JudgeRenameFailure(static_cast<int>(error), replacing,
                                                     waits_spent ? ProbeTarget(target) : TargetProbe::NotMade);
    if (!verdict.retry) return static_cast<DWORD>(verdict.error);
    os::Sleep(kRenameWaits[attempt]);
  }
  dir->clear();
  if (replacing) {
    dir->assign(full, 0, name_at);
    // A directory opens without its last separator, a drive's root with it.
    if (dir->size() > 1 && dir->back() == '\\' && (*dir)[dir->size() - 2] != ':') dir->pop_back();
  }
  return 0;
}

// After a file replaced another: its new name and metadata go to the disk,
// then the directory's entry, where the system lets a directory be flushed
// (NTFS does, given write access; where it does not, the file system's own
// journal stores the rename in its own time).
DWORD FlushRenamed(HANDLE h, const std::string& dir) {
  if (!os::FlushFileBuffers(h)) return ::GetLastError();
  FlushDirectory(dir);
  return 0;
}

// ReadFile and WriteFile take 32-bit counts; larger requests go in pieces.
constexpr size_t kMaxPiece = 1u << 30;

// A read's result with its code: -1 and the last error, taken before any
// other call.
int64_t Failed(int* error) {
  if (error) *error = static_cast<int>(::GetLastError());
  return -1;
}
int64_t Succeeded(int* error, int64_t result) {
  if (error) *error = 0;
  return result;
}

}  // namespace

File::~File() { Close(); }

bool File::OpenRead(const std::string& path, int* error) {
  int ignored;
  if (!error) error = &ignored;
  if (!OpenReadAny(path, error)) {
    // A directory does not open as a file: access is denied.
    if (*error == ERROR_ACCESS_DENIED && IsDirectoryPath(path)) *error = kNotRegularFile;
    return false;
  }
  if (IsRegularFile()) return true;
  Close();
  *error = kNotRegularFile;
  return false;
}

bool File::OpenReadAny(const std::string& path, int* error) {
  Close();
  return OpenWith(&handle_, path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, error);
}

bool File::IsOpen() const { return handle_ != -1; }

int64_t File::Read(void* buffer, size_t count, int* error) {
  char* p = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(std::min(count - done, kMaxPiece));
    if (!os::ReadFile(H(handle_), p + done, want, &got, nullptr)) {
      if (::GetLastError() == ERROR_BROKEN_PIPE) break;  // a pipe whose writer is gone has ended
      return Failed(error);
    }
    if (got == 0) break;
    done += got;
  }
  return Succeeded(error, static_cast<int64_t>(done));
}

int64_t File::Write(const void* buffer, size_t count) {
  const char* p = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    DWORD put = 0;
    DWORD want = static_cast<DWORD>(std::min(count - done, kMaxPiece));
    if (!os::WriteFile(H(handle_), p + done, want, &put, nullptr)) break;
    if (put == 0) {
      // Nothing written and no reason given: say so, not what an earlier call left.
      ::SetLastError(ERROR_WRITE_FAULT);
      break;
    }
    done += put;
  }
  return static_cast<int64_t>(done);
}

int64_t File::ReadAt(void* buffer, size_t count, int64_t offset, int* error) {
  return Seek(offset, 0) ? Read(buffer, count, error) : Failed(error);
}

int64_t File::ReadSome(void* buffer, size_t count, int* error) {
  DWORD got = 0;
  if (!os::ReadFile(H(handle_), buffer, static_cast<DWORD>(std::min(count, kMaxPiece)), &got, nullptr))
    return ::GetLastError() == ERROR_BROKEN_PIPE ? Succeeded(error, 0) : Failed(error);
  return Succeeded(error, got);
}

int64_t File::CopyInKernel(File&, int64_t*, size_t, int* error) { return Succeeded(error, 0); }

// Windows has no copy between two open files; the bytes go through the buffer.
int64_t File::CopyFrom(File& source, int64_t* source_offset, size_t count, void* buffer, int* error) {
  if (count == 0) return Succeeded(error, 0);
  const int64_t got =
      source_offset ? source.ReadAt(buffer, count, *source_offset, error) : source.Read(buffer, count, error);
  if (got < 0) return -1;
  if (source_offset) *source_offset += got;
  ::SetLastError(0);
  if (Write(buffer, static_cast<size_t>(got)) == got) return got;
  if (error) *error = ::GetLastError() != 0 ? static_cast<int>(::GetLastError()) : NoRoomError();
  return -1;
}

bool File::Seek(int64_t offset, int whence) {
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  return os::SetFilePointerEx(H(handle_), distance, nullptr, whence == 0 ? FILE_BEGIN : FILE_CURRENT) != 0;
}

int64_t File::Size(int* error) {
  LARGE_INTEGER size;
  if (!os::GetFileSizeEx(H(handle_), &size)) return Failed(error);
  return Succeeded(error, size.QuadPart);
}

bool File::IsRegularFile() {
  BY_HANDLE_FILE_INFORMATION info;
  return os::GetFileType(H(handle_)) == FILE_TYPE_DISK && os::GetFileInformationByHandle(H(handle_), &info) &&
         !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool File::GetDosTime(uint32_t* dos_time) {
  FILETIME written, local;
  WORD date = 0, time = 0;
  if (!os::GetFileTime(H(handle_), nullptr, nullptr, &written) || !::FileTimeToLocalFileTime(&written, &local) ||
      !::FileTimeToDosDateTime(&local, &date, &time))
    return false;
  *dos_time = (static_cast<uint32_t>(date) << 16) | time;
  return true;
}

bool File::SetDosTime(uint32_t dos_time) {
  FILETIME local, written;
  if (!::DosDateTimeToFileTime(static_cast<WORD>(dos_time >> 16), static_cast<WORD>(dos_time & 0xFFFF), &local) ||
      !::LocalFileTimeToFileTime(&local, &written))
    return false;
  return os::SetFileTime(H(handle_), nullptr, nullptr, &written) != 0;
}

int File::Sync() { return os::FlushFileBuffers(H(handle_)) ? 0 : static_cast<int>(::GetLastError()); }

bool File::Close() {
  if (handle_ == -1) return true;
  BOOL ok = os::CloseHandle(H(handle_));
  handle_ = -1;
  return ok != 0;
}

bool File::OpenScratch(int* error) {
  Close();
  char dir[MAX_PATH + 1], path[MAX_PATH + 1];
  const DWORD length = os::GetTempPathA(sizeof dir, dir);
  if (length == 0 || length > MAX_PATH || os::GetTempFileNameA(dir, "zrv", 0, path) == 0) {
    *error = static_cast<int>(::GetLastError());
    return false;
  }
  // GetTempFileName made the file; it is opened again to be deleted when closed.
  HANDLE h = os::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = static_cast<int>(::GetLastError());
    os::DeleteFileA(path);
    return false;
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  *error = 0;
  return true;
}

NewFile::~NewFile() { Discard(); }

bool NewFile::Create(const std::string& dir, int* error) {
  Discard();
  int ignored;
  if (!error) error = &ignored;
  if (const DWORD refused = ReparseBelow(dir)) {
    *error = static_cast<int>(refused);
    return false;
  }
  RemoveLeftovers(dir);
  dir_ = dir;
  static unsigned counter = 0;
  const unsigned start = static_cast<unsigned>(::GetCurrentProcessId()) * 7919u + ::GetTickCount();
  for (int attempt = 0; attempt < 256; ++attempt) {
    const std::string candidate = dir + TempName(start + counter++);
    // Shared for reading only: while it is open, nobody deletes or renames
    // it (RemoveLeftovers of another run in particular).
    // WRITE_DAC, which the owner of a new file holds, for the access list of
    // a file it replaces.
    HANDLE h = os::CreateFileA(candidate.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC, FILE_SHARE_READ,
                             nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      *error = static_cast<int>(::GetLastError());
      if (*error == ERROR_FILE_EXISTS || *error == ERROR_ALREADY_EXISTS) continue;
      // A name pending deletion (another run's file, closing) cannot be
      // opened at all: the next name will do.
      if (*error == ERROR_ACCESS_DENIED && NameExists(candidate)) continue;
      return false;
    }
    // Deleted by the system when the handle closes, however the process ends,
    // until Publish takes that back.
    if (!MarkForDeletion(h, true)) {
      *error = static_cast<int>(::GetLastError());
      os::CloseHandle(h);
      os::DeleteFileA(candidate.c_str());
      return false;
    }
    file_.handle_ = reinterpret_cast<intptr_t>(h);
    temp_path_ = candidate;
    *error = 0;
    return true;
  }
  return false;
}

bool NewFile::CreateNamed(const std::string& target, const std::string& dir, int* error) {
  if (!InPrivateDirectory(target)) return Create(dir, error);
  Discard();
  int ignored;
  if (!error) error = &ignored;
  // DELETE, for Discard's deletion through the handle.
  if (OpenWith(&file_.handle_, target, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, CREATE_NEW, error)) {
    dir_ = dir;
    temp_path_ = target;
    return true;
  }
  return (*error == ERROR_FILE_EXISTS || *error == ERROR_ALREADY_EXISTS) && Create(dir, error);
}

int NewFile::Publish(const std::string& target, int* unflushed) {
  int ignored;
  if (!unflushed) unflushed = &ignored;
  *unflushed = 0;
  if (!file_.IsOpen()) return ERROR_INVALID_HANDLE;
  // Made at its name in a private directory: nothing is left to do.
  if (temp_path_ == target) {
    temp_path_.clear();
    Discard();
    return 0;
  }
  const int error = ReparseBelow(target) != 0 ? static_cast<int>(kReparseRefused) : Replace(target, unflushed);
  Discard();
  return error;
}

// Windows names the file from the start; the steps are the same whether a
// target exists or not.
int NewFile::Replace(const std::string& target, int* unflushed) {
  HANDLE h = H(file_.handle_);
  std::string replaced_in;
  const DWORD error = RenameHandleOver(h, target, true, &replaced_in);
  if (error != 0) return static_cast<int>(error);
  temp_path_.clear();
  // The target holds the new file now: a failed flush is no longer the file's.
  if (!replaced_in.empty()) *unflushed = static_cast<int>(FlushRenamed(h, replaced_in));
  return 0;
}

// What stands at a target about to be replaced: 0 and its attributes
// (INVALID_FILE_ATTRIBUTES where nothing does), or the refusal of a reparse
// point on the way, a directory, or a look that failed.
static DWORD LookAtTarget(const std::string& target, DWORD* attributes) {
  if (const DWORD refused = ReparseBelow(target)) return refused;
  *attributes = os::GetFileAttributesA(target.c_str());
  if (*attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : error;
  }
  return (*attributes & FILE_ATTRIBUTE_DIRECTORY) ? ERROR_ACCESS_DENIED : 0;
}

int NewFile::TakeAfter(const std::string& path) {
  if (!file_.IsOpen()) return ERROR_INVALID_HANDLE;
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  if (const DWORD refused = LookAtTarget(path, &attributes)) return static_cast<int>(refused);
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  return static_cast<int>(TakeWhatTheTargetKeeps(H(file_.handle_), path, attributes));
}

void NewFile::Discard() {
  // A file still marked for deletion goes with its handle; one whose mark
  // could not be taken back or set again is deleted by name.
  if (file_.IsOpen() && !temp_path_.empty() && !MarkForDeletion(H(file_.handle_), true)) {
    file_.Close();
    RemoveFile(temp_path_);
  }
  file_.Close();
  temp_path_.clear();
}

int TrustDirectory(const std::string& dir) {
  std::string path = dir.empty() || IsSeparator(dir.back()) || dir.back() == ':' ? dir : dir + "\\";
  if (std::find(Trusted.begin(), Trusted.end(), path) != Trusted.end()) return 0;
  const DWORD attributes = os::GetFileAttributesA(path.empty() ? "." : path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return static_cast<int>(::GetLastError());
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
  Trusted.push_back(path);
  return 0;
}

bool IsLinkRefusal(int code) { return code == static_cast<int>(kReparseRefused); }

bool IsDirectoryPath(const std::string& path) {
  if (ReparseBelow(path)) return false;
  DWORD attributes = os::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int MakeDirectory(const std::string& path) {
  if (const DWORD refused = ReparseBelow(path)) return static_cast<int>(refused);
  return os::CreateDirectoryA(path.c_str(), nullptr) ? 0 : static_cast<int>(::GetLastError());
}

int RemoveEmptyDirectory(const std::string& path) {
  if (const DWORD refused = ReparseBelow(path)) return static_cast<int>(refused);
  return os::RemoveDirectoryA(path.c_str()) ? 0 : static_cast<int>(::GetLastError());
}

int RemoveFile(const std::string& path) {
  if (const DWORD refused = ReparseBelow(path)) return static_cast<int>(refused);
  return os::DeleteFileA(path.c_str()) ? 0 : static_cast<int>(::GetLastError());
}

int RenameOver(const std::string& source, const std::string& target, int* unflushed) {
  if (unflushed) *unflushed = 0;
  if (const DWORD refused = ReparseBelowEither(source, target)) return static_cast<int>(refused);
  // Moved by its handle, as a published file is, so that the same retries,
  // refusals, flushes and what the target keeps apply; the handle also lets
  // its content be flushed before it takes an old file's place.
  HANDLE h = os::CreateFileA(source.c_str(), GENERIC_WRITE | DELETE | WRITE_DAC,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return static_cast<int>(::GetLastError());
  std::string replaced_in;
  const DWORD error = RenameHandleOver(h, target, false, &replaced_in);
  if (error == 0 && !replaced_in.empty()) {
    const DWORD flush = FlushRenamed(h, replaced_in);
    if (unflushed) *unflushed = static_cast<int>(flush);
  }
  os::CloseHandle(h);
  return static_cast<int>(error);
}

int CheckReplaceable(const std::string& target) {
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  if (const DWORD refused = LookAtTarget(target, &attributes)) return static_cast<int>(refused);
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  if (attributes & FILE_ATTRIBUTE_READONLY) return ERROR_FILE_READ_ONLY;
  // Opening for writing and deletion, sharing everything, is refused while
  // another process holds the file without sharing them, and while a
  // running program's image is mapped from it: then the rename would be.
  // Nothing is written.
  HANDLE h = os::CreateFileA(target.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return static_cast<int>(::GetLastError());
  os::CloseHandle(h);
  return 0;
}

int FlushDirectory(const std::string& dir) {
  // As after a rename (FlushRenamed): where the system lets a directory be
  // flushed; where it does not, its journal stores the entries in its own time.
  const std::string path = dir.empty() ? "." : dir;
  HANDLE h = os::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  os::FlushFileBuffers(h);
  os::CloseHandle(h);
  return 0;
}

int MakePrivateDirectory(const std::string& path) {
  if (const int error = MakeDirectory(path)) return error;
  Private.push_back(path.empty() || IsSeparator(path.back()) ? path : path + "\\");
  return 0;
}

bool IsNothingAt(const std::string& path) {
  std::string name = path;
  while (name.size() > 1 && (name.back() == '\\' || name.back() == '/') && name[name.size() - 2] != ':') name.pop_back();
  if (ReparseBelow(name) != 0 || os::GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD error = ::GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// No mode to give back: the directory has the access its parent gives. A
// reparse point put at its name is refused here, before the move.
int OpenDirectoryMode(const std::string& path) { return static_cast<int>(ReparseBelow(path)); }

namespace {

// MoveFileEx without replacing, tried again while a file inside is held.
int MoveWithoutReplacing(const std::string& source, const std::string& target) {
  for (size_t attempt = 0;; ++attempt) {
    if (os::MoveFileExA(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return 0;
    const DWORD error = ::GetLastError();
    // A scanner that holds a file inside for a moment keeps the directory
    // from moving: waited for as a published file's rename is.
    const bool held = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
    if (!held || attempt == sizeof kRenameWaits / sizeof kRenameWaits[0]) return static_cast<int>(error);
    os::Sleep(kRenameWaits[attempt]);
  }
}

}  // namespace

int MoveDirectoryNoReplace(const std::string& source, const std::string& target) {
  if (const DWORD refused = ReparseBelowEither(source, target)) return static_cast<int>(refused);
  if (const int error = MoveWithoutReplacing(source, target)) return error;
  // A reparse point put at the source's name after the look has moved
  // instead: it is taken away again (the link itself, not what it leads
  // to), so that none stands where the directory was to be.
  if (ReparseBelow(target) == 0) return 0;
  os::RemoveDirectoryA(target.c_str());
  return static_cast<int>(kReparseRefused);
}

int FlushFileSystem(const std::string&) { return 0; }

int RemoveTree(const std::string& path) {
  std::string dir = path;
  while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  if (const DWORD refused = ReparseBelow(dir)) return static_cast<int>(refused);
  WIN32_FIND_DATAA found;
  HANDLE h = os::FindFirstFileA((dir + "\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return static_cast<int>(::GetLastError());
  int error = 0;
  do {
    const std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    const std::string child = dir + "\\" + name;
    const DWORD attributes = found.dwFileAttributes;
    // A reparse point (a junction, a link) goes itself, not what it leads to.
    int failed = 0;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      failed = RemoveTree(child);
    else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
      failed = RemoveEmptyDirectory(child);
    else
      failed = RemoveFile(child);
    if (error == 0) error = failed;
  } while (os::FindNextFileA(h, &found));
  os::FindClose(h);
  if (error != 0) return error;
  return RemoveEmptyDirectory(dir);
}

bool SameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION info[2];
  const std::string* paths[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    // No access asked: only the identity is wanted, and open files must not get in the way.
    HANDLE h = os::CreateFileA(paths[i]->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BOOL ok = os::GetFileInformationByHandle(h, &info[i]);
    os::CloseHandle(h);
    if (!ok) return false;
  }
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
}

int ChangeDirectory(const std::string& path) {
  return os::SetCurrentDirectoryA(path.c_str()) ? 0 : static_cast<int>(::GetLastError());
}

std::string ErrorText(int code) {
  if (code == kNotRegularFile) return "not a regular file";
  if (IsLinkRefusal(code)) return "is a symbolic link or junction (a reparse point)";
  char text[256];
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  std::string result(text, n);
  while (!result.empty() && (result.back() == '\r' || result.back() == '\n' || result.back() == '.'))
    result.pop_back();
  if (result.empty()) result = "error " + std::to_string(code);
  return result;
}

PublishFailure KindOfPublishFailure(int code) { return WindowsPublishFailure(code); }

int LastError() { return static_cast<int>(::GetLastError()); }

int NoRoomError() { return ERROR_DISK_FULL; }

int RefusedError() { return ERROR_INVALID_PARAMETER; }

int NotRegularFileError() { return kNotRegularFile; }

bool IsNotFoundError(int code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

bool IsWrongKindError(int code) { return code == kNotRegularFile; }

int ListDirectory(const std::string& path, std::vector<DirEntry>* entries) {
  entries->clear();
  std::string pattern = path;
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/' && pattern.back() != ':') pattern += '\\';
  if (const DWORD refused = ReparseBelow(pattern)) return static_cast<int>(refused);
  const bool below = TrustedAbove(pattern + '*') != nullptr;
  pattern += '*';
  WIN32_FIND_DATAA found;
  HANDLE h = os::FindFirstFileA(pattern.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = ::GetLastError();
    return err == ERROR_FILE_NOT_FOUND ? 0 : static_cast<int>(err);
  }
  do {
    std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    // A reparse point is no directory of the tree.
    entries->push_back({name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                                  !(below && (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))});
  } while (os::FindNextFileA(h, &found));
  DWORD err = ::GetLastError();
  os::FindClose(h);
  if (err != ERROR_NO_MORE_FILES) {
    entries->clear();
    return static_cast<int>(err);
  }
  std::sort(entries->begin(), entries->end(),
            [](const DirEntry& x, const DirEntry& y) { return x.name < y.name; });
  return 0;
}

}  // namespace platform
