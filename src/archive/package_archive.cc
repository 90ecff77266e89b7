#include "archive/package_archive.h"

#include <algorithm>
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
// The read position, kept here: headers and data are read at it, so passing
// over an entry is an addition and costs no system call.
int64_t ReadPosition = 0;
int64_t EntryDataEnd = 0;               // where the current entry's data ends
std::vector<char> ChunkBuffer;          // one transfer buffer for every entry

// What earlier walks learned about the archive: consecutive entries of one
// group form a run, and the runs cover the archive from its first entry up to
// KnownEnd without a gap. The installing modes open the archive once per
// group; with the runs only the first walk reads every header, and later
// walks pass over other groups' runs without reading them. They hold while
// the archive is the same, unchanged file (see FileIdentity).
struct GroupRun {
  int64_t begin, end;
  PString<6> group;
};
// Archives of interleaved groups stop being learned there and are walked
// header by header; memory stays small whatever the archive holds.
constexpr size_t kMostRuns = 4096;
std::vector<GroupRun> KnownRuns;
platform::FileIdentity KnownArchive;
int64_t KnownEnd = -1;  // -1: nothing may be learned about this archive
size_t RunCursor = 0;   // no run before it ends after the read position

// Inside a known run of the requested group, and anywhere when the filter
// is "ALL", every byte belongs to entries the caller asked for, so one read
// there fetches the next headers and small entries' data together:
// [AheadStart, AheadStart + AheadLength) of the archive, held in
// ChunkBuffer. Bytes read ahead are copied twice, so a read takes no more
// than a system call is worth; larger data is copied in the kernel.
int64_t AheadStart = 0;
size_t AheadLength = 0;
constexpr int64_t kReadAhead = 16384;

// Writing state.
platform::NewFile ArchiveOut;
std::string WritePath;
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
    if (c == PathSep || (platform::kWindows && (c == '/' || c == ':'))) return path.substr(0, i);
  }
  return std::string();
}

// Keeps what was learned when the archive just opened is the same unchanged
// file, and starts afresh otherwise.
void RecallRuns() {
  platform::FileIdentity identity;
  if (!Archive.Identity(&identity) || identity.recent) {
    KnownRuns.clear();
    KnownEnd = -1;
  } else if (KnownEnd < 0 || !(identity == KnownArchive)) {
    KnownRuns.clear();
    KnownArchive = identity;
    KnownEnd = static_cast<int64_t>(ArchiveHeaderSize);
  }
  RunCursor = 0;
}

// Records a valid entry whose header was read at `at`, when it extends what
// is known without a gap.
void LearnEntry(int64_t at, int64_t end, const PString<6>& group) {
  if (at != KnownEnd) return;
  if (!KnownRuns.empty() && KnownRuns.back().group == group)
    KnownRuns.back().end = end;
  else if (KnownRuns.size() < kMostRuns)
    KnownRuns.push_back({at, end, group});
  else
    return;
  KnownEnd = end;
}

// Moves the read position past the known runs of other groups that begin
// where it stands.
void PassOverOtherGroups() {
  while (RunCursor < KnownRuns.size() && KnownRuns[RunCursor].end <= ReadPosition) ++RunCursor;
  while (RunCursor < KnownRuns.size() && KnownRuns[RunCursor].begin == ReadPosition &&
         !(KnownRuns[RunCursor].group == RequestedGroup))
    ReadPosition = KnownRuns[RunCursor++].end;
}

// The end of the known run of the requested group that holds `at`, or -1.
int64_t OwnRunEnd(int64_t at) {
  while (RunCursor < KnownRuns.size() && KnownRuns[RunCursor].end <= at) ++RunCursor;
  if (RunCursor < KnownRuns.size() && KnownRuns[RunCursor].begin <= at &&
      KnownRuns[RunCursor].group == RequestedGroup)
    return KnownRuns[RunCursor].end;
  return -1;
}

// How many of the `count` bytes at `at` were read ahead, from the first on.
size_t AheadAt(int64_t at, size_t count) {
  if (at < AheadStart || at >= AheadStart + static_cast<int64_t>(AheadLength)) return 0;
  return std::min(count, static_cast<size_t>(AheadStart + static_cast<int64_t>(AheadLength) - at));
}

// Where a read ahead from `at` may end: kReadAhead bytes on, and walking
// one group no further than the end of its known run that holds `at`; -1
// outside such a run.
int64_t AheadLimit(int64_t at) {
  if (RequestedGroup == "ALL") return at + kReadAhead;
  const int64_t run_end = OwnRunEnd(at);
  return run_end < 0 ? -1 : std::min<int64_t>(run_end, at + kReadAhead);
}

