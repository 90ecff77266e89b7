#include "archive/archive_format.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/file_system.h"
#include "support/strings.h"

namespace {

// The leading 4 doubles as a length byte, so DecodeString can read these five bytes as a
// PString<4>.
const char kSignature[5] = {4, 'Z', 'R', 'V', 26};
// The name's 1 + 80 bytes end at 85 and Size fills 86 to 89. Byte 90 belongs to no field; the
// group's 1 + 6 bytes from 91 complete the 98.
constexpr size_t kNameOffset = 5, kSizeOffset = 86, kGroupOffset = 91;

bool HasSignature(const uint8_t* bytes) { return std::memcmp(bytes, kSignature, sizeof kSignature) == 0; }

// Trusts the length byte, so the caller must first check that it is no more than N.
template <size_t N>
void DecodeString(const uint8_t* field, PString<N>* out) {
  *out = PString<N>(reinterpret_cast<const char*>(field + 1), field[0]);
}

template <size_t N>
void EncodeString(const PString<N>& value, uint8_t* field) {
  field[0] = static_cast<uint8_t>(value.size());
  std::memcpy(field + 1, value.data(), value.size());
}

// The digits Windows takes as a port's number after COM and LPT: 1 to 9,
// and the superscripts one, two and three of code page 1252.
bool IsPortDigit(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (u >= '1' && u <= '9') || u == 0xB9 || u == 0xB2 || u == 0xB3;
}

// The characters Windows refuses in a name besides a separator, a colon and
// a control character.
constexpr std::array<bool, 256> kRefusedByWindows = [] {
  std::array<bool, 256> refused{};
  for (unsigned char c : std::string_view("<>\"|?*")) refused[c] = true;
  return refused;
}();

// Why a byte cannot stand in an entry name on any platform, null where it can.
constexpr std::array<const char*, 256> kUnsafeInName = [] {
  std::array<const char*, 256> reasons{};
  for (int c = 0; c < 32; ++c) reasons[c] = "contains a control character";
  reasons['\\'] = reasons['/'] = "contains a path separator";
  reasons[':'] = "contains a drive or stream colon";
  return reasons;
}();

// The bytes either rule refuses.
constexpr std::array<bool, 256> kNotPortable = [] {
  std::array<bool, 256> refused{};
  for (int c = 0; c < 256; ++c) refused[c] = kUnsafeInName[c] != nullptr || kRefusedByWindows[c];
  return refused;
}();

bool IsDeviceName(std::string_view name) {
  // Every device name begins with one of these letters: most names are
  // told none by their first byte.
  if (name.empty() || std::string_view("CcPpAaNnLl").find(name[0]) == std::string_view::npos) return false;
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  constexpr size_t kLongest = sizeof "CONOUT$" - 1;
  if (base.size() < 3 || base.size() > kLongest) return false;
  char upper[kLongest];
  // ASCII's case alone (the program runs in the C locale): no call per character.
  for (size_t i = 0; i < base.size(); ++i) upper[i] = base[i] >= 'a' && base[i] <= 'z' ? static_cast<char>(base[i] - 32) : base[i];
  const std::string_view word(upper, base.size());
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (word == device) return true;
  return word.size() == 4 && (word.substr(0, 3) == "COM" || word.substr(0, 3) == "LPT") && IsPortDigit(word[3]);
}

}  // namespace

bool IsArchiveHeader(const uint8_t* bytes) {
  // The version is stored low byte first: 3, 0. The four bytes after it are not checked.
  return HasSignature(bytes) && (bytes[5] | bytes[6] << 8) == ArchiveVersion;
}

void EncodeArchiveHeader(uint8_t* bytes) {
  std::memset(bytes, 0, ArchiveHeaderSize);
  std::memcpy(bytes, kSignature, sizeof kSignature);
  bytes[5] = static_cast<uint8_t>(ArchiveVersion & 0xFF);
  bytes[6] = static_cast<uint8_t>(ArchiveVersion >> 8);
}

HeaderDamage DecodeEntryHeader(const uint8_t* bytes, EntryHeader* entry) {
  if (!HasSignature(bytes)) return HeaderDamage::Signature;
  if (bytes[kNameOffset] > LongestEntryName) return HeaderDamage::NameLength;
  const uint32_t raw = static_cast<uint32_t>(bytes[kSizeOffset]) | static_cast<uint32_t>(bytes[kSizeOffset + 1]) << 8 |
                       static_cast<uint32_t>(bytes[kSizeOffset + 2]) << 16 |
                       static_cast<uint32_t>(bytes[kSizeOffset + 3]) << 24;
  if (raw > static_cast<uint64_t>(LargestEntrySize)) return HeaderDamage::NegativeSize;
  if (bytes[kGroupOffset] > LongestGroupName) return HeaderDamage::GroupLength;
  DecodeString(bytes, &entry->Signature);
  DecodeString(bytes + kNameOffset, &entry->Name);
  entry->Size = static_cast<int32_t>(raw);
  DecodeString(bytes + kGroupOffset, &entry->Group);
  return HeaderDamage::None;
}

