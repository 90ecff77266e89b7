// zrvpack's own walk over an archive file, header by header with its size
// known, applying the damage rule of archive/archive_format.h. It is written
// apart from the installer's reader (no read-ahead, no streams, no memory of
// headers), so that the fuzzer can hold the two against each other.
#pragma once

#include <functional>
#include <string>

#include "archive/archive_format.h"

struct ArchiveWalk {
  std::string failure;      // the file cannot be opened, or is no package archive
  std::string damage;       // "" for a whole archive, else "offset N: what"
  std::string refused_name;  // the first name an installer refuses, as "offset N: ..."
  int entries = 0;          // the whole entries before the end or the damage
};

// Visits every whole entry in order; with `data`, hands it each entry's data
// in pieces, in order, after visiting the entry and before the next.
ArchiveWalk WalkArchive(const std::string& path, const std::function<void(const EntryHeader&)>& visit,
                        const std::function<void(const uint8_t* bytes, size_t count)>& data = nullptr);
