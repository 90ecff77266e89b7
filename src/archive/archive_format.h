// The package archive on disk: an 11-byte archive header, then entries of a
// 98-byte header followed by the entry's data. Shared by the installer's
// reader and the release packer's writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/short_string.h"

constexpr size_t ArchiveHeaderSize = 11;
constexpr size_t EntryHeaderSize = 98;
constexpr uint16_t ArchiveVersion = 3;
// A target path (destination directory and entry name) is a ShortString.
constexpr size_t LongestTargetPath = 255;
// The longest name and group name an entry header holds.
constexpr size_t LongestEntryName = 80;
constexpr size_t LongestGroupName = 6;
// An entry's size is a signed 32-bit field: its data holds at most this.
constexpr int64_t LargestEntrySize = 0x7FFFFFFF;

struct EntryHeader {
  PString<4> Signature;
  PString<80> Name;
  int32_t Size = 0;
  PString<6> Group;
};

// True when the 11 bytes hold the signature and version 3.
bool IsArchiveHeader(const uint8_t* bytes);
// The header a writer puts first: signature, version, the rest zero.
void EncodeArchiveHeader(uint8_t* bytes);

// The 98-byte entry header. Decoding reports the first damaged field; only
// the bytes the length bytes cover are taken, and the bytes a writer does not
// fill are zero.
enum class HeaderDamage { None, Signature, NameLength, NegativeSize, GroupLength };
HeaderDamage DecodeEntryHeader(const uint8_t* bytes, EntryHeader* entry);
void EncodeEntryHeader(const EntryHeader& entry, uint8_t* bytes);
const char* DescribeDamage(HeaderDamage damage);
// Where in the entry header the damaged field begins.
size_t DamageOffset(HeaderDamage damage);

// The one rule of damage, shared by the installer's reader and zrvpack
// verify. An archive is damaged where
// - an entry header begins with the signature but a length byte lies beyond
//   its field or its Size is negative (DecodeEntryHeader);
// - an entry's data runs past the end of the file;
// - 98 bytes without the signature stand where a header should begin while a
//   valid entry header (signature, lengths within their fields, Size not
//   negative, data within the file) begins somewhere after them.
// Anything else after the last whole entry (fewer than 98 bytes, or bytes
// holding no valid header: zeros, Ctrl-Z padding, text) is trailing bytes,
// which end the walk without a word. Damage is told as "offset N: what", N
// being the offset in the archive of the damaged field.
std::string DamageAt(int64_t offset, const std::string& what);
// A read of the archive at `at` that failed with the system's `error`, or
// came short (0) where the archive should hold more: "offset N: cannot be
// read: why".
std::string CannotReadAt(int64_t at, int error);
// The header at `at` (decoded with DecodeEntryHeader) that begins with the
// signature but is damaged.
std::string HeaderDamageAt(int64_t at, HeaderDamage damage);
// The entry whose header is at `at` holds more data than the `remaining`
// bytes after its header.
std::string DataPastEnd(int64_t at, const EntryHeader& entry, int64_t remaining);
// The header at `at` lacks the signature, and a valid header follows.
std::string MissingSignature(int64_t at);

// Looks through the bytes after a header without the signature for a valid
// entry header, fed in order, in pieces of any size.
class HeaderSearch {
 public:
  void Feed(const uint8_t* bytes, size_t count);
  // Whether a valid entry header lies in the bytes fed, which are followed by
  // `more` bytes not fed (0 when the archive ends with them).
  bool Found(int64_t more) const;

 private:
  std::string window_;  // the last 97 bytes fed: a header may begin there
  // The least number of bytes, counted from the end of the bytes fed, that a
  // header seen so far needs after them for its data.
  int64_t least_needed_ = INT64_MAX;
};

// Why an entry name cannot be written below a directory on this platform
// ("" when it can): empty, ".", "..", a separator, ':' or a control byte, and
// on Windows what WindowsNameProblem names.
std::string UnsafeEntryName(const PString<80>& name);
// The same for a name held as text (a path's part of a checksum list).
std::string UnsafeEntryText(std::string_view name);
// Why Windows would refuse `name` as a file name or store it under another
// name ("" when it takes it as it is): a device name (CON, PRN, AUX, NUL,
// COM1-9, LPT1-9, with or without an extension, any case), a name ending in a
// dot or a space (Windows drops them, so "keep.txt." would replace
// "keep.txt"), or one holding < > " | ? *.
std::string WindowsNameProblem(std::string_view name);
// Whether UnsafeEntryText and WindowsNameProblem both take `name`, told in
// one pass over its bytes: for the thousands of names a release.sum lists,
// of which the refused ones are then told why by those two.
bool PortableEntryText(std::string_view name);
// A name or a path past its limit: "longer than N characters".
std::string LongerThan(size_t longest);
