// zrvpack list and verify: a walk over the raw archive that checks what the
// installer's reader checks, and more, and says where the first damage is.
#include <functional>
#include <string>

#include "archive/archive_format.h"
#include "platform/file_system.h"
#include "support/plain_output.h"
#include "support/strings.h"
#include "zrvpack.h"

namespace {

using Visit = std::function<void(const EntryHeader&)>;

std::string At(int64_t offset, const std::string& what) { return "offset " + std::to_string(offset) + ": " + what; }

// Visits every entry in order; returns "" for a whole archive, otherwise the
// first damage and its offset.
std::string WalkArchive(const std::string& path, int* entries, const Visit& visit) {
  *entries = 0;
  platform::File file;
  int error = 0;
  if (!file.OpenRead(path, &error)) return "cannot open: " + platform::ErrorText(error);
  const int64_t size = file.Size();
  uint8_t header[ArchiveHeaderSize];
  if (size < static_cast<int64_t>(ArchiveHeaderSize) || file.Read(header, sizeof header) != sizeof header)
    return At(0, "shorter than the " + std::to_string(ArchiveHeaderSize) + "-byte archive header");
  if (header[0] != 4 || header[1] != 'Z' || header[2] != 'R' || header[3] != 'V' || header[4] != 26)
    return At(0, "no archive signature");
  const int version = header[5] | header[6] << 8;
  if (version != ArchiveVersion) return At(5, "archive version " + std::to_string(version) + ", not 3");

  int64_t at = ArchiveHeaderSize;
  while (at < size) {
    uint8_t bytes[EntryHeaderSize];
    if (size - at < static_cast<int64_t>(EntryHeaderSize))
      return At(at, "the archive ends inside an entry header (" + std::to_string(size - at) + " of 98 bytes)");
    if (!file.Seek(at, 0) || file.Read(bytes, sizeof bytes) != sizeof bytes) return At(at, "cannot be read");
    EntryHeader entry;
    const HeaderDamage damage = DecodeEntryHeader(bytes, &entry);
    if (damage != HeaderDamage::None) {
      return At(at + static_cast<int64_t>(DamageOffset(damage)), DescribeDamage(damage));
    }
    const std::string name = "entry \"" + entry.Name.str() + "\"";
    std::string unsafe = UnsafeEntryName(entry.Name);
    if (unsafe.empty()) unsafe = WindowsNameProblem(entry.Name.str());
    if (!unsafe.empty()) return At(at + 5, name + ": the name " + unsafe);
    const int64_t left = size - at - static_cast<int64_t>(EntryHeaderSize);
    if (entry.Size > left)
      return At(at + 86, name + " holds " + std::to_string(entry.Size) + " bytes, but only " +
                             std::to_string(left) + " remain");
    visit(entry);
    ++*entries;
    at += static_cast<int64_t>(EntryHeaderSize) + entry.Size;
  }
  return std::string();
}

}  // namespace

int ListCommand(const std::string& archive) {
  int entries = 0;
  const std::string damage = WalkArchive(archive, &entries, [](const EntryHeader& entry) {
    WriteLine(PadRight(entry.Group, 6, ' ').str() + " " + PadLeft(IntToStr(entry.Size), 10, ' ').str() + "  " +
              entry.Name.str());
  });
  if (!damage.empty()) return Fail(archive + ": " + damage);
  return 0;
}

int VerifyCommand(const std::string& archive) {
  int entries = 0;
  const std::string damage = WalkArchive(archive, &entries, [](const EntryHeader&) {});
  if (!damage.empty()) return Fail(archive + ": " + damage);
  WriteLine(archive + ": " + std::to_string(entries) + " entries, no damage");
  return 0;
}
