#include "archive_walk.h"

#include <algorithm>
#include <vector>

#include "platform/file_system.h"

namespace {

// Whether a valid entry header begins at `from` or after it.
bool HeaderFollows(platform::File& file, int64_t from, int64_t size) {
  HeaderSearch search;
  std::vector<uint8_t> buffer(65536);
  for (int64_t at = from; at < size;) {
    const int64_t got = file.ReadAt(buffer.data(), buffer.size(), at);
    if (got <= 0) break;
    search.Feed(buffer.data(), static_cast<size_t>(got));
    at += got;
    if (search.Found(size - at)) return true;
  }
  return false;
}

// Hands the `size` bytes at `from` to `data`, a buffer's worth at a time;
// false when a read fails.
bool ReadData(platform::File& file, int64_t from, int64_t size, std::vector<uint8_t>& buffer,
              const std::function<void(const uint8_t* bytes, size_t count)>& data) {
  for (int64_t at = from, end = from + size; at < end;) {
    const size_t piece = static_cast<size_t>(std::min<int64_t>(end - at, static_cast<int64_t>(buffer.size())));
    if (file.ReadAt(buffer.data(), piece, at) != static_cast<int64_t>(piece)) return false;
    data(buffer.data(), piece);
    at += static_cast<int64_t>(piece);
  }
  return true;
}

}  // namespace

ArchiveWalk WalkArchive(const std::string& path, const std::function<void(const EntryHeader&)>& visit,
                        const std::function<void(const uint8_t* bytes, size_t count)>& data) {
  ArchiveWalk walk;
  platform::File file;
  int error = 0;
  if (!file.OpenRead(path, &error)) {
    walk.failure = "cannot open: " + platform::ErrorText(error);
    return walk;
  }
  const int64_t size = file.Size();
  uint8_t header[ArchiveHeaderSize];
  if (size < static_cast<int64_t>(ArchiveHeaderSize) || file.ReadAt(header, sizeof header, 0) != sizeof header) {
    walk.failure = DamageAt(0, "shorter than the " + std::to_string(ArchiveHeaderSize) + "-byte archive header");
    return walk;
  }
  if (header[0] != 4 || header[1] != 'Z' || header[2] != 'R' || header[3] != 'V' || header[4] != 26) {
    walk.failure = DamageAt(0, "no archive signature");
    return walk;
  }
  const int version = header[5] | header[6] << 8;
  if (version != ArchiveVersion) {
    walk.failure = DamageAt(5, "archive version " + std::to_string(version) + ", not 3");
    return walk;
  }

  std::vector<uint8_t> buffer(data ? 65536 : 0);
  // Fewer than 98 bytes left are trailing bytes.
  for (int64_t at = ArchiveHeaderSize; size - at >= static_cast<int64_t>(EntryHeaderSize);) {
    uint8_t bytes[EntryHeaderSize];
    if (file.ReadAt(bytes, sizeof bytes, at) != sizeof bytes) {
      walk.failure = DamageAt(at, "cannot be read");
      break;
    }
    EntryHeader entry;
    const HeaderDamage damage = DecodeEntryHeader(bytes, &entry);
    if (damage == HeaderDamage::Signature) {
      if (HeaderFollows(file, at + 1, size)) walk.damage = MissingSignature(at);
      break;
    }
    if (damage != HeaderDamage::None) {
      walk.damage = HeaderDamageAt(at, damage);
      break;
    }
    const int64_t left = size - at - static_cast<int64_t>(EntryHeaderSize);
    if (entry.Size > left) {
      walk.damage = DataPastEnd(at, entry, left);
      break;
    }
    std::string unsafe = UnsafeEntryName(entry.Name);
    if (unsafe.empty()) unsafe = WindowsNameProblem(entry.Name.str());
    if (!unsafe.empty() && walk.refused_name.empty())
      walk.refused_name = DamageAt(at + 5, "entry \"" + entry.Name.str() + "\": the name " + unsafe);
    visit(entry);
    at += static_cast<int64_t>(EntryHeaderSize);
    if (data && !ReadData(file, at, entry.Size, buffer, data)) {
      walk.failure = DamageAt(at, "the data of entry \"" + entry.Name.str() + "\" cannot be read");
      break;
    }
    ++walk.entries;
    at += entry.Size;
  }
  return walk;
}