// Fills the buffer with the archive's bytes from `at` to `end` (fewer where
// the archive ends first).
void ReadAhead(int64_t at, int64_t end) {
  const int64_t got = Archive.ReadAt(Buffer(), static_cast<size_t>(end - at), at);
  AheadStart = at;
  AheadLength = got < 0 ? 0 : static_cast<size_t>(got);
}

// Reads the 98 header bytes at the read position: from the bytes read ahead,
// or with one read that fills the buffer where reading ahead is allowed, or
// else exactly those 98 bytes.
bool ReadHeader(uint8_t* bytes) {
  const int64_t at = ReadPosition;
  if (AheadAt(at, EntryHeaderSize) < EntryHeaderSize) {
    const int64_t limit = AheadLimit(at);
    if (limit < 0) return Archive.ReadAt(bytes, EntryHeaderSize, at) == static_cast<int64_t>(EntryHeaderSize);
    ReadAhead(at, limit);
    if (AheadAt(at, EntryHeaderSize) < EntryHeaderSize) return false;
  }
  std::memcpy(bytes, ChunkBuffer.data() + (at - AheadStart), EntryHeaderSize);
  return true;
}

// After a failed extraction the reader stands after the entry, so the walk
// goes on with the next one.
bool AbandonEntry() {
  ReadPosition = EntryDataEnd;
  CurrentEntry.Size = 0;
  return false;
}

// Drops the unfinished new file; the target keeps what it held.
bool DiscardNew(platform::NewFile* file) {
  file->Discard();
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
  if (platform::kWindows && IsDeviceName(text)) return "is a device name";
  return std::string();
}

bool OpenArchive(const ShortString& base_name, const ShortString& group) {
  RequestedGroup = group;
  CloseArchive();
  const std::string path = base_name.str() + ".zrv";
  if (path.size() > kLongestPath) return false;
  if (!Archive.OpenRead(path)) return false;
  const bool valid = Archive.Read(ArchiveHeader, ArchiveHeaderSize) == static_cast<int64_t>(ArchiveHeaderSize) &&
                     HasSignature(ArchiveHeader) && (ArchiveHeader[5] | ArchiveHeader[6] << 8) == ArchiveVersion;
  if (!valid) {
    Archive.Close();
    return false;
  }
  ReadPosition = static_cast<int64_t>(ArchiveHeaderSize);
  EntryDataEnd = ReadPosition;
  RecallRuns();
  AheadLength = 0;
  ArchiveState = ArchiveStateKind::Reading;
  return true;
}

bool FindNextEntry() {
  if (ArchiveState != ArchiveStateKind::Reading) return false;
  uint8_t bytes[EntryHeaderSize];
  const bool all = RequestedGroup == "ALL";
  for (;;) {
    if (!all) PassOverOtherGroups();
    const int64_t at = ReadPosition;
    if (!ReadHeader(bytes)) return false;
    ReadPosition += static_cast<int64_t>(EntryHeaderSize);
    EntryHeader entry;
    // A damaged header ends the walk like the end of the archive: a negative
    // size would move backwards and a long length byte reads past its field.
    if (DecodeEntryHeader(bytes, &entry) != HeaderDamage::None) return false;
    CurrentEntry = entry;
    EntryDataEnd = ReadPosition + entry.Size;
    LearnEntry(at, EntryDataEnd, entry.Group);
    if (all || CurrentEntry.Group == RequestedGroup) return true;
    ReadPosition = EntryDataEnd;
  }
}

void SkipEntryData() {
  if (ArchiveState != ArchiveStateKind::Reading) return;
  ReadPosition += CurrentEntry.Size;
  CurrentEntry.Size = 0;
}

