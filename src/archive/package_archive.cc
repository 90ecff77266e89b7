#include "archive/package_archive.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace {

// Bytes read ahead are copied twice, so a read takes no more than a system
// call is worth; larger data is copied in the kernel.
constexpr int64_t kReadAhead = 16384;

using Kind = ArchiveFailure::Kind;

// Why a write to a new file stopped, taken right after it.
ArchiveFailure NotAnArchive() {
  return ArchiveFailure::Of(ArchiveFailure::Kind::CannotOpen, "not a package archive (no signature, or not version 3)");
}

std::string WriteFailure() {
  const int error = platform::LastError();
  return platform::ErrorText(error != 0 ? error : platform::NoRoomError());
}

}  // namespace

struct PackageArchive::KnownEntry {
  int64_t data_at;
  int32_t size;
  uint32_t name_at;
  PString<6> group;
  uint8_t name_length;
  static void CheckSize() { static_assert(sizeof(KnownEntry) <= 24, "the per-entry bound stated in the header"); }
};

PackageArchive::PackageArchive() = default;
PackageArchive::~PackageArchive() = default;

char* PackageArchive::Buffer() {
  if (buffer_.empty()) buffer_.resize(ChunkSize);
  return buffer_.data();
}

std::string PackageArchive::ReadFailure(int64_t at, int error) const {
  return DamageAt(at, "cannot be read: " +
                          (error != 0 ? platform::ErrorText(error) : std::string("the archive ended early")));
}

ArchiveFailure PackageArchive::ReadFailed(int64_t at, int error) {
  return ArchiveFailure::Of(Kind::CannotRead, ReadFailure(at, error));
}

// A stream: reads and drops its bytes up to `at`, through `scratch`. False
// when it failed (*error) or ended first (*error 0), or stands beyond `at`.
bool PackageArchive::PassStreamTo(int64_t at, char* scratch, size_t room, int* error) {
  *error = 0;
  while (stream_at_ < at) {
    const int64_t got = source_->ReadSome(scratch, static_cast<size_t>(std::min<int64_t>(at - stream_at_, room)), error);
    if (got <= 0) return false;
    stream_at_ += got;
  }
  return stream_at_ == at;  // a stream cannot go back
}

// Reads up to `count` bytes at `at` into the buffer at `into`, which has
// room for the bytes of a stream passed over on the way. A file gives all it
// has; a stream gives what it has now, but at least `need` bytes unless it
// ends first, so the reader never waits for bytes it does not need yet.
// -1 when a read failed (*error) or a stream cannot reach `at`.
int64_t PackageArchive::ReadArchiveAt(char* into, size_t count, int64_t at, size_t room, size_t need, int* error) {
  if (!stream_) return source_->ReadAt(into, count, at, error);
  if (!PassStreamTo(at, into, room, error)) return -1;
  size_t got = 0;
  while (got < need) {
    const int64_t n = source_->ReadSome(into + got, count - got, error);
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
    stream_at_ += n;
  }
  return static_cast<int64_t>(got);
}

// How many of the `count` bytes at `at` were read ahead, from the first on.
size_t PackageArchive::AheadAt(int64_t at, size_t count) const {
  if (at < ahead_start_ || at >= ahead_start_ + static_cast<int64_t>(ahead_length_)) return 0;
  return std::min(count, static_cast<size_t>(ahead_start_ + static_cast<int64_t>(ahead_length_) - at));
}

// Holds the archive's bytes from `at` on in the buffer, keeping those
// already there: at least `need` (fewer where the archive ends first), up to
// `end` where they can be had without waiting. Returns the code of a read
// that failed, else 0.
int PackageArchive::ReadAhead(int64_t at, int64_t end, size_t need) {
  char* buffer = Buffer();
  const size_t kept = AheadAt(at, static_cast<size_t>(end - at));
  if (kept > 0) std::memmove(buffer, buffer + (at - ahead_start_), kept);
  ahead_start_ = at;
  ahead_length_ = kept;
  int error = 0;
  const int64_t got = ReadArchiveAt(buffer + kept, static_cast<size_t>(end - at) - kept, at + kept, ChunkSize - kept,
                                    need > kept ? need - kept : 1, &error);
  if (got > 0) ahead_length_ += static_cast<size_t>(got);
  return error;
}

