/*
 * Builds an archive in a temporary file and publishes it under its own name only when every step
 * worked. Create reserves room for the archive header, each added entry appends its header and
 * data, and Finish goes back to fill in the archive header. The flag failed_ ties the steps
 * together: once set, further entries are refused and Finish gives the file up.
 */
#include "archive_writer.h"

#include <optional>

#include "archive/archive_format.h"
#include "platform/file_system.h"
#include "platform/sha256.h"
#include "support/files.h"
#include "support/plain_output.h"

namespace {

constexpr size_t kCopyChunk = 65536;

}  // namespace

bool ArchiveWriter::Create(const std::string& path) {
  if (writing_) Finish();
  if (!output_.Create(DirectoryPart(path))) return false;
  path_ = path;
  // Set before the first write, so that Finish still discards the file when that write fails.
  writing_ = true;
  // Entries start after the header, which Finish writes last.
  const uint8_t placeholder[ArchiveHeaderSize] = {};
  failed_ = output_.file().Write(placeholder, sizeof placeholder) != static_cast<int64_t>(sizeof placeholder);
  return !failed_;
}

// The header of an entry of `size` bytes.
bool ArchiveWriter::StoreHeader(const ShortString& name, const ShortString& group, int64_t size) {
  // The lengths are tested first, so the conversion to the fixed-size name only sees one within
  // the limit.
  if (name.size() > LongestEntryName || group.size() > LongestGroupName || !UnsafeEntryName(PString<80>(name)).empty()) return false;
  // The size field has 32 bits, so the range is checked before the cast below.
  if (size < 0 || size > LargestEntrySize) return false;
  EntryHeader entry;
  entry.Name = PString<80>(name);
  entry.Size = static_cast<int32_t>(size);
  entry.Group = PString<6>(group);
  uint8_t bytes[EntryHeaderSize];
  EncodeEntryHeader(entry, bytes);
  return output_.file().Write(bytes, sizeof bytes) == static_cast<int64_t>(sizeof bytes);
}

bool ArchiveWriter::AddEntry(const std::string& source_path, const ShortString& name, const ShortString& group,
                             SumLine* sum) {
  if (!writing_ || failed_) return false;
  // Every early return below leaves this set, since a partly stored entry would put all later
  // headers in the wrong place. Even a source that cannot be opened therefore costs the whole
  // archive.
  failed_ = true;  // until the whole entry is stored
  platform::File source;
  if (!source.OpenRead(source_path)) return false;
  const int64_t size = source.Size();
  if (!StoreHeader(name, group, size)) return false;

  std::optional<platform::Sha256> hash;  // only when asked for
  if (sum != nullptr) hash.emplace();
  copy_buffer_.resize(kCopyChunk);
  int64_t left = size;
  while (left > 0) {
    // A file of 150000 bytes goes over in pieces of 65536, 65536 and 18928.
    const size_t chunk = left < static_cast<int64_t>(kCopyChunk) ? static_cast<size_t>(left) : kCopyChunk;
    if (source.Read(copy_buffer_.data(), chunk) != static_cast<int64_t>(chunk)) return false;  // shrank or unreadable
    if (output_.file().Write(copy_buffer_.data(), chunk) != static_cast<int64_t>(chunk)) return false;
    // Hashes the very bytes just written, so the sum describes the archive's data even if the
    // source file changes later.
    if (hash) hash->Update(copy_buffer_.data(), chunk);
    left -= static_cast<int64_t>(chunk);
  }
  // A file that grew while it was read would not match its size field.
  if (source.Read(copy_buffer_.data(), 1) != 0) return false;
  if (hash) {
    if (!hash->Finish(&sum->Digest)) return false;
    sum->Size = size;
  }
  failed_ = false;
  return true;
}

bool ArchiveWriter::AddEntryBytes(const std::string& data, const ShortString& name, const ShortString& group) {
  if (!writing_ || failed_) return false;
  failed_ = true;
  const int64_t size = static_cast<int64_t>(data.size());
  // The header has to be written before the data; the order of the two conditions sees to that.
  if (!StoreHeader(name, group, size) || output_.file().Write(data.data(), data.size()) != size) return false;
  failed_ = false;
  return true;
}

bool ArchiveWriter::Finish() {
  if (!writing_) return false;
  // Cleared first, so a second Finish returns false and no entry can follow, whatever happens
  // below.
  writing_ = false;
  uint8_t header[ArchiveHeaderSize];
  EncodeArchiveHeader(header);
  // Until this write the file begins with zeros, which WalkArchive refuses as lacking a signature.
  const bool stored = !failed_ && output_.file().Seek(0, 0) &&
                      output_.file().Write(header, sizeof header) == static_cast<int64_t>(sizeof header);
  int unflushed = 0;
  // Publish is reached only when the header was stored, so a failed archive does not replace an
  // existing one at path_.
  const bool complete = stored && output_.Publish(path_, &unflushed) == 0;
  output_.Discard();
  // Written all the same; only a power cut may still take the archive back.
  if (complete && unflushed != 0) WriteReason(path_, platform::UnflushedText(unflushed));
  return complete;
}
