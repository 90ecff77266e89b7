// The installation's record as an installing run makes it, without a
// string or a table node per file: the line of a file written is told by
// its entry's place in the archive, whose group and name give the file's
// place in the installation and release.sum its checksum (or, for an older
// packer's release without release.sum, the bytes written, read back:
// docs/performance.md says what that costs). The few lines that are no
// entry's (the configuration files, updated after the groups) are kept as
// they are. The archive's entries are read when the record is published:
// its file may be closed by then (PackageArchive::CloseFile), not the archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/package_archive.h"
#include "archive/sum_list.h"
#include "engine/release_checksums.h"

class RunRecord {
 public:
  // The release's checksums (OpenRelease's).
  ReleaseChecksums sums;

  // Begins the lines, empty, for the open, checked archive, whose entries
  // it keeps (CloseFile, not Close) until Publish.
  void Begin(const PackageArchive& archive);
  // The line of the file of the entry at `index` of file group `group`,
  // written by its name in directory `dir`: its release checksum, or that of its bytes, read
  // back; a file that cannot be read back is left out, its reason on
  // standard error. An entry whose group and name an earlier one has
  // takes that one's line, where it stands.
  void SetWritten(size_t index, int group, const platform::Place& dir);
  // theme.ini has been moved up one level: its line, if it has one, follows.
  void MoveThemeIni();
  // The line of `place`, which is no entry's.
  void Set(const std::string& place, const platform::Sha256Digest& digest, int64_t size);
  // Publishes the lines as install.sum in `root`: "" or why not. Lines
  // come by group in the groups' order, each group's in archive order,
  // then those that are no entry's.
  std::string Publish(const std::string& root) const;

 private:
  const EntrySum& SumOf(size_t index) const {
    const EntrySum* sum = sums.Find(index);
    return sum != nullptr ? *sum : hashed_[index];
  }
  void FindRepeatedNames();
  void AppendEntryLine(size_t index, std::string* text) const;

  const PackageArchive* archive_ = nullptr;
  std::string version_;
  // Per entry: the file group of its line, -1 for none.
  std::vector<int8_t> groups_;
  // Without release.sum: per entry the checksum of what was written.
  std::vector<EntrySum> hashed_;
  std::vector<char> hash_buffer_;
  // Without release.sum, where an archive may hold a name twice: an entry
  // whose group and name an earlier one has, and that earlier one; the
  // entry whose line a name has.
  std::unordered_map<size_t, size_t> repeats_;
  std::unordered_map<size_t, size_t> holders_;
  size_t theme_ini_ = SIZE_MAX;  // the entry of theme.ini once moved up
  std::vector<SumLine> others_;  // the lines that are no entry's
};
