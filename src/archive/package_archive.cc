#include "archive/package_archive.h"

#include <cstring>
#include <vector>

#include "platform/file_system.h"
#include "support/files.h"
#include "support/strings.h"

EntryHeader CurrentEntry;
ShortString RequestedGroup;
ArchiveStateKind ArchiveState = ArchiveStateKind::Closed;

namespace {

const char kSignature[5] = {4, 'Z', 'R', 'V', 26};
constexpr size_t kNameOffset = 5, kSizeOffset = 86, kGroupOffset = 91;
constexpr size_t kLongestPath = 255;

platform::File Archive;                 // the archive being read or written
uint8_t ArchiveHeader[ArchiveHeaderSize];
// The read position, kept here so that walking costs no extra system call.
int64_t ReadPosition = 0;
int64_t EntryDataEnd = 0;               // where the current entry's data ends
std::vector<char> ChunkBuffer;          // one transfer buffer for every entry

// Writing state.
std::string WritePath, WriteTempPath;
bool WriteFailed = false, LastWriteComplete = false;

bool HasSignature(const uint8_t* bytes) { return std::memcmp(bytes, kSignature, sizeof kSignature) == 0; }

template <size_t N>
void DecodeString(const uint8_t* field, PString<N>* out) {
  *out = PString<N>(reinterpret_cast<const char*>(field + 1), field[0]);
}

template <size_t N>
void EncodeString(const PString<N>& value, uint8_t* field) {
  field[0] = static_cast<uint8_t>(value.size());
  std::memcpy(field + 1, value.data(), value.size());
}

char* Buffer() {
  if (ChunkBuffer.empty()) ChunkBuffer.resize(ChunkSize);
  return ChunkBuffer.data();
}

// The directory part of a path, separator included ("" for a bare name).
std::string DirectoryOf(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (c == PathSep || (PathSep == '\\' && (c == '/' || c == ':'))) return path.substr(0, i);
  }
  return std::string();
}

// After a failed extraction the reader stands after the entry, so the walk
// goes on with the next one.
bool AbandonEntry() {
  Archive.Seek(EntryDataEnd, 0);
  ReadPosition = EntryDataEnd;
  CurrentEntry.Size = 0;
  return false;
}

// Removes an unfinished temporary file; the target keeps what it held.
bool DiscardTemp(platform::File* temp, const std::string& temp_path) {
  temp->Close();
  platform::RemoveFile(temp_path);
  return AbandonEntry();
}

}  // namespace

HeaderDamage DecodeEntryHeader(const uint8_t* bytes, EntryHeader* entry) {
  if (!HasSignature(bytes)) return HeaderDamage::Signature;
  if (bytes[kNameOffset] > 80) return HeaderDamage::NameLength;
  const uint32_t raw = static_cast<uint32_t>(bytes[kSizeOffset]) | static_cast<uint32_t>(bytes[kSizeOffset + 1]) << 8 |
                       static_cast<uint32_t>(bytes[kSizeOffset + 2]) << 16 |
                       static_cast<uint32_t>(bytes[kSizeOffset + 3]) << 24;
  if (raw > 0x7FFFFFFFu) return HeaderDamage::NegativeSize;
  if (bytes[kGroupOffset] > 6) return HeaderDamage::GroupLength;
  DecodeString(bytes, &entry->Signature);
  DecodeString(bytes + kNameOffset, &entry->Name);
  entry->Size = static_cast<int32_t>(raw);
  DecodeString(bytes + kGroupOffset, &entry->Group);
  return HeaderDamage::None;
}

void EncodeEntryHeader(const EntryHeader& entry, uint8_t* bytes) {
  std::memset(bytes, 0, EntryHeaderSize);
  std::memcpy(bytes, kSignature, sizeof kSignature);
  EncodeString(entry.Name, bytes + kNameOffset);
  const uint32_t size = static_cast<uint32_t>(entry.Size);
  for (int i = 0; i < 4; ++i) bytes[kSizeOffset + i] = static_cast<uint8_t>(size >> (8 * i));
  EncodeString(entry.Group, bytes + kGroupOffset);
}

