// The package archive on disk: an 11-byte archive header, then entries of a
// 98-byte header followed by the entry's data. Shared by the installer's
// reader and the release packer's writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/short_string.h"

constexpr size_t ArchiveHeaderSize = 11;
constexpr size_t EntryHeaderSize = 98;
constexpr uint16_t ArchiveVersion = 3;
// A target path (destination directory and entry name) is a ShortString.
constexpr size_t LongestTargetPath = 255;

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

// Why an entry name cannot be written below a directory on this platform
// ("" when it can): empty, ".", "..", a separator, ':' or a control byte, and
// on Windows what WindowsNameProblem names.
std::string UnsafeEntryName(const PString<80>& name);
// Why Windows would refuse `name` as a file name or store it under another
// name ("" when it takes it as it is): a device name (CON, PRN, AUX, NUL,
// COM1-9, LPT1-9, with or without an extension, any case), a name ending in a
// dot or a space (Windows drops them, so "keep.txt." would replace
// "keep.txt"), or one holding < > " | ? *.
std::string WindowsNameProblem(const std::string& name);