bool PackageArchive::Wanted(const PString<6>& group) const { return walk_all_ || group == group_; }

// Where reading ahead from `at` stops: kReadAhead bytes on, or before the
// first known entry this walk passes over, whose bytes a file need not give.
int64_t PackageArchive::AheadLimit(int64_t at) const {
  const int64_t limit = at + kReadAhead;
  if (stream_) return limit;
  for (size_t i = next_known_; i < known_.size(); ++i) {
    const int64_t header_at = known_[i].data_at - static_cast<int64_t>(EntryHeaderSize);
    if (header_at >= limit) break;
    if (!Wanted(known_[i].group)) return std::max(header_at, at);
  }
  return limit;
}

EntryHeader PackageArchive::HeaderOf(const KnownEntry& known) const {
  EntryHeader entry;
  entry.Signature = PString<4>("ZRV\x1A");
  entry.Name = PString<80>(known_names_.data() + known.name_at, known.name_length);
  entry.Size = known.size;
  entry.Group = known.group;
  return entry;
}

// No entry follows the known ones: the walks end there, as `end` says.
void PackageArchive::EndWalksAt(ArchiveFailure end) {
  end_known_ = true;
  end_ = std::move(end);
}

// A stream that ended before `at`, where the data of the last known entry
// should have ended, ended inside that data.
bool PackageArchive::StreamEndedBefore(int64_t at) {
  if (!stream_ || stream_at_ >= at || known_.empty()) return false;
  damaged_entry_ = known_.size() - 1;
  const KnownEntry& last = known_.back();
  EndWalksAt(ArchiveFailure::Of(Kind::Damaged, DataPastEnd(last.data_at - static_cast<int64_t>(EntryHeaderSize),
                                                           HeaderOf(last), stream_at_ - last.data_at)));
  return true;
}

// Whether a valid entry header begins anywhere from `from` on, the bytes
// read ahead up to there included: then the header without the signature
// before it is damage, not trailing bytes. Reads the rest of the archive,
// up to the first such header that a file's size shows whole. A read that
// fails, or a file that ends before its size, leaves the answer open: the
// walks end there with CannotRead.
PackageArchive::Search PackageArchive::HeaderFollows(int64_t from) {
  HeaderSearch search;
  char* buffer = Buffer();
  int64_t next = ahead_start_ + static_cast<int64_t>(ahead_length_);
  if (from < next) search.Feed(reinterpret_cast<const uint8_t*>(buffer + (from - ahead_start_)),
                               static_cast<size_t>(next - from));
  ahead_length_ = 0;  // the buffer is the search's now
  for (;;) {
    if (!stream_ && search.Found(std::max<int64_t>(size_ - next, 0))) return Search::Found;
    if (!stream_ && next >= size_) return Search::NotFound;
    int error = 0;
    const int64_t got = stream_ ? source_->ReadSome(buffer, ChunkSize, &error)
                                : source_->ReadAt(buffer, ChunkSize, next, &error);
    if (got < 0 || (got == 0 && !stream_)) {
      EndWalksAt(ReadFailed(next, error));
      return Search::Failed;
    }
    if (got == 0) return search.Found(0) ? Search::Found : Search::NotFound;
    if (stream_) stream_at_ += got;
    search.Feed(reinterpret_cast<const uint8_t*>(buffer), static_cast<size_t>(got));
    next += got;
  }
}

