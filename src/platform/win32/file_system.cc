#include "platform/file_system.h"

#include <windows.h>

#include <algorithm>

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

// ReadFile and WriteFile take 32-bit counts; larger requests go in pieces.
constexpr size_t kMaxPiece = 1u << 30;

}  // namespace

File::~File() { Close(); }

File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

bool File::OpenRead(const std::string& path, int* error) {
  Close();
  return OpenWith(&handle_, path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, error);
}

bool File::OpenReadWrite(const std::string& path, int* error) {
  Close();
  return OpenWith(&handle_, path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, error);
}

bool File::Create(const std::string& path, int* error) {
  Close();
  return OpenWith(&handle_, path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, error);
}

bool File::CreateTemp(const std::string& dir, std::string* path, int* error) {
  Close();
  int ignored;
  if (!error) error = &ignored;
  // A short name, so that a temporary file fits wherever its target's path
  // of up to 255 characters does (the file API stops at 259).
  static unsigned counter = 0;
  const unsigned start = static_cast<unsigned>(::GetCurrentProcessId()) * 7919u + ::GetTickCount();
  for (int attempt = 0; attempt < 256; ++attempt) {
    char name[8];
    wsprintfA(name, "~%04x", (start + counter++) & 0xFFFF);
    std::string candidate = dir + name;
    if (OpenWith(&handle_, candidate, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, error)) {
      *path = candidate;
      return true;
    }
    if (*error != ERROR_FILE_EXISTS && *error != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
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
  return file_.CreateTemp(dir, &temp_path_, error);
}

int NewFile::Publish(const std::string& target) {
  const bool closed = file_.Close();
  const int error = closed ? RenameOver(temp_path_, target) : static_cast<int>(::GetLastError());
  if (error != 0) {
    Discard();
    return error;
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
  DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool PathExists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

int MakeDirectory(const std::string& path) {
  return ::CreateDirectoryA(path.c_str(), nullptr) ? 0 : static_cast<int>(::GetLastError());
}

int RemoveFile(const std::string& path) {
  return ::DeleteFileA(path.c_str()) ? 0 : static_cast<int>(::GetLastError());
}

int RenameOver(const std::string& source, const std::string& target) {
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

void CopyPermissions(const std::string&, const std::string&) {}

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

int RefusedError() { return ERROR_INVALID_PARAMETER; }

int NotFoundError() { return ERROR_FILE_NOT_FOUND; }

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
