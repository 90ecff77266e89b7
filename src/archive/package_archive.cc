#include "archive/package_archive.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_system.h"

EntryHeader CurrentEntry;
ShortString RequestedGroup;
ArchiveStateKind ArchiveState = ArchiveStateKind::Closed;

namespace {

// The open archive. A regular file is read at positions; anything else (a
// pipe, a device) is a stream read in order, so passing over bytes there
// means reading them.
platform::File Archive;
ShortString ArchiveBase;
bool ArchiveIsStream = false;
int64_t StreamAt = 0;  // a stream: the bytes taken from it so far
int64_t ArchiveSize = 0;  // a file's size when opened; a stream's is not known
std::string Failure;  // why the last OpenArchive or ExtractEntry failed

// What the walks of the open archive have learned: every entry whose header
// was read, in archive order, from the first entry up to KnownEnd. A walk
// takes the entries known from here and reads headers only beyond. Per
// entry this costs one KnownEntry (24 bytes) and the name's bytes (at most
// 80) in KnownNames; it is freed when the archive is closed.
struct KnownEntry {
  int64_t data_at;
  int32_t size;
  uint32_t name_at;
  PString<6> group;
  uint8_t name_length;
};
static_assert(sizeof(KnownEntry) <= 24, "the per-entry bound stated above");
std::vector<KnownEntry> Known;
std::string KnownNames;
int64_t KnownEnd = 0;
bool EndKnown = false;  // no entry begins at KnownEnd: the archive ends or is damaged there
std::string EndDamage;  // the damage there, "" for the end of the archive
size_t DamagedEntry = SIZE_MAX;  // the entry in Known whose data runs past the end
size_t NextKnown = 0;   // the walk's next entry in Known
size_t GivenEntry = SIZE_MAX;  // the entry in Known FindNextEntry gave last

int64_t ReadPosition = 0;  // the first byte of the current entry's data not yet moved
int64_t EntryDataEnd = 0;  // where the current entry's data ends
std::vector<char> ChunkBuffer;

// Bytes read ahead: [AheadStart, AheadStart + AheadLength) of the archive, at
// the start of ChunkBuffer. One read there fetches the next headers and small
// entries' data together. Bytes read ahead are copied twice, so a read takes
// no more than a system call is worth; larger data is copied in the kernel.
int64_t AheadStart = 0;
size_t AheadLength = 0;
constexpr int64_t kReadAhead = 16384;

char* Buffer() {
  if (ChunkBuffer.empty()) ChunkBuffer.resize(ChunkSize);
  return ChunkBuffer.data();
}

// A stream: reads and drops its bytes up to `at`, through `scratch`.
bool PassStreamTo(int64_t at, char* scratch, size_t room) {
  while (StreamAt < at) {
    const int64_t got = Archive.Read(scratch, static_cast<size_t>(std::min<int64_t>(at - StreamAt, room)));
    if (got <= 0) return false;
    StreamAt += got;
  }
  return StreamAt == at;  // a stream cannot go back
}

// Reads up to `count` bytes at `at` into the buffer at `into`, which has
// room for the bytes of a stream passed over on the way. A file gives all it
// has; a stream gives what it has now, but at least `need` bytes unless it
// ends first, so the reader never waits for bytes it does not need yet.
int64_t ReadArchiveAt(char* into, size_t count, int64_t at, size_t room, size_t need) {
  if (!ArchiveIsStream) return Archive.ReadAt(into, count, at);
  if (!PassStreamTo(at, into, room)) return -1;
  size_t got = 0;
  while (got < need) {
    const int64_t n = Archive.ReadSome(into + got, count - got);
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
    StreamAt += n;
  }
  return static_cast<int64_t>(got);
}

// How many of the `count` bytes at `at` were read ahead, from the first on.
size_t AheadAt(int64_t at, size_t count) {
  if (at < AheadStart || at >= AheadStart + static_cast<int64_t>(AheadLength)) return 0;
  return std::min(count, static_cast<size_t>(AheadStart + static_cast<int64_t>(AheadLength) - at));
}

// Holds the archive's bytes from `at` on in the buffer, keeping those
// already there: at least `need` (fewer where the archive ends first), up to
// `end` where they can be had without waiting.
void ReadAhead(int64_t at, int64_t end, size_t need) {
  char* buffer = Buffer();
  const size_t kept = AheadAt(at, static_cast<size_t>(end - at));
  if (kept > 0) std::memmove(buffer, buffer + (at - AheadStart), kept);
  AheadStart = at;
  AheadLength = kept;
  const int64_t got = ReadArchiveAt(buffer + kept, static_cast<size_t>(end - at) - kept, at + kept, ChunkSize - kept,
                                    need > kept ? need - kept : 1);
  if (got > 0) AheadLength += static_cast<size_t>(got);
}

bool WalkAll = false;  // the filter is "ALL"
bool Wanted(const PString<6>& group) { return WalkAll || group == RequestedGroup; }

// Where reading ahead from `at` stops: kReadAhead bytes on, or before the
// first known entry this walk passes over, whose bytes a file need not give.
int64_t AheadLimit(int64_t at) {
  const int64_t limit = at + kReadAhead;
  if (ArchiveIsStream) return limit;
  for (size_t i = NextKnown; i < Known.size(); ++i) {
    const int64_t header_at = Known[i].data_at - static_cast<int64_t>(EntryHeaderSize);
    if (header_at >= limit) break;
    if (!Wanted(Known[i].group)) return std::max(header_at, at);
  }
  return limit;
}

std::string SystemReason() { return platform::ErrorText(platform::LastError()); }

EntryHeader HeaderOf(const KnownEntry& known) {
  EntryHeader entry;
  entry.Signature = PString<4>("ZRV\x1A");
  entry.Name = PString<80>(KnownNames.data() + known.name_at, known.name_length);
  entry.Size = known.size;
  entry.Group = known.group;
  return entry;
}

// No entry follows the known ones: the walks end there, at `damage` ("" for
// the end of the archive).
void EndWalksAt(const std::string& damage) {
  EndKnown = true;
  EndDamage = damage;
}

// A stream that ended before `at`, where the data of the last known entry
// should have ended, ended inside that data.
bool StreamEndedBefore(int64_t at) {
  if (!ArchiveIsStream || StreamAt >= at || Known.empty()) return false;
  DamagedEntry = Known.size() - 1;
  const KnownEntry& last = Known.back();
  EndWalksAt(DataPastEnd(last.data_at - static_cast<int64_t>(EntryHeaderSize), HeaderOf(last),
                         StreamAt - last.data_at));
  return true;
}

// Whether a valid entry header begins anywhere from `from` on, the bytes
// read ahead up to there included: then the header without the signature
// before it is damage, not trailing bytes. Reads the rest of the archive,
// up to the first such header that a file's size shows whole.
bool HeaderFollows(int64_t from) {
  HeaderSearch search;
  char* buffer = Buffer();
  int64_t next = AheadStart + static_cast<int64_t>(AheadLength);
  if (from < next) search.Feed(reinterpret_cast<const uint8_t*>(buffer + (from - AheadStart)),
                               static_cast<size_t>(next - from));
  AheadLength = 0;  // the buffer is the search's now
  for (;;) {
    if (!ArchiveIsStream && search.Found(ArchiveSize - next)) return true;
    const int64_t got = ArchiveIsStream ? Archive.ReadSome(buffer, ChunkSize) : Archive.ReadAt(buffer, ChunkSize, next);
    if (got <= 0) break;
    if (ArchiveIsStream) StreamAt += got;
    search.Feed(reinterpret_cast<const uint8_t*>(buffer), static_cast<size_t>(got));
    next += got;
  }
  return search.Found(ArchiveIsStream ? 0 : std::max<int64_t>(ArchiveSize - next, 0));
}

// Whether the walk took the data of the entry it met last (true at its
// start): then the data that follows a header is likely taken too.
bool TookLast = true;

// Reads the header at KnownEnd and adds its entry to Known; false at the end
// of the archive and at a damaged header, where every later walk ends too.
// Reading ahead with the header pays where the walk takes small entries;
// after an entry passed over, or a large one, the next header is read alone.
bool LearnNextEntry() {
  if (EndKnown) return false;
  const int64_t at = KnownEnd;
  if (AheadAt(at, EntryHeaderSize) < EntryHeaderSize) {
    const bool ahead = TookLast && (Known.empty() || Known.back().size < kReadAhead);
    ReadAhead(at, at + (ahead ? kReadAhead : static_cast<int64_t>(EntryHeaderSize)), EntryHeaderSize);
  }
  if (StreamEndedBefore(at)) return false;
  // Fewer than 98 bytes left are trailing bytes; a file that holds them but
  // did not give them could not be read, which must not pass for its end.
  if (AheadAt(at, EntryHeaderSize) < EntryHeaderSize) {
    const bool unread = !ArchiveIsStream && ArchiveSize - at >= static_cast<int64_t>(EntryHeaderSize);
    EndWalksAt(unread ? DamageAt(at, "cannot be read: " + SystemReason()) : std::string());
    return false;
  }
  // A damaged header ends the walks: a negative size would move backwards
  // and a long length byte reads past its field. Without the signature it
  // is damage only when a valid header follows; else trailing bytes.
  EntryHeader entry;
  const HeaderDamage damage =
      DecodeEntryHeader(reinterpret_cast<const uint8_t*>(ChunkBuffer.data() + (at - AheadStart)), &entry);
  if (damage == HeaderDamage::Signature) {
    EndWalksAt(HeaderFollows(at + 1) ? MissingSignature(at) : std::string());
    return false;
  }
  if (damage != HeaderDamage::None) {
    EndWalksAt(HeaderDamageAt(at, damage));
    return false;
  }
  const int64_t data_at = at + static_cast<int64_t>(EntryHeaderSize);
  Known.push_back({data_at, entry.Size, static_cast<uint32_t>(KnownNames.size()), entry.Group,
                   static_cast<uint8_t>(entry.Name.size())});
  KnownNames.append(entry.Name.data(), entry.Name.size());
  KnownEnd = data_at + entry.Size;
  // A file's size tells at once whether the data is all there; the walks
  // end after this entry, which no extraction can complete.
  if (!ArchiveIsStream && entry.Size > ArchiveSize - data_at) {
    DamagedEntry = Known.size() - 1;
    EndWalksAt(DataPastEnd(at, entry, ArchiveSize - data_at));
  }
  return true;
}

// Moves `count` bytes from the read position to `out`: from a file in the
// kernel, in one piece, where the platform can; what is left through the
// buffer, a chunk at a time.
bool CopyToFile(platform::File* out, size_t count) {
  AheadLength = 0;  // the copy may pass through the buffer
  char* buffer = Buffer();
  if (!ArchiveIsStream) {
    const int64_t copied = out->CopyInKernel(Archive, &ReadPosition, count);
    if (copied < 0) return false;
    count -= static_cast<size_t>(copied);
  } else if (!PassStreamTo(ReadPosition, buffer, ChunkSize)) {
    return false;
  }
  while (count > 0) {
    const size_t chunk = std::min<size_t>(count, ChunkSize);
    const int64_t got = ArchiveIsStream ? out->CopyFrom(Archive, nullptr, chunk, buffer)
                                        : out->CopyFrom(Archive, &ReadPosition, chunk, buffer);
    if (got != static_cast<int64_t>(chunk)) {
      // A stream that failed part-way has lost its place: its walk ends,
      // at damage when the stream ended inside this entry's data.
      if (ArchiveIsStream) {
        if (got > 0) StreamAt += got;
        if (got < 0 || !StreamEndedBefore(EntryDataEnd)) EndWalksAt(std::string());
      }
      return false;
    }
    if (ArchiveIsStream) {
      StreamAt += got;
      ReadPosition += got;
    }
    count -= chunk;
  }
  return true;
}

// After a failed extraction the reader stands after the entry, so the walk
// goes on with the next one. `reason` says why it failed.
bool AbandonEntry(const std::string& reason) {
  Failure = reason;
  ReadPosition = EntryDataEnd;
  CurrentEntry.Size = 0;
  return false;
}

// Drops the unfinished new file; the target keeps what it held. A read that
// came short, or failed, is the archive's fault: its damage when known.
bool DiscardNew(platform::NewFile* file, const std::string& reason) {
  file->Discard();
  return AbandonEntry(CurrentEntryDamaged() ? "damaged archive: " + EndDamage : reason);
}

void StartWalk(const ShortString& group) {
  RequestedGroup = group;
  WalkAll = group == "ALL";
  NextKnown = 0;
  GivenEntry = SIZE_MAX;
  TookLast = true;
  ReadPosition = EntryDataEnd = static_cast<int64_t>(ArchiveHeaderSize);
}

}  // namespace