// Reads the header at known_end_ and adds its entry to known_; false at the
// end of the archive, at a damaged header and where a read fails, where
// every later walk ends too. Reading ahead with the header pays where the
// walk takes small entries; after an entry passed over, or a large one, the
// next header is read alone.
bool PackageArchive::LearnNextEntry() {
  if (end_known_) return false;
  const int64_t at = known_end_;
  int error = 0;
  if (AheadAt(at, EntryHeaderSize) < EntryHeaderSize) {
    const bool ahead = took_last_ && (known_.empty() || known_.back().size < kReadAhead);
    error = ReadAhead(at, at + (ahead ? kReadAhead : static_cast<int64_t>(EntryHeaderSize)), EntryHeaderSize);
  }
  // Fewer than 98 bytes left are trailing bytes; a file that holds them but
  // did not give them could not be read, which must not pass for its end.
  // A stream that ended before `at` ended inside the last entry's data.
  if (AheadAt(at, EntryHeaderSize) < EntryHeaderSize) {
    const int64_t got_to = ahead_start_ + static_cast<int64_t>(ahead_length_);
    if (error != 0)
      EndWalksAt(ReadFailed(std::max(at, got_to), error));
    else if (StreamEndedBefore(at))
      return false;
    else if (!stream_ && size_ - at >= static_cast<int64_t>(EntryHeaderSize))
      EndWalksAt(ReadFailed(std::max(at, got_to), 0));
    else
      EndWalksAt(ArchiveFailure());
    return false;
  }
  // A damaged header ends the walks: a negative size would move backwards
  // and a long length byte reads past its field. Without the signature it
  // is damage only when a valid header follows; else trailing bytes.
  EntryHeader entry;
  const HeaderDamage damage =
      DecodeEntryHeader(reinterpret_cast<const uint8_t*>(buffer_.data() + (at - ahead_start_)), &entry);
  if (damage == HeaderDamage::Signature) {
    const Search found = HeaderFollows(at + 1);
    if (found != Search::Failed)
      EndWalksAt(found == Search::Found ? ArchiveFailure::Of(Kind::Damaged, MissingSignature(at)) : ArchiveFailure());
    return false;
  }
  if (damage != HeaderDamage::None) {
    EndWalksAt(ArchiveFailure::Of(Kind::Damaged, HeaderDamageAt(at, damage)));
    return false;
  }
  const int64_t data_at = at + static_cast<int64_t>(EntryHeaderSize);
  known_.push_back({data_at, entry.Size, static_cast<uint32_t>(known_names_.size()), entry.Group,
                    static_cast<uint8_t>(entry.Name.size())});
  known_names_.append(entry.Name.data(), entry.Name.size());
  known_end_ = data_at + entry.Size;
  // A file's size tells at once whether the data is all there; the walks
  // end after this entry, which no extraction can complete.
  if (!stream_ && entry.Size > size_ - data_at) {
    damaged_entry_ = known_.size() - 1;
    EndWalksAt(ArchiveFailure::Of(Kind::Damaged, DataPastEnd(at, entry, size_ - data_at)));
  }
  return true;
}

// Moves `count` bytes from the read position to `out`: from a file in the
// kernel, in one piece, where the platform can; what is left through the
// buffer, a chunk at a time.
ArchiveFailure PackageArchive::CopyToFile(platform::File* out, size_t count) {
  ahead_length_ = 0;  // the copy may pass through the buffer
  char* buffer = Buffer();
  int error = 0;
  if (!stream_ && source_->KernelFile()) {
    const int64_t copied = out->CopyInKernel(*source_->KernelFile(), &read_position_, count, &error);
    if (copied < 0) return ArchiveFailure::Of(Kind::NotWritten, platform::ErrorText(error));
    count -= static_cast<size_t>(copied);
  }
  while (count > 0) {
    const size_t chunk = std::min<size_t>(count, ChunkSize);
    const int64_t got = ReadArchiveAt(buffer, chunk, read_position_, ChunkSize, chunk, &error);
    if (got != static_cast<int64_t>(chunk)) {
      // A stream that failed part-way has lost its place: its walk ends,
      // at damage when the stream ended inside this entry's data.
      if (stream_ && (error != 0 || !StreamEndedBefore(entry_data_end_))) EndWalksAt(ReadFailed(stream_at_, error));
      return ArchiveFailure::Of(Kind::NotWritten, ReadFailure(read_position_ + std::max<int64_t>(got, 0), error));
    }
    if (out->Write(buffer, chunk) != static_cast<int64_t>(chunk))
      return ArchiveFailure::Of(Kind::NotWritten, WriteFailure());
    read_position_ += got;
    count -= chunk;
  }
  return ArchiveFailure();
}

