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
bool CreateArchive(const std::string& path);
bool AddEntry(const std::string& source_path, const ShortString& name, const ShortString& group);

// Why an entry name cannot be written below a directory ("" when it can):
// empty, ".", "..", a separator, ':' or a control byte, a device name.
std::string UnsafeEntryName(const PString<80>& name);