void EncodeEntryHeader(const EntryHeader& entry, uint8_t* bytes) {
  // Clears byte 90 and the unused tails of both strings, so equal entries encode to equal bytes.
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

size_t DamageOffset(HeaderDamage damage) {
  switch (damage) {
    case HeaderDamage::NameLength: return kNameOffset;
    case HeaderDamage::NegativeSize: return kSizeOffset;
    case HeaderDamage::GroupLength: return kGroupOffset;
    default: return 0;
  }
}

std::string DamageAt(int64_t offset, const std::string& what) {
  return "offset " + std::to_string(offset) + ": " + what;
}

std::string CannotReadAt(int64_t at, int error) {
  return DamageAt(at, "cannot be read: " + (error != 0 ? platform::ErrorText(error) : std::string("the archive ended early")));
}

std::string LongerThan(size_t longest) { return "longer than " + std::to_string(longest) + " characters"; }

// For a header at 11 with a bad name length, the offset told is 11 + 5 = 16.
std::string HeaderDamageAt(int64_t at, HeaderDamage damage) {
  return DamageAt(at + static_cast<int64_t>(DamageOffset(damage)), DescribeDamage(damage));
}

std::string DataPastEnd(int64_t at, const EntryHeader& entry, int64_t remaining) {
  return DamageAt(at + static_cast<int64_t>(kSizeOffset),
                  "entry \"" + entry.Name.str() + "\" holds " + std::to_string(entry.Size) + " bytes, but only " +
                      std::to_string(remaining) + " remain");
}

std::string MissingSignature(int64_t at) {
  return DamageAt(at, "no entry signature, though entries follow");
}

void HeaderSearch::Feed(const uint8_t* bytes, size_t count) {
  window_.append(reinterpret_cast<const char*>(bytes), count);
  // A header seen before needs that many fewer bytes after the new end.
  if (least_needed_ != INT64_MAX) least_needed_ -= static_cast<int64_t>(count);
  const uint8_t* all = reinterpret_cast<const uint8_t*>(window_.data());
  const size_t size = window_.size();
  // A header that begins at i needs 98 bytes, and then its data.
  for (size_t i = 0; i + EntryHeaderSize <= size; ++i) {
    // Only starts with 98 bytes behind them are scanned: with 100 bytes held, positions 0 to 2.
    const void* hit = std::memchr(all + i, kSignature[0], size - EntryHeaderSize + 1 - i);
    if (!hit) break;
    i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - all);
    EntryHeader entry;
    if (DecodeEntryHeader(all + i, &entry) != HeaderDamage::None) continue;
    const int64_t after = static_cast<int64_t>(size - i - EntryHeaderSize);
    // A header with Size 500 and 100 bytes after it still needs 400; zero or less means its data
    // is already here. The minimum is enough, as every need counts from the same end.
    least_needed_ = std::min(least_needed_, static_cast<int64_t>(entry.Size) - after);
  }
  // Starts in the last 97 bytes were too short to test; keeping just those finds a header split
  // between pieces and tests no start twice.
  window_.erase(0, size - std::min(size, EntryHeaderSize - 1));
}

bool HeaderSearch::Found(int64_t more) const { return least_needed_ <= more; }

std::string WindowsNameProblem(std::string_view name) {
  if (IsDeviceName(name)) return "is a device name on Windows";
  if (!name.empty() && (name.back() == '.' || name.back() == ' '))
    return "ends with a dot or a space, which Windows drops";
  // A table looked up per character, not the six compared with each: this
  // runs for every name of an archive and every line of its release.sum.
  for (unsigned char c : name)
    if (kRefusedByWindows[c]) return "holds a character Windows refuses (< > \" | ? *)";
  return std::string();
}

std::string UnsafeEntryName(const PString<80>& name) { return UnsafeEntryText(std::string_view(name.data(), name.size())); }

std::string UnsafeEntryText(std::string_view name) {
  if (name.empty()) return "empty name";
  if (name == "." || name == "..") return "names a directory";
  for (unsigned char c : name)
    if (const char* reason = kUnsafeInName[c]) return reason;
  if (platform::kWindows) return WindowsNameProblem(name);
  return std::string();
}

bool PortableEntryText(std::string_view name) {
  // The empty name has no last byte; "." and ".." end with a dot.
  if (name.empty() || name.back() == '.' || name.back() == ' ') return false;
  for (unsigned char c : name)
    if (kNotPortable[c]) return false;
  return !IsDeviceName(name);
}