// After a failed extraction the reader stands after the entry, so the walk
// goes on with the next one. `reason` says why it failed.
ArchiveFailure PackageArchive::AbandonEntry(const std::string& reason) {
  read_position_ = entry_data_end_;
  entry_.Size = 0;
  return ArchiveFailure::Of(Kind::NotWritten, reason);
}

// Drops the unfinished new file; the target keeps what it held. A read that
// came short, or failed, is the archive's fault: its damage when known.
ArchiveFailure PackageArchive::DiscardNew(platform::NewFile* file, const std::string& reason) {
  file->Discard();
  return AbandonEntry(CurrentEntryDamaged() ? "damaged archive: " + end_.reason : reason);
}

void PackageArchive::StartWalk(const ShortString& group) {
  group_ = group;
  walk_all_ = group == "ALL";
  next_known_ = 0;
  given_entry_ = SIZE_MAX;
  took_last_ = true;
  entry_ = EntryHeader();
  read_position_ = entry_data_end_ = static_cast<int64_t>(ArchiveHeaderSize);
}

// Reads the whole stream once into a file without a name, which the reader
// then reads as any file. Its first bytes are looked at before anything is
// copied: a stream that does not begin as an archive does is refused, however
// long it would run. The copy has no name, so a copy that stops (the
// temporary directory full) leaves nothing behind.
ArchiveFailure PackageArchive::CopyStream() {
  char* buffer = Buffer();
  int64_t size = 0;
  int error = 0;
  while (size < static_cast<int64_t>(ArchiveHeaderSize)) {
    const int64_t got = source_->ReadSome(buffer + size, ArchiveHeaderSize - static_cast<size_t>(size), &error);
    if (got < 0) return ReadFailed(size, error);
    if (got == 0) break;
    size += got;
  }
  if (size < static_cast<int64_t>(ArchiveHeaderSize) || !IsArchiveHeader(reinterpret_cast<const uint8_t*>(buffer)))
    return NotAnArchive();
  platform::File copy;
  if (!copy.OpenScratch(&error))
    return ArchiveFailure::Of(Kind::CannotOpen, "cannot hold a copy of the stream: " + platform::ErrorText(error));
  const auto full = [&size] {
    return ArchiveFailure::Of(Kind::CannotOpen, "cannot hold a copy of the stream in the temporary directory (" +
                                                    std::to_string(size) + " bytes copied): " + WriteFailure());
  };
  if (copy.Write(buffer, static_cast<size_t>(size)) != size) return full();
  for (;;) {
    const int64_t got = source_->ReadSome(buffer, ChunkSize, &error);
    if (got < 0) return ReadFailed(size, error);
    if (got == 0) break;
    if (copy.Write(buffer, static_cast<size_t>(got)) != got) return full();
    size += got;
  }
  source_ = std::make_unique<FileSource>(std::move(copy), size);
  return ArchiveFailure();
}

ArchiveFailure PackageArchive::Open(const std::string& path, StreamUse use) {
  Close();
  if (path.size() > LongestTargetPath) return ArchiveFailure::Of(Kind::CannotOpen, "path longer than 255 characters");
  std::unique_ptr<ArchiveSource> source;
  const int error = OpenFileSource(path, &source);
  if (error != 0) return ArchiveFailure::Of(Kind::CannotOpen, platform::ErrorText(error));
  return Open(std::move(source), use);
}

