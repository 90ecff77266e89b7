// The release's checksums, from its release.sum (archive/release_sums.h),
// read as it comes out of the archive and checked against the entries it
// names: what stays is, per entry, its SHA-256 and size, found by the
// entry's place in the archive. The paths are not kept: each line must
// name the entry at its place, whose group and name the open archive
// holds already.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/package_archive.h"
#include "platform/sha256.h"

// One entry's line of release.sum: its checksum and size.
struct EntrySum {
  platform::Sha256Digest Digest{};
  int32_t Size = 0;
};

// Its lines name the entries before it in archive order, so the line of
// an entry is the one at the entry's place; none when the archive has no
// release.sum.
struct ReleaseChecksums {
  bool Present = false;
  std::string Version;
  std::vector<EntrySum> Lines;
  // The line of the entry at `index` in the archive (CurrentEntryIndex), or null.
  const EntrySum* Find(size_t index) const { return index < Lines.size() ? &Lines[index] : nullptr; }
};

// Reads release.sum (the first of group SUMS) from the open, checked
// archive into *sums, and checks it against the entries, whose headers are
// known by now: it must parse, and give every entry of the file groups at
// its place with its size, else the archive is damaged. Without release.sum
// *sums stays empty. The walk of every entry begins again after.
ArchiveFailure ReadReleaseChecksums(PackageArchive& archive, ReleaseChecksums* sums);
