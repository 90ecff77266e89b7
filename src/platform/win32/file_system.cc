#include "platform/file_system.h"

#include <windows.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace platform {

namespace {

HANDLE H(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

bool OpenWith(intptr_t* handle, const std::string& path, DWORD access, DWORD share, DWORD disposition,
              int* error) {
  int ignored;
  if (!error) error = &ignored;
  HANDLE h = ::CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = static_cast<int>(::GetLastError());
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
  HANDLE search = ::FindFirstFileA((dir + "~*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsTempName(found.cFileName))
      ::DeleteFileA((dir + found.cFileName).c_str());
  } while (::FindNextFileA(search, &found));
  ::FindClose(search);
}

bool MarkForDeletion(HANDLE h, bool del) {
  FILE_DISPOSITION_INFO info;
  info.DeleteFile = del ? TRUE : FALSE;
  return ::SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

// Renames the open file over `target` without closing it, so that no other
// run can take it for a leftover meanwhile. The call wants the full path in
// the system's own form (\??\C:\..., \??\UNC\server\share\...).
bool RenameOpenFile(HANDLE h, const std::string& target) {
  char full[MAX_PATH + 1];
  const DWORD length = ::GetFullPathNameA(target.c_str(), sizeof full, full, nullptr);
  if (length == 0) return false;
  if (length >= sizeof full) {
    ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  const bool network = full[0] == '\\' && full[1] == '\\';
  const std::string nt = network ? std::string("\\??\\UNC") + (full + 1) : std::string("\\??\\") + full;
  const int wide_length = ::MultiByteToWideChar(CP_ACP, 0, nt.data(), static_cast<int>(nt.size()), nullptr, 0);
  if (wide_length <= 0) return false;
  const size_t bytes = sizeof(FILE_RENAME_INFO) + static_cast<size_t>(wide_length) * sizeof(WCHAR);
  std::vector<char> buffer(bytes, 0);
  FILE_RENAME_INFO* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(wide_length * sizeof(WCHAR));
  ::MultiByteToWideChar(CP_ACP, 0, nt.data(), static_cast<int>(nt.size()), info->FileName, wide_length);
  return ::SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(bytes)) != 0;
}

// ReadFile and WriteFile take 32-bit counts; larger requests go in pieces.
constexpr size_t kMaxPiece = 1u << 30;

}  // namespace

File::~File() { Close(); }

bool File::OpenRead(const std::string& path, int* error) {
  Close();
  return OpenWith(&handle_, path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, error);
}

bool File::IsOpen() const { return handle_ != -1; }

int64_t File::Read(void* buffer, size_t count) {
  char* p = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(std::min(count - done, kMaxPiece));
    if (!::ReadFile(H(handle_), p + done, want, &got, nullptr)) return -1;
    if (got == 0) break;
    done += got;
  }
  return static_cast<int64_t>(done);
}

int64_t File::Write(const void* buffer, size_t count) {
  const char* p = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    DWORD put = 0;
    DWORD want = static_cast<DWORD>(std::min(count - done, kMaxPiece));
    if (!::WriteFile(H(handle_), p + done, want, &put, nullptr) || put == 0) break;
    done += put;
  }
  return static_cast<int64_t>(done);
}

int64_t File::ReadAt(void* buffer, size_t count, int64_t offset) {
  return Seek(offset, 0) ? Read(buffer, count) : -1;
}

int64_t File::ReadSome(void* buffer, size_t count) {
  DWORD got = 0;
  if (!::ReadFile(H(handle_), buffer, static_cast<DWORD>(std::min(count, kMaxPiece)), &got, nullptr))
    return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;  // a pipe whose writer is gone has ended
  return got;
}

int64_t File::CopyInKernel(File&, int64_t*, size_t) { return 0; }

// Windows has no copy between two open files; the bytes go through the buffer.
int64_t File::CopyFrom(File& source, int64_t* source_offset, size_t count, void* buffer) {
  if (count == 0) return 0;
  const int64_t got = source_offset ? source.ReadAt(buffer, count, *source_offset) : source.Read(buffer, count);
  if (got < 0) return -1;
  if (source_offset) *source_offset += got;
  return Write(buffer, static_cast<size_t>(got)) == got ? got : -1;
}

bool File::Seek(int64_t offset, int whence) {
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  return ::SetFilePointerEx(H(handle_), distance, nullptr, whence == 0 ? FILE_BEGIN : FILE_CURRENT) != 0;
}

int64_t File::Position() {
  LARGE_INTEGER zero, now;
  zero.QuadPart = 0;
  if (!::SetFilePointerEx(H(handle_), zero, &now, FILE_CURRENT)) return -1;
  return now.QuadPart;
}

int64_t File::Size() {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(H(handle_), &size)) return -1;
  return size.QuadPart;
}