bool OpenArchive(const ShortString& base_name, const ShortString& group) {
  RequestedGroup = group;
  CloseArchive();
  const std::string path = base_name.str() + ".zrv";
  if (path.size() > LongestTargetPath) {
    Failure = "path longer than 255 characters";
    return false;
  }
  int error = 0;
  if (!Archive.OpenRead(path, &error)) {
    Failure = platform::ErrorText(error);
    return false;
  }
  ArchiveIsStream = !Archive.IsRegularFile();
  ArchiveSize = ArchiveIsStream ? -1 : Archive.Size();
  StreamAt = 0;
  AheadLength = 0;
  uint8_t header[ArchiveHeaderSize];
  if (ReadArchiveAt(reinterpret_cast<char*>(header), ArchiveHeaderSize, 0, 0, ArchiveHeaderSize) !=
          static_cast<int64_t>(ArchiveHeaderSize) ||
      !IsArchiveHeader(header)) {
    Failure = "not a package archive (no signature, or not version 3)";
    Archive.Close();
    return false;
  }
  ArchiveBase = base_name;
  KnownEnd = static_cast<int64_t>(ArchiveHeaderSize);
  EndKnown = false;
  EndDamage.clear();
  DamagedEntry = SIZE_MAX;
  StartWalk(group);
  ArchiveState = ArchiveStateKind::Reading;
  return true;
}