ArchiveFailure PackageArchive::Open(std::unique_ptr<ArchiveSource> source, StreamUse use) {
  Close();
  source_ = std::move(source);
  if (source_->IsStream() && use == StreamUse::CopyFirst) {
    const ArchiveFailure copied = CopyStream();
    if (copied) {
      Close();
      return copied;
    }
  }
  stream_ = source_->IsStream();
  size_ = source_->Size();
  stream_at_ = 0;
  ahead_length_ = 0;
  uint8_t header[ArchiveHeaderSize];
  int error = 0;
  const int64_t got = ReadArchiveAt(reinterpret_cast<char*>(header), ArchiveHeaderSize, 0, 0, ArchiveHeaderSize, &error);
  if (got < 0) {
    Close();
    return ReadFailed(0, error);
  }
  if (got != static_cast<int64_t>(ArchiveHeaderSize) || !IsArchiveHeader(header)) {
    Close();
    return NotAnArchive();
  }
  known_end_ = static_cast<int64_t>(ArchiveHeaderSize);
  StartWalk(ShortString("ALL"));
  return ArchiveFailure();
}

void PackageArchive::Rewind(const ShortString& group) {
  if (!IsOpen()) return;
  walk_refused_ = stream_ && (!known_.empty() || end_known_);
  StartWalk(group);
}

bool PackageArchive::FindNextEntry() {
  if (!IsOpen() || walk_refused_) return false;
  for (;; ++next_known_) {
    if (next_known_ == known_.size() && !LearnNextEntry()) return false;
    const KnownEntry& entry = known_[next_known_];
    took_last_ = Wanted(entry.group);
    if (!took_last_) continue;
    entry_ = HeaderOf(entry);
    read_position_ = entry.data_at;
    entry_data_end_ = entry.data_at + entry.size;
    given_entry_ = next_known_++;
    return true;
  }
}

void PackageArchive::SkipEntryData() {
  if (!IsOpen()) return;
  read_position_ = entry_data_end_;
  entry_.Size = 0;
  took_last_ = false;
}

ArchiveFailure PackageArchive::ExtractEntry(const platform::Place& dest_dir, std::string* unflushed) {
  if (!IsOpen() || given_entry_ == SIZE_MAX) return ArchiveFailure::Of(Kind::NotWritten, "no entry to extract");
  const platform::Place target = dest_dir.Child(entry_.Name.str());
  const std::string unsafe = UnsafeEntryName(entry_.Name);
  if (!unsafe.empty()) return AbandonEntry("a name this system does not allow: " + unsafe);
  if (target.Joined().size() > LongestTargetPath) return AbandonEntry("path longer than 255 characters");
  // Data that is not all there is not begun.
  if (CurrentEntryDamaged() && !stream_) return AbandonEntry("damaged archive: " + end_.reason);

  // The data goes to a new file beside the target and replaces it only when
  // complete, so the target never holds a partial file.
  platform::NewFile fresh;
  int error = 0;
  if (!fresh.CreateFor(target, &error)) return AbandonEntry(platform::ErrorText(error));
  // Data read ahead goes from the buffer; a small rest is read ahead, with
  // what follows it where this walk wants that too; a larger one is copied
  // from the archive. A short archive and a full disk end alike: the new
  // file goes.
  while (entry_.Size > 0) {
    const size_t left = static_cast<size_t>(entry_.Size);
    if (left <= static_cast<size_t>(kReadAhead) && AheadAt(read_position_, left) < left)
      error = ReadAhead(read_position_, std::max(AheadLimit(read_position_), read_position_ + static_cast<int64_t>(left)), 1);
    const size_t ahead = AheadAt(read_position_, left);
    size_t moved = ahead;
    if (ahead > 0) {
      if (fresh.file().Write(buffer_.data() + (read_position_ - ahead_start_), ahead) != static_cast<int64_t>(ahead))
        return DiscardNew(&fresh, WriteFailure());
      read_position_ += static_cast<int64_t>(ahead);
    } else {
      moved = left;
      if (left <= static_cast<size_t>(kReadAhead)) {
        // A stream that ended here is the damage; one that failed has lost
        // its place, and its walks end.
        if (stream_ && (error != 0 || !StreamEndedBefore(entry_data_end_)))
          EndWalksAt(ReadFailed(read_position_, error));
        return DiscardNew(&fresh, ReadFailure(read_position_, error));
      }
      const ArchiveFailure copied = CopyToFile(&fresh.file(), left);
      if (copied) return DiscardNew(&fresh, copied.reason);
    }
    entry_.Size -= static_cast<int32_t>(moved);
  }
  int flush_error = 0;
  const int published = fresh.Publish(target, &flush_error);
  if (published != 0) return AbandonEntry(platform::PublishErrorText(published));
  if (flush_error != 0 && unflushed) *unflushed = platform::UnflushedText(flush_error);
  return ArchiveFailure();
}