bool ExtractEntry(const ShortString& dest_dir) {
  if (ArchiveState != ArchiveStateKind::Reading) return false;
  const std::string dir = dest_dir.str();
  const std::string target = dir + CurrentEntry.Name.str();
  if (!UnsafeEntryName(CurrentEntry.Name).empty() || target.size() > kLongestPath) return AbandonEntry();

  // The data goes to a new file beside the target and replaces it only when
  // complete, so the target never holds a partial file.
  platform::NewFile fresh;
  if (!fresh.Create(dir)) return AbandonEntry();
  char* buffer = Buffer();
  for (;;) {
    const bool last = CurrentEntry.Size < static_cast<int32_t>(ChunkSize);
    const size_t chunk = last ? static_cast<size_t>(CurrentEntry.Size) : ChunkSize;
    // A chunk read ahead goes from the buffer. One that begins in the bytes
    // read ahead but runs past them is read ahead again from its start when
    // one read holds it (the next headers come along); any other is copied
    // from the archive. A short archive and a full disk end alike: the new
    // file goes.
    size_t ahead = AheadAt(ReadPosition, chunk);
    if (ahead > 0 && ahead < chunk) {
      const int64_t limit = AheadLimit(ReadPosition);
      if (limit >= ReadPosition + static_cast<int64_t>(chunk)) {
        ReadAhead(ReadPosition, limit);
        ahead = AheadAt(ReadPosition, chunk);
      }
    }
    if (chunk > 0 && ahead == chunk) {
      if (fresh.file().Write(buffer + (ReadPosition - AheadStart), chunk) != static_cast<int64_t>(chunk))
        return DiscardNew(&fresh);
      ReadPosition += static_cast<int64_t>(chunk);
    } else if (chunk > 0) {
      AheadLength = 0;  // the copy may pass through the buffer
      if (fresh.file().CopyFrom(Archive, &ReadPosition, chunk, buffer) != static_cast<int64_t>(chunk))
        return DiscardNew(&fresh);
    }
    CurrentEntry.Size -= static_cast<int32_t>(chunk);
    if (last) break;
  }
  if (fresh.Publish(target) != 0) return AbandonEntry();
  return true;
}

void CloseArchive() {
  if (ArchiveState == ArchiveStateKind::Writing) {
    const bool stored = !WriteFailed && ArchiveOut.file().Seek(0, 0) &&
                        ArchiveOut.file().Write(ArchiveHeader, ArchiveHeaderSize) == static_cast<int64_t>(ArchiveHeaderSize);
    LastWriteComplete = stored && ArchiveOut.Publish(WritePath) == 0;
    ArchiveOut.Discard();
  } else {
    Archive.Close();
  }
  ArchiveState = ArchiveStateKind::Closed;
}

bool CreateArchive(const std::string& path) {
  CloseArchive();
  LastWriteComplete = false;
  if (!ArchiveOut.Create(DirectoryOf(path))) return false;
  WritePath = path;
  WriteFailed = false;
  std::memset(ArchiveHeader, 0, sizeof ArchiveHeader);
  std::memcpy(ArchiveHeader, kSignature, sizeof kSignature);
  ArchiveHeader[5] = static_cast<uint8_t>(ArchiveVersion & 0xFF);
  ArchiveHeader[6] = static_cast<uint8_t>(ArchiveVersion >> 8);
  // Entries start after the header, which CloseArchive writes last.
  const uint8_t placeholder[ArchiveHeaderSize] = {};
  if (ArchiveOut.file().Write(placeholder, sizeof placeholder) != static_cast<int64_t>(sizeof placeholder))
    WriteFailed = true;
  ArchiveState = ArchiveStateKind::Writing;
  return !WriteFailed;
}

bool AddEntry(const std::string& source_path, const ShortString& name, const ShortString& group) {
  if (ArchiveState != ArchiveStateKind::Writing || WriteFailed) return false;
  WriteFailed = true;  // until the whole entry is stored
  if (name.size() > 80 || group.size() > 6 || !UnsafeEntryName(PString<80>(name)).empty()) return false;
  platform::File source;
  if (!source.OpenRead(source_path)) return false;
  const int64_t size = source.Size();
  if (size < 0 || size > 0x7FFFFFFF) return false;

  EntryHeader entry;
  entry.Signature = PString<4>(kSignature + 1, 4);
  entry.Name = PString<80>(name);
  entry.Size = static_cast<int32_t>(size);
  entry.Group = PString<6>(group);
  uint8_t bytes[EntryHeaderSize];
  EncodeEntryHeader(entry, bytes);
  if (ArchiveOut.file().Write(bytes, sizeof bytes) != static_cast<int64_t>(sizeof bytes)) return false;

  char* buffer = Buffer();
  int64_t left = size;
  while (left > 0) {
    const size_t chunk = left < static_cast<int64_t>(ChunkSize) ? static_cast<size_t>(left) : ChunkSize;
    if (source.Read(buffer, chunk) != static_cast<int64_t>(chunk)) return false;  // shrank or unreadable
    if (ArchiveOut.file().Write(buffer, chunk) != static_cast<int64_t>(chunk)) return false;
    left -= static_cast<int64_t>(chunk);
  }
  // A file that grew while it was read would not match its size field.
  if (source.Read(buffer, 1) != 0) return false;
  WriteFailed = false;
  return true;
}

bool ArchiveWritten() { return LastWriteComplete; }
