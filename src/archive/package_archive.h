// Reader of the package archive (format in archive_format.h). One archive is
// open at a time; the state is module-wide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "archive/archive_format.h"
#include "support/short_string.h"

// The most bytes moved through the buffer at once.
constexpr uint32_t ChunkSize = 65536;

enum class ArchiveStateKind { Closed, Reading };

extern EntryHeader CurrentEntry;
extern ShortString RequestedGroup;
extern ArchiveStateKind ArchiveState;

bool OpenArchive(const ShortString& base_name, const ShortString& group);
// Starts a new walk of the open archive from its first entry with another
// filter, as a close and a fresh open would, but the entries whose headers
// earlier walks read are taken from memory: the walks of one open archive
// read each header once. A stream (an archive that is not a regular file)
// cannot go back: it is opened again. False, and the archive closed, when
// that fails.
bool RewindArchive(const ShortString& group);
bool FindNextEntry();
bool ExtractEntry(const ShortString& dest_dir);
void SkipEntryData();
void CloseArchive();

// Hands the current entry's data to `take` in pieces, in order, from the
// reader's buffer; nothing is written. `take` returns false to stop early.
// Afterwards the reader stands after the entry, as after SkipEntryData.
// False only when the archive ended or failed before the entry's data did.
bool ReadEntryData(const std::function<bool(const char* data, size_t count)>& take);