ArchiveFailure PackageArchive::Check() {
  if (!IsOpen()) return ArchiveFailure::Of(Kind::CannotRead, "the archive is not open");
  // The headers alone: reading the data along would copy the whole archive
  // once more, which costs more than a read per header saves.
  const bool took_last = took_last_;
  took_last_ = false;
  while (LearnNextEntry()) {
  }
  took_last_ = took_last;
  return end_;
}

ArchiveFailure PackageArchive::WalkEnd() const {
  if (walk_refused_)
    return ArchiveFailure::Of(Kind::CannotRead, "a stream is read once, in order: it cannot be walked again");
  return IsOpen() && end_known_ && next_known_ == known_.size() ? end_ : ArchiveFailure();
}

bool PackageArchive::CurrentEntryDamaged() const { return given_entry_ != SIZE_MAX && given_entry_ == damaged_entry_; }

void PackageArchive::Close() {
  source_.reset();
  std::vector<KnownEntry>().swap(known_);
  std::string().swap(known_names_);
  known_end_ = 0;
  end_known_ = false;
  end_ = ArchiveFailure();
  damaged_entry_ = SIZE_MAX;
  walk_refused_ = false;
  stream_ = false;
  ahead_length_ = 0;
  StartWalk(ShortString("ALL"));
}

ArchiveFailure PackageArchive::ReadEntryData(const std::function<bool(const char* data, size_t count)>& take) {
  if (!IsOpen()) return ArchiveFailure::Of(Kind::CannotRead, "the archive is not open");
  while (entry_.Size > 0) {
    const size_t left = static_cast<size_t>(entry_.Size);
    int error = 0;
    // A small rest is read ahead with what follows it, as ExtractEntry does;
    // a larger one a chunk at a time.
    if (left <= static_cast<size_t>(kReadAhead) && AheadAt(read_position_, left) < left)
      error = ReadAhead(read_position_, std::max(AheadLimit(read_position_), read_position_ + static_cast<int64_t>(left)), 1);
    size_t count = AheadAt(read_position_, left);
    const char* data;
    if (count > 0) {
      data = buffer_.data() + (read_position_ - ahead_start_);
    } else {
      ahead_length_ = 0;  // the buffer is reused
      count = std::min<size_t>(left, ChunkSize);
      data = Buffer();
      const int64_t got = error != 0 ? -1 : ReadArchiveAt(Buffer(), count, read_position_, ChunkSize, count, &error);
      if (got != static_cast<int64_t>(count)) {
        const int64_t failed_at = read_position_ + std::max<int64_t>(got, 0);
        // A stream has lost its place: its walks end, at damage when it
        // ended inside this entry's data.
        const bool damaged = error == 0 && (StreamEndedBefore(entry_data_end_) || CurrentEntryDamaged());
        if (stream_ && !damaged) EndWalksAt(ReadFailed(failed_at, error));
        const ArchiveFailure failure = damaged ? ArchiveFailure::Of(Kind::Damaged, end_.reason)
                                               : ReadFailed(failed_at, error);
        AbandonEntry(std::string());
        return failure;
      }
    }
    read_position_ += static_cast<int64_t>(count);
    entry_.Size -= static_cast<int32_t>(count);
    if (!take(data, count)) break;
  }
  if (entry_.Size > 0) AbandonEntry(std::string());
  return ArchiveFailure();
}
