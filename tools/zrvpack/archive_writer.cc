/*
 * Builds one archive at a time in a temporary output held in file-level state. CreateArchive
 * reserves room for the archive header, the add functions append entry header and data, and
 * FinishArchive goes back to fill in the header and publishes the result. WriteFailed links the
 * steps: once an entry fails, later additions are refused and FinishArchive publishes nothing.
 */
#include "archive_writer.h"

#include <optional>
#include <vector>

#include "archive/archive_format.h"
#include "platform/file_system.h"
#include "platform/sha256.h"
#include "support/files.h"
#include "support/plain_output.h"

namespace {

constexpr size_t kCopyChunk = 65536;

platform::NewFile Output;
std::string WritePath;
// Writing is true from a successful Output.Create until FinishArchive. WriteFailed stays set after
// a failure until the next CreateArchive.
bool Writing = false, WriteFailed = false;
std::vector<char> CopyBuffer;

}  // namespace

bool CreateArchive(const std::string& path) {
  // An archive still open is finished first, and its result is dropped.
  if (Writing) FinishArchive();
  if (!Output.Create(DirectoryPart(path))) return false;
  WritePath = path;
  Writing = true;
  // Entries start after the header, which FinishArchive writes last.
  const uint8_t placeholder[ArchiveHeaderSize] = {};
  WriteFailed = Output.file().Write(placeholder, sizeof placeholder) != static_cast<int64_t>(sizeof placeholder);
  return !WriteFailed;
}

namespace {

// The header of an entry of `size` bytes.
bool StoreHeader(const ShortString& name, const ShortString& group, int64_t size) {
  // The lengths are tested before the conversion, because PString<80> cuts longer text and the
  // entry would get a shortened name.
  if (name.size() > 80 || group.size() > 6 || !UnsafeEntryName(PString<80>(name)).empty()) return false;
  // The size must fit the int32_t field of the header.
  if (size < 0 || size > 0x7FFFFFFF) return false;
  EntryHeader entry;
  entry.Name = PString<80>(name);
  entry.Size = static_cast<int32_t>(size);
  entry.Group = PString<6>(group);
  uint8_t bytes[EntryHeaderSize];
  EncodeEntryHeader(entry, bytes);
  return Output.file().Write(bytes, sizeof bytes) == static_cast<int64_t>(sizeof bytes);
}

}  // namespace

bool AddEntry(const std::string& source_path, const ShortString& name, const ShortString& group,
              SumLine* sum) {
  if (!Writing || WriteFailed) return false;
  // Part of an entry cannot be taken back out of the output, so every early return below leaves
  // the flag set and the archive is given up.
  WriteFailed = true;  // until the whole entry is stored
  platform::File source;
  if (!source.OpenRead(source_path)) return false;
  const int64_t size = source.Size();
  if (!StoreHeader(name, group, size)) return false;

  std::optional<platform::Sha256> hash;  // only when asked for
  if (sum != nullptr) hash.emplace();
  CopyBuffer.resize(kCopyChunk);
  int64_t left = size;
  while (left > 0) {
    // A file of 150000 bytes goes in chunks of 65536, 65536 and 18928.
    const size_t chunk = left < static_cast<int64_t>(kCopyChunk) ? static_cast<size_t>(left) : kCopyChunk;
    if (source.Read(CopyBuffer.data(), chunk) != static_cast<int64_t>(chunk)) return false;  // shrank or unreadable
    if (Output.file().Write(CopyBuffer.data(), chunk) != static_cast<int64_t>(chunk)) return false;
    if (hash) hash->Update(CopyBuffer.data(), chunk);
    left -= static_cast<int64_t>(chunk);
  }
  // A file that grew while it was read would not match its size field.
  if (source.Read(CopyBuffer.data(), 1) != 0) return false;
  if (hash) {
    // sum is filled only after all the data is stored; a digest that fails also gives up the
    // archive.
    if (!hash->Finish(&sum->Digest)) return false;
    sum->Size = size;
  }
  WriteFailed = false;
  return true;
}

bool AddEntryBytes(const std::string& data, const ShortString& name, const ShortString& group) {
  if (!Writing || WriteFailed) return false;
  WriteFailed = true;
  const int64_t size = static_cast<int64_t>(data.size());
  if (!StoreHeader(name, group, size) || Output.file().Write(data.data(), data.size()) != size) return false;
  WriteFailed = false;
  return true;
}

bool FinishArchive() {
  if (!Writing) return false;
  // Cleared before anything can fail, so a second call returns false and a new archive can start.
  Writing = false;
  uint8_t header[ArchiveHeaderSize];
  EncodeArchiveHeader(header);
  // After a failure the header is not written either, since the first test stops the chain.
  const bool stored = !WriteFailed && Output.file().Seek(0, 0) &&
                      Output.file().Write(header, sizeof header) == static_cast<int64_t>(sizeof header);
  int unflushed = 0;
  // Publish runs only when the header was stored, so an incomplete archive never replaces a file
  // at WritePath.
  const bool complete = stored && Output.Publish(WritePath, &unflushed) == 0;
  Output.Discard();
  // Written all the same; only a power cut may still take the archive back.
  if (complete && unflushed != 0) WriteReason(WritePath, platform::UnflushedText(unflushed));
  return complete;
}