bool File::IsRegularFile() {
  BY_HANDLE_FILE_INFORMATION info;
  return ::GetFileType(H(handle_)) == FILE_TYPE_DISK && ::GetFileInformationByHandle(H(handle_), &info) &&
         !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool File::GetDosTime(uint32_t* dos_time) {
  FILETIME written, local;
  WORD date = 0, time = 0;
  if (!::GetFileTime(H(handle_), nullptr, nullptr, &written) || !::FileTimeToLocalFileTime(&written, &local) ||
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
  return ::SetFileTime(H(handle_), nullptr, nullptr, &written) != 0;
}

bool File::Close() {
  if (handle_ == -1) return true;
  BOOL ok = ::CloseHandle(H(handle_));
  handle_ = -1;
  return ok != 0;
}

NewFile::~NewFile() { Discard(); }

bool NewFile::Create(const std::string& dir, int* error) {
  Discard();
  int ignored;
  if (!error) error = &ignored;
  RemoveLeftovers(dir);
  dir_ = dir;
  static unsigned counter = 0;
  const unsigned start = static_cast<unsigned>(::GetCurrentProcessId()) * 7919u + ::GetTickCount();
  for (int attempt = 0; attempt < 256; ++attempt) {
    const std::string candidate = dir + TempName(start + counter++);
    // Shared for reading only: while it is open, nobody deletes or renames
    // it (RemoveLeftovers of another run in particular).
    HANDLE h = ::CreateFileA(candidate.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      *error = static_cast<int>(::GetLastError());
      if (*error == ERROR_FILE_EXISTS || *error == ERROR_ALREADY_EXISTS) continue;
      return false;
    }
    // Deleted by the system when the handle closes, however the process ends,
    // until Publish takes that back.
    if (!MarkForDeletion(h, true)) {
      *error = static_cast<int>(::GetLastError());
      ::CloseHandle(h);
      ::DeleteFileA(candidate.c_str());
      return false;
    }
    file_.handle_ = reinterpret_cast<intptr_t>(h);
    temp_path_ = candidate;
    *error = 0;
    return true;
  }
  return false;
}

int NewFile::Publish(const std::string& target) {
  if (!file_.IsOpen()) return ERROR_INVALID_HANDLE;
  const int error = Replace(target);
  Discard();
  return error;
}

// Windows names the file from the start; the steps are the same whether a
// target exists or not.
int NewFile::Replace(const std::string& target) {
  HANDLE h = H(file_.handle_);
  const DWORD attributes = ::GetFileAttributesA(target.c_str());
  const bool replacing = attributes != INVALID_FILE_ATTRIBUTES;
  // A read-only file is not replaced, as it could not be written in place.
  if (replacing && (attributes & FILE_ATTRIBUTE_READONLY)) return ERROR_ACCESS_DENIED;
  // The old file's place is taken only by content that is on the disk.
  if (replacing && !::FlushFileBuffers(h)) return static_cast<int>(::GetLastError());
  if (!MarkForDeletion(h, false) || !RenameOpenFile(h, target)) {
    const int error = static_cast<int>(::GetLastError());
    MarkForDeletion(h, true);
    return error;
  }
  temp_path_.clear();
  return 0;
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

bool IsDirectoryPath(const std::string& path) {
  DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int MakeDirectory(const std::string& path) {
  return ::CreateDirectoryA(path.c_str(), nullptr) ? 0 : static_cast<int>(::GetLastError());
}

int RemoveFile(const std::string& path) {
  return ::DeleteFileA(path.c_str()) ? 0 : static_cast<int>(::GetLastError());
}

int RenameOver(const std::string& source, const std::string& target) {
  // As for a published file: a read-only target stays.
  const DWORD attributes = ::GetFileAttributesA(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) return ERROR_ACCESS_DENIED;
  return ::MoveFileExA(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0
                                                                                  : static_cast<int>(::GetLastError());
}

bool SameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION info[2];
  const std::string* paths[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    // No access asked: only the identity is wanted, and open files must not get in the way.
    HANDLE h = ::CreateFileA(paths[i]->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BOOL ok = ::GetFileInformationByHandle(h, &info[i]);
    ::CloseHandle(h);
    if (!ok) return false;
  }
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
}

int ChangeDirectory(const std::string& path) {
  return ::SetCurrentDirectoryA(path.c_str()) ? 0 : static_cast<int>(::GetLastError());
}

std::string ErrorText(int code) {
  char text[256];
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  std::string result(text, n);
  while (!result.empty() && (result.back() == '\r' || result.back() == '\n' || result.back() == '.'))
    result.pop_back();
  if (result.empty()) result = "error " + std::to_string(code);
  return result;
}

std::string PublishErrorText(int code) {
  switch (code) {
    case ERROR_FILE_READ_ONLY:
      return "read-only file: it is not replaced";
    case ERROR_SHARING_VIOLATION:
      return "the file is in use by a running program; stop the BBS first, then replace can finish";
    case ERROR_ACCESS_DENIED:
      return "access denied: the file is read-only, or in use by a running program (stop the BBS first)";
    default:
      return ErrorText(code);
  }
}

int LastError() { return static_cast<int>(::GetLastError()); }

int RefusedError() { return ERROR_INVALID_PARAMETER; }

int ListDirectory(const std::string& path, std::vector<DirEntry>* entries) {
  entries->clear();
  std::string pattern = path;
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/' && pattern.back() != ':') pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAA found;
  HANDLE h = ::FindFirstFileA(pattern.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = ::GetLastError();
    return err == ERROR_FILE_NOT_FOUND ? 0 : static_cast<int>(err);
  }
  do {
    std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    entries->push_back({name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (::FindNextFileA(h, &found));
  DWORD err = ::GetLastError();
  ::FindClose(h);
  if (err != ERROR_NO_MORE_FILES) {
    entries->clear();
    return static_cast<int>(err);
  }
  std::sort(entries->begin(), entries->end(),
            [](const DirEntry& x, const DirEntry& y) { return x.name < y.name; });
  return 0;
}

}  // namespace platform
