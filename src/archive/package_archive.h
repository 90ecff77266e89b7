// Reader (and writer) of the package archive: an 11-byte archive header,
// then entries of a 98-byte header followed by the entry's data. One archive
// is open at a time; the state is module-wide.
#pragma once

#include <cstdint>
#include <string>

#include "support/short_string.h"

constexpr uint32_t ChunkSize = 65536;
constexpr size_t ArchiveHeaderSize = 11;
constexpr size_t EntryHeaderSize = 98;
constexpr uint16_t ArchiveVersion = 3;

struct EntryHeader {
  PString<4> Signature;
  PString<80> Name;
  int32_t Size = 0;
  PString<6> Group;
};

enum class ArchiveStateKind { Closed, Writing, Reading };

extern EntryHeader CurrentEntry;
extern ShortString RequestedGroup;
extern ArchiveStateKind ArchiveState;

bool OpenArchive(const ShortString& base_name, const ShortString& group);
bool FindNextEntry();
bool ExtractEntry(const ShortString& dest_dir);
void SkipEntryData();
void CloseArchive();

// Writing side, used by the release packer: CreateArchive enters the Writing
// state, AddEntry appends one file as an entry, CloseArchive writes the header.
// The archive is written to a temporary file beside `path` and renamed over
// it by CloseArchive only when every step succeeded; after a failed AddEntry,
// CloseArchive discards it.
bool CreateArchive(const std::string& path);
bool AddEntry(const std::string& source_path, const ShortString& name, const ShortString& group);
// After CloseArchive of a written archive: true when it is complete at its path.
bool ArchiveWritten();

// The 98-byte entry header on disk. Decoding reports the first damaged field;
// only the bytes the length bytes cover are taken, and the bytes a writer does
// not fill are zero.
enum class HeaderDamage { None, Signature, NameLength, NegativeSize, GroupLength };
HeaderDamage DecodeEntryHeader(const uint8_t* bytes, EntryHeader* entry);
void EncodeEntryHeader(const EntryHeader& entry, uint8_t* bytes);
const char* DescribeDamage(HeaderDamage damage);

// Why an entry name cannot be written below a directory ("" when it can):
// empty, ".", "..", a separator, ':' or a control byte, a device name.
std::string UnsafeEntryName(const PString<80>& name);
// CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an extension, any case.
// Refused as entry names on Windows; the packer refuses them everywhere.
bool IsDeviceName(const std::string& name);
