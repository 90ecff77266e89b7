/*
 * Walks a package archive front to back and tells a read failure, damage and a refused name apart.
 * The path overload opens the file, turns away streams and passes the source on to the other
 * overload, which does the work. That one checks the archive header, then steps from entry header
 * to entry header by the stored sizes, calling visit and then data for each. A read failure or
 * damage ends the walk, while a refused name is only noted.
 */
#include "archive_walk.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/file_system.h"

namespace {

// Reads `count` bytes at `at`, all of them: "" or why not.
std::string ReadWhole(ArchiveSource& source, void* into, size_t count, int64_t at) {
  int error = 0;
  const int64_t got = source.ReadAt(into, count, at, &error);
  // The offset reported is the first byte not obtained: 40 of 98 bytes got at 200 reports 240, and
  // a negative result reports 200 itself.
  return got == static_cast<int64_t>(count) ? std::string() : CannotReadAt(at + (got > 0 ? got : 0), error);
}

// Whether a valid entry header begins at `from` or after it; a read that
// fails, or a file that ends before its size, leaves that open: *failure.
bool HeaderFollows(ArchiveSource& source, int64_t from, int64_t size, std::string* failure) {
  HeaderSearch search;
  std::vector<uint8_t> buffer(65536);
  for (int64_t at = from; at < size;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(size - at, static_cast<int64_t>(buffer.size())));
    *failure = ReadWhole(source, buffer.data(), want, at);
    if (!failure->empty()) return false;
    search.Feed(buffer.data(), want);
    at += static_cast<int64_t>(want);
    // Found is told how many bytes of the file lie beyond those fed so far, so at has to be
    // advanced first.
    if (search.Found(size - at)) return true;
  }
  return false;
}

// Hands the `size` bytes at `from` to `data`, a buffer's worth at a time:
// "" or why a read failed.
std::string ReadData(ArchiveSource& source, int64_t from, int64_t size, std::vector<uint8_t>& buffer,
                     const EntryData& data) {
  // The buffer must not be empty, or at would never advance. An entry of size 0 makes no call to
  // data.
  for (int64_t at = from, end = from + size; at < end;) {
    const size_t piece = static_cast<size_t>(std::min<int64_t>(end - at, static_cast<int64_t>(buffer.size())));
    std::string failure = ReadWhole(source, buffer.data(), piece, at);
    if (!failure.empty()) return failure;
    data(buffer.data(), piece);
    at += static_cast<int64_t>(piece);
  }
  return std::string();
}

}  // namespace

ArchiveWalk WalkArchive(const std::string& path, const std::function<void(const EntryHeader&)>& visit,
                        const EntryData& data) {
  std::unique_ptr<ArchiveSource> source;
  const int error = OpenFileSource(path, &source);
  if (error != 0) {
    ArchiveWalk walk;
    walk.failure = "cannot open: " + platform::ErrorText(error);
    return walk;
  }
  if (source->IsStream()) {
    ArchiveWalk walk;
    walk.failure = "not a file (a pipe or a device): its size is not known";
    return walk;
  }
  return WalkArchive(*source, visit, data);
}

ArchiveWalk WalkArchive(ArchiveSource& source, const std::function<void(const EntryHeader&)>& visit,
                        const EntryData& data) {
  ArchiveWalk walk;
  const int64_t size = source.Size();
  uint8_t header[ArchiveHeaderSize];
  // Checked before the read, so that a short file is reported as damage and not as a failed read.
  if (size < static_cast<int64_t>(ArchiveHeaderSize)) {
    walk.failure = DamageAt(0, "shorter than the " + std::to_string(ArchiveHeaderSize) + "-byte archive header");
    return walk;
  }
  walk.failure = ReadWhole(source, header, sizeof header, 0);
  if (!walk.failure.empty()) return walk;
  if (header[0] != 4 || header[1] != 'Z' || header[2] != 'R' || header[3] != 'V' || header[4] != 26) {
    walk.failure = DamageAt(0, "no archive signature");
    return walk;
  }
  // Low byte first: 3 and 0 give 3, while 1 and 2 would give 1 + 2 * 256 = 513.
  const int version = header[5] | header[6] << 8;
  if (version != ArchiveVersion) {
    walk.failure = DamageAt(5, "archive version " + std::to_string(version) + ", not 3");
    return walk;
  }

  std::vector<uint8_t> buffer(data ? 65536 : 0);
  // Fewer than 98 bytes left are trailing bytes.
  for (int64_t at = ArchiveHeaderSize; size - at >= static_cast<int64_t>(EntryHeaderSize);) {
    uint8_t bytes[EntryHeaderSize];
    walk.failure = ReadWhole(source, bytes, sizeof bytes, at);
    if (!walk.failure.empty()) break;
    EntryHeader entry;
    const HeaderDamage damage = DecodeEntryHeader(bytes, &entry);
    if (damage == HeaderDamage::Signature) {
      // Bytes without a signature are damage only when a valid header still follows; otherwise
      // they are trailing bytes and the walk ends whole. The search starts one byte on, past the
      // position just refused, and may set walk.failure.
      if (HeaderFollows(source, at + 1, size, &walk.failure)) walk.damage = MissingSignature(at);
      break;
    }
    if (damage != HeaderDamage::None) {
      walk.damage = HeaderDamageAt(at, damage);
      break;
    }
    // Never negative, as the loop condition leaves room for a header. With size 1000 and at 800,
    // 102 bytes are left: an entry of 102 ends exactly at the end, one of 103 is damage.
    const int64_t left = size - at - static_cast<int64_t>(EntryHeaderSize);
    if (entry.Size > left) {
      walk.damage = DataPastEnd(at, entry, left);
      break;
    }
    std::string unsafe = UnsafeEntryName(entry.Name);
    if (unsafe.empty()) unsafe = WindowsNameProblem(entry.Name.str());
    // Only the first refused name is kept, and its entry is still visited, so a visitor that
    // writes files must have checked refused_name in an earlier walk.
    if (!unsafe.empty() && walk.refused_name.empty())
      walk.refused_name = DamageAt(at + 5, "entry \"" + entry.Name.str() + "\": the name " + unsafe);
    visit(entry);
    at += static_cast<int64_t>(EntryHeaderSize);
    // Without data the entry's bytes are skipped unread, so a walk that only lists does not notice
    // that they cannot be read.
    if (data) {
      walk.failure = ReadData(source, at, entry.Size, buffer, data);
      if (!walk.failure.empty()) break;
    }
    // Counted only now, so an entry whose data failed to read was visited but is not in the count.
    ++walk.entries;
    at += entry.Size;
  }
  return walk;
}
