// zrvpack's own walk over an archive file, header by header with its size
// known, applying the damage rule of archive/archive_format.h. It is written
// apart from the installer's reader (no read-ahead, no streams, no memory of
// headers), so that the fuzzer can hold the two against each other; both
// read through an ArchiveSource, whose reads the fuzzer can fail.
#pragma once

#include <functional>
#include <string>

#include "archive/archive_format.h"
#include "archive/archive_source.h"

struct ArchiveWalk {
  // The file cannot be opened, is no package archive, or a read failed or
  // came short ("offset N: cannot be read: why"): the walk is not done.
  std::string failure;
  std::string damage;       // "" for a whole archive, else "offset N: what"
  std::string refused_name;  // the first name an installer refuses, as "offset N: ..."
  int entries = 0;          // the whole entries before the end or the damage
};

// Hands an entry's data over in pieces, in order.
using EntryData = std::function<void(const uint8_t* bytes, size_t count)>;
// Visits every whole entry in order; with `data`, hands it each entry's data
// after visiting the entry and before the next.
ArchiveWalk WalkArchive(const std::string& path, const std::function<void(const EntryHeader&)>& visit,
                        const EntryData& data = nullptr);
// The same over a source with a size (a file, not a stream).
ArchiveWalk WalkArchive(ArchiveSource& source, const std::function<void(const EntryHeader&)>& visit,
                        const EntryData& data = nullptr);