bool RewindArchive(const ShortString& group) {
  if (ArchiveState != ArchiveStateKind::Reading) return false;
  if (ArchiveIsStream) return OpenArchive(ShortString(ArchiveBase), group);
  StartWalk(group);
  return true;
}

bool FindNextEntry() {
  if (ArchiveState != ArchiveStateKind::Reading) return false;
  for (;; ++NextKnown) {
    if (NextKnown == Known.size() && !LearnNextEntry()) return false;
    const KnownEntry& entry = Known[NextKnown];
    TookLast = Wanted(entry.group);
    if (!TookLast) continue;
    CurrentEntry = HeaderOf(entry);
    ReadPosition = entry.data_at;
    EntryDataEnd = entry.data_at + entry.size;
    GivenEntry = NextKnown++;
    return true;
  }
}

void SkipEntryData() {
  if (ArchiveState != ArchiveStateKind::Reading) return;
  ReadPosition = EntryDataEnd;
  CurrentEntry.Size = 0;
  TookLast = false;
}

bool ExtractEntry(const ShortString& dest_dir) {
  if (ArchiveState != ArchiveStateKind::Reading) return false;
  const std::string dir = dest_dir.str();
  const std::string target = dir + CurrentEntry.Name.str();
  const std::string unsafe = UnsafeEntryName(CurrentEntry.Name);
  if (!unsafe.empty()) return AbandonEntry("a name this system does not allow: " + unsafe);
  if (target.size() > LongestTargetPath) return AbandonEntry("path longer than 255 characters");
  // Data that is not all there is not begun.
  if (CurrentEntryDamaged() && !ArchiveIsStream) return AbandonEntry("damaged archive: " + EndDamage);

  // The data goes to a new file beside the target and replaces it only when
  // complete, so the target never holds a partial file.
  platform::NewFile fresh;
  int error = 0;
  if (!fresh.Create(dir, &error)) return AbandonEntry(platform::ErrorText(error));
  // Data read ahead goes from the buffer; a small rest is read ahead, with
  // what follows it where this walk wants that too; a larger one is copied
  // from the archive. A short archive and a full disk end alike: the new
  // file goes.
  while (CurrentEntry.Size > 0) {
    const size_t left = static_cast<size_t>(CurrentEntry.Size);
    if (left <= static_cast<size_t>(kReadAhead) && AheadAt(ReadPosition, left) < left)
      ReadAhead(ReadPosition, std::max(AheadLimit(ReadPosition), ReadPosition + static_cast<int64_t>(left)), 1);
    const size_t ahead = AheadAt(ReadPosition, left);
    size_t moved = ahead;
    if (ahead > 0) {
      if (fresh.file().Write(ChunkBuffer.data() + (ReadPosition - AheadStart), ahead) != static_cast<int64_t>(ahead))
        return DiscardNew(&fresh, SystemReason());
      ReadPosition += static_cast<int64_t>(ahead);
    } else {
      moved = left;
      if (left <= static_cast<size_t>(kReadAhead)) {
        StreamEndedBefore(EntryDataEnd);  // a stream that ended here: the damage
        return DiscardNew(&fresh, "the archive cannot be read");
      }
      if (!CopyToFile(&fresh.file(), left)) return DiscardNew(&fresh, SystemReason());
    }
    CurrentEntry.Size -= static_cast<int32_t>(moved);
  }
  const int published = fresh.Publish(target);
  if (published != 0) return AbandonEntry(platform::PublishErrorText(published));
  return true;
}

