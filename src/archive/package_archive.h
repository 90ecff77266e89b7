// Reader of the package archive (format in archive_format.h). One archive is
// open at a time; the state is module-wide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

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
// False at the end of the archive and where the walk meets damage
// (archive_format.h): WalkDamage then tells which.
bool FindNextEntry();
bool ExtractEntry(const ShortString& dest_dir);
void SkipEntryData();
void CloseArchive();

// Whether the open archive is whole: reads every header not yet known (the
// first walk, done at once; later walks take the headers from memory) and
// returns "" for a whole archive, else its damage as "offset N: what".
std::string FindArchiveDamage();
// After FindNextEntry returned false: "" when the walk ended at the end of
// the archive (or its trailing bytes), else the damage it ended at.
std::string WalkDamage();
// Whether the entry FindNextEntry gave last is the damage itself: its data
// runs past the end of the archive (an ExtractEntry of it fails).
bool CurrentEntryDamaged();
// Why the last OpenArchive or ExtractEntry failed, in the operator's words:
// the system's reason, a refused name, the damage.
std::string ReaderFailure();

// Hands the current entry's data to `take` in pieces, in order, from the
// reader's buffer; nothing is written. `take` returns false to stop early.
// Afterwards the reader stands after the entry, as after SkipEntryData.
// False only when the archive ended or failed before the entry's data did.
bool ReadEntryData(const std::function<bool(const char* data, size_t count)>& take);