const char* DescribeDamage(HeaderDamage damage) {
  switch (damage) {
    case HeaderDamage::None: return "no damage";
    case HeaderDamage::Signature: return "no entry signature";
    case HeaderDamage::NameLength: return "name length byte above 80";
    case HeaderDamage::NegativeSize: return "negative size";
    case HeaderDamage::GroupLength: return "group length byte above 6";
  }
  return "unknown damage";
}

bool IsDeviceName(const std::string& name) {
  std::string base = UpperStr(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

std::string UnsafeEntryName(const PString<80>& name) {
  const std::string text = name.str();
  if (text.empty()) return "empty name";
  if (text == "." || text == "..") return "names a directory";
  for (unsigned char c : text) {
    if (c == '\\' || c == '/') return "contains a path separator";
    if (c == ':') return "contains a drive or stream colon";
    if (c < 32) return "contains a control character";
  }
  if (PathSep == '\\' && IsDeviceName(text)) return "is a device name";
  return std::string();
}

bool OpenArchive(const ShortString& base_name, const ShortString& group) {
  RequestedGroup = group;
  CloseArchive();
  const std::string path = base_name.str() + ".zrv";
  if (path.size() > kLongestPath) return false;
  int error = 0;
  if (!Archive.OpenRead(path, &error)) return false;
  const bool valid = Archive.Read(ArchiveHeader, ArchiveHeaderSize) == static_cast<int64_t>(ArchiveHeaderSize) &&
                     HasSignature(ArchiveHeader) && (ArchiveHeader[5] | ArchiveHeader[6] << 8) == ArchiveVersion;
  if (!valid) {
    Archive.Close();
    return false;
  }
  ReadPosition = static_cast<int64_t>(ArchiveHeaderSize);
  EntryDataEnd = ReadPosition;
  ArchiveState = ArchiveStateKind::Reading;
  return true;
}

bool FindNextEntry() {
  if (ArchiveState != ArchiveStateKind::Reading) return false;
  uint8_t bytes[EntryHeaderSize];
  for (;;) {
    if (Archive.Read(bytes, EntryHeaderSize) != static_cast<int64_t>(EntryHeaderSize)) return false;
    ReadPosition += static_cast<int64_t>(EntryHeaderSize);
    EntryHeader entry;
    // A damaged header ends the walk like the end of the archive: a negative
    // size would move backwards and a long length byte reads past its field.
    if (DecodeEntryHeader(bytes, &entry) != HeaderDamage::None) return false;
    CurrentEntry = entry;
    EntryDataEnd = ReadPosition + entry.Size;
    if (RequestedGroup == "ALL" || CurrentEntry.Group == RequestedGroup) return true;
    if (!Archive.Seek(CurrentEntry.Size, 1)) return false;
    ReadPosition = EntryDataEnd;
  }
}

void SkipEntryData() {
  if (ArchiveState != ArchiveStateKind::Reading) return;
  if (Archive.Seek(CurrentEntry.Size, 1)) ReadPosition += CurrentEntry.Size;
  CurrentEntry.Size = 0;
}

bool ExtractEntry(const ShortString& dest_dir) {
  if (ArchiveState != ArchiveStateKind::Reading) return false;
  const std::string dir = dest_dir.str();
  const std::string target = dir + CurrentEntry.Name.str();
  if (!UnsafeEntryName(CurrentEntry.Name).empty() || target.size() > kLongestPath) return AbandonEntry();

  // The data goes to a new file beside the target and replaces it only when
  // complete, so the target never holds a partial file.
  platform::File temp;
  std::string temp_path;
  int error = 0;
  if (!temp.CreateTemp(dir, &temp_path, &error)) return AbandonEntry();
  char* buffer = Buffer();
  for (;;) {
    const bool last = CurrentEntry.Size < static_cast<int32_t>(ChunkSize);
    const size_t chunk = last ? static_cast<size_t>(CurrentEntry.Size) : ChunkSize;
    if (Archive.Read(buffer, chunk) != static_cast<int64_t>(chunk)) return DiscardTemp(&temp, temp_path);
    ReadPosition += static_cast<int64_t>(chunk);
    if (temp.Write(buffer, chunk) != static_cast<int64_t>(chunk)) return DiscardTemp(&temp, temp_path);
    CurrentEntry.Size -= static_cast<int32_t>(chunk);
    if (last) break;
  }
  if (!temp.Close()) return DiscardTemp(&temp, temp_path);
  if (platform::PathExists(target)) platform::CopyPermissions(target, temp_path);
  if (platform::RenameOver(temp_path, target) != 0) return DiscardTemp(&temp, temp_path);
  return true;
}

void CloseArchive() {
  if (ArchiveState == ArchiveStateKind::Writing) {
    const bool stored = !WriteFailed && Archive.Seek(0, 0) &&
                        Archive.Write(ArchiveHeader, ArchiveHeaderSize) == static_cast<int64_t>(ArchiveHeaderSize);
    const bool closed = Archive.Close();
    LastWriteComplete = stored && closed && platform::RenameOver(WriteTempPath, WritePath) == 0;
    if (!LastWriteComplete) platform::RemoveFile(WriteTempPath);
  } else {
    Archive.Close();
  }
  ArchiveState = ArchiveStateKind::Closed;
}

bool CreateArchive(const std::string& path) {
  CloseArchive();
  LastWriteComplete = false;
  int error = 0;
  if (!Archive.CreateTemp(DirectoryOf(path), &WriteTempPath, &error)) return false;
  WritePath = path;
  WriteFailed = false;
  std::memset(ArchiveHeader, 0, sizeof ArchiveHeader);
  std::memcpy(ArchiveHeader, kSignature, sizeof kSignature);
  ArchiveHeader[5] = static_cast<uint8_t>(ArchiveVersion & 0xFF);
  ArchiveHeader[6] = static_cast<uint8_t>(ArchiveVersion >> 8);
  // Entries start after the header, which CloseArchive writes last.
  const uint8_t placeholder[ArchiveHeaderSize] = {};
  if (Archive.Write(placeholder, sizeof placeholder) != static_cast<int64_t>(sizeof placeholder)) WriteFailed = true;
  ArchiveState = ArchiveStateKind::Writing;
  return !WriteFailed;
}

bool AddEntry(const std::string& source_path, const ShortString& name, const ShortString& group) {
  if (ArchiveState != ArchiveStateKind::Writing || WriteFailed) return false;
  WriteFailed = true;  // until the whole entry is stored
  if (name.size() > 80 || group.size() > 6 || !UnsafeEntryName(PString<80>(name)).empty()) return false;
  platform::File source;
  int error = 0;
  if (!source.OpenRead(source_path, &error)) return false;
  const int64_t size = source.Size();
  if (size < 0 || size > 0x7FFFFFFF) return false;

  EntryHeader entry;
  entry.Signature = PString<4>(kSignature + 1, 4);
  entry.Name = PString<80>(name);
  entry.Size = static_cast<int32_t>(size);
  entry.Group = PString<6>(group);
  uint8_t bytes[EntryHeaderSize];
  EncodeEntryHeader(entry, bytes);
  if (Archive.Write(bytes, sizeof bytes) != static_cast<int64_t>(sizeof bytes)) return false;

  char* buffer = Buffer();
  int64_t left = size;
  while (left > 0) {
    const size_t chunk = left < static_cast<int64_t>(ChunkSize) ? static_cast<size_t>(left) : ChunkSize;
    if (source.Read(buffer, chunk) != static_cast<int64_t>(chunk)) return false;  // shrank or unreadable
    if (Archive.Write(buffer, chunk) != static_cast<int64_t>(chunk)) return false;
    left -= static_cast<int64_t>(chunk);
  }
  // A file that grew while it was read would not match its size field.
  if (source.Read(buffer, 1) != 0) return false;
  WriteFailed = false;
  return true;
}

bool ArchiveWritten() { return LastWriteComplete; }
