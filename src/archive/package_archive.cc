#include "archive/package_archive.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "support/files.h"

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

// A read at `at` failed (`error`), or came short (0) where the archive
// should hold more.
ArchiveFailure ReadFailed(int64_t at, int error) {
  return ArchiveFailure::Of(Kind::CannotRead, CannotReadAt(at, error));
}

// Why an entry was not written when the archive is damaged there.
std::string DamagedArchive(const std::string& damage) { return "damaged archive: " + damage; }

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

size_t PackageArchive::KnownEntryCount() const { return known_.size(); }

EntryHeader PackageArchive::KnownEntryAt(size_t index) const { return HeaderOf(known_[index]); }

std::string_view PackageArchive::KnownEntryName(size_t index) const {
  return {known_names_.data() + known_[index].name_at, known_[index].name_length};
}

// No entry follows the known ones: the walks end there, as `end` says.
void PackageArchive::EndWalksAt(ArchiveFailure end) {
  end_known_ = true;
  end_ = std::move(end);
}

// Whether a stream ended before `at`, where the data of the last known
// entry should have ended: then it ended inside that data.
bool PackageArchive::StreamEndedBefore(int64_t at) const { return stream_ && stream_at_ < at && !known_.empty(); }

// The stream ended inside the last known entry's data: that entry is the
// damage, and the walks end after it.
void PackageArchive::EndWalksInLastEntry() {
  damaged_entry_ = known_.size() - 1;
  const KnownEntry& last = known_.back();
  EndWalksAt(ArchiveFailure::Of(Kind::Damaged, DataPastEnd(last.data_at - static_cast<int64_t>(EntryHeaderSize),
                                                           HeaderOf(last), stream_at_ - last.data_at)));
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
      EndWalksInLastEntry();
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

// The read of the current entry's data at `at` failed (`error`) or came
// short (0). Where the archive ended inside this entry's data that is its
// damage; else the read failed, and a stream, which has lost its place,
// ends its walks there.
ArchiveFailure PackageArchive::EntryDataFailed(int64_t at, int error) {
  if (error == 0 && StreamEndedBefore(entry_data_end_)) EndWalksInLastEntry();
  if (error == 0 && CurrentEntryDamaged()) return ArchiveFailure::Of(Kind::Damaged, end_.reason);
  ArchiveFailure failed = ReadFailed(at, error);
  if (stream_) EndWalksAt(failed);
  return failed;
}

// The next piece of the current entry's data, in the buffer: a small rest
// is read ahead with what follows it where this walk wants that too, a
// larger one read a chunk at a time. Moves the reader past the piece. A
// read that fails fails the piece, though bytes before it were read ahead.
ArchiveFailure PackageArchive::NextDataPiece(const char** data, size_t* count) {
  const size_t left = static_cast<size_t>(entry_.Size);
  if (left <= static_cast<size_t>(kReadAhead) && AheadAt(read_position_, left) < left) {
    const int error =
        ReadAhead(read_position_, std::max(AheadLimit(read_position_), read_position_ + static_cast<int64_t>(left)), 1);
    if (error != 0 || AheadAt(read_position_, left) == 0)
      return EntryDataFailed(ahead_start_ + static_cast<int64_t>(ahead_length_), error);
  }
  *count = AheadAt(read_position_, left);
  if (*count > 0) {
    *data = buffer_.data() + (read_position_ - ahead_start_);
  } else {
    ahead_length_ = 0;  // the buffer takes the chunk
    *count = std::min<size_t>(left, ChunkSize);
    *data = Buffer();
    int error = 0;
    const int64_t got = ReadArchiveAt(Buffer(), *count, read_position_, ChunkSize, *count, &error);
    if (got != static_cast<int64_t>(*count)) return EntryDataFailed(read_position_ + std::max<int64_t>(got, 0), error);
  }
  read_position_ += static_cast<int64_t>(*count);
  entry_.Size -= static_cast<int32_t>(*count);
  return ArchiveFailure();
}

// Moves the current entry's data into `out`: a large rest of a file in the
// kernel, where the platform can, the rest through the buffer. Why it
// could not, else "".
std::string PackageArchive::MoveDataTo(platform::File* out) {
  bool in_kernel = !stream_ && source_->KernelFile();
  while (entry_.Size > 0) {
    if (in_kernel && entry_.Size > kReadAhead && AheadAt(read_position_, 1) == 0) {
      in_kernel = false;  // what the kernel leaves goes through the buffer
      int error = 0;
      const int64_t moved =
          out->CopyInKernel(*source_->KernelFile(), &read_position_, static_cast<size_t>(entry_.Size), &error);
      if (moved < 0) return platform::ErrorText(error);
      entry_.Size -= static_cast<int32_t>(moved);
      continue;
    }
    const char* data = nullptr;
    size_t count = 0;
    if (const ArchiveFailure failed = NextDataPiece(&data, &count))
      return failed.kind == Kind::Damaged ? DamagedArchive(failed.reason) : failed.reason;
    if (out->Write(data, count) != static_cast<int64_t>(count)) return WriteFailure();
  }
  return std::string();
}

// The reader stands after the current entry: the walk goes on with the next.
void PackageArchive::PassEntry() {
  read_position_ = entry_data_end_;
  entry_.Size = 0;
}

// An extraction failed for `reason`: the walk goes on with the next entry.
ArchiveFailure PackageArchive::AbandonEntry(const std::string& reason) {
  PassEntry();
  return ArchiveFailure::Of(Kind::NotWritten, reason);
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
  if (path.size() > LongestTargetPath) return ArchiveFailure::Of(Kind::CannotOpen, "path " + LongerThan(LongestTargetPath));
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
  PassEntry();
  took_last_ = false;
}

ArchiveFailure PackageArchive::ExtractEntry(const platform::Place& dest_dir, std::string* unflushed) {
  if (!IsOpen() || given_entry_ == SIZE_MAX) return ArchiveFailure::Of(Kind::NotWritten, "no entry to extract");
  const platform::Place target = dest_dir.Child(entry_.Name.str());
  const std::string unsafe = UnsafeEntryName(entry_.Name);
  if (!unsafe.empty()) return AbandonEntry("a name this system does not allow: " + unsafe);
  if (target.base.size() + target.below.size() > LongestTargetPath) return AbandonEntry("path " + LongerThan(LongestTargetPath));
  // Data that is not all there is not begun.
  if (CurrentEntryDamaged() && !stream_) return AbandonEntry(DamagedArchive(end_.reason));

  // The data goes to a new file beside the target and replaces it only when
  // complete, so the target never holds a partial file. A short archive and
  // a full disk end alike: the new file goes.
  platform::NewFile fresh;
  int error = 0;
  if (!fresh.CreateFor(target, &error)) return AbandonEntry(platform::ErrorText(error));
  if (const std::string reason = MoveDataTo(&fresh.file()); !reason.empty()) {
    fresh.Discard();
    return AbandonEntry(reason);
  }
  int flush_error = 0;
  const int published = fresh.Publish(target, &flush_error);
  if (published != 0) return AbandonEntry(PublishErrorText(published));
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

void PackageArchive::CloseFile() {
  source_.reset();
  std::vector<char>().swap(buffer_);
  ahead_length_ = 0;
}

ArchiveFailure PackageArchive::ReadEntryData(const std::function<bool(const char* data, size_t count)>& take) {
  if (!IsOpen()) return ArchiveFailure::Of(Kind::CannotRead, "the archive is not open");
  while (entry_.Size > 0) {
    const char* data = nullptr;
    size_t count = 0;
    if (const ArchiveFailure failed = NextDataPiece(&data, &count)) {
      PassEntry();
      return failed;
    }
    if (!take(data, count)) break;
  }
  PassEntry();
  return ArchiveFailure();
}