std::string FindArchiveDamage() {
  if (ArchiveState != ArchiveStateKind::Reading) return std::string();
  // The headers alone: reading the data along would copy the whole archive
  // once more, which costs more than a read per header saves.
  const bool took_last = TookLast;
  TookLast = false;
  while (LearnNextEntry()) {
  }
  TookLast = took_last;
  return EndDamage;
}

std::string WalkDamage() {
  return ArchiveState == ArchiveStateKind::Reading && EndKnown && NextKnown == Known.size() ? EndDamage
                                                                                            : std::string();
}

bool CurrentEntryDamaged() { return GivenEntry != SIZE_MAX && GivenEntry == DamagedEntry; }

std::string ReaderFailure() { return Failure; }

void CloseArchive() {
  Archive.Close();
  std::vector<KnownEntry>().swap(Known);
  std::string().swap(KnownNames);
  AheadLength = 0;
  ArchiveState = ArchiveStateKind::Closed;
}

bool ReadEntryData(const std::function<bool(const char* data, size_t count)>& take) {
  if (ArchiveState != ArchiveStateKind::Reading) return false;
  bool whole = true;
  while (CurrentEntry.Size > 0) {
    const size_t left = static_cast<size_t>(CurrentEntry.Size);
    // A small rest is read ahead with what follows it, as ExtractEntry does;
    // a larger one a chunk at a time.
    if (left <= static_cast<size_t>(kReadAhead) && AheadAt(ReadPosition, left) < left)
      ReadAhead(ReadPosition, std::max(AheadLimit(ReadPosition), ReadPosition + static_cast<int64_t>(left)), 1);
    size_t count = AheadAt(ReadPosition, left);
    const char* data;
    if (count > 0) {
      data = ChunkBuffer.data() + (ReadPosition - AheadStart);
    } else {
      AheadLength = 0;  // the buffer is reused
      count = std::min<size_t>(left, ChunkSize);
      data = Buffer();
      if (ReadArchiveAt(Buffer(), count, ReadPosition, ChunkSize, count) != static_cast<int64_t>(count)) {
        // A stream has lost its place: its walks end, at damage when it
        // ended inside this entry's data.
        if (ArchiveIsStream && !StreamEndedBefore(EntryDataEnd)) EndWalksAt(std::string());
        whole = false;
        break;
      }
    }
    ReadPosition += static_cast<int64_t>(count);
    CurrentEntry.Size -= static_cast<int32_t>(count);
    if (!take(data, count)) break;
  }
  if (CurrentEntry.Size > 0) AbandonEntry(whole ? std::string() : SystemReason());
  return whole;
}
