/*
 * Gathers the record as numbers per archive entry while the run writes files, and makes text of
 * them only at the end. Begin needs sums filled already, since it takes the version from there and
 * looks for repeated names only without them. SetWritten then gives an entry's line its file
 * group, MoveThemeIni searches the lines that have one, and Publish writes them out.
 */
#include "engine/run_record.h"

#include <string_view>

#include "engine/install_engine.h"
#include "engine/installation.h"
#include "engine/placement.h"
#include "engine/release_version.h"
#include "platform/file_system.h"
#include "support/files.h"
#include "support/numbered_paths.h"
#include "support/plain_output.h"

namespace {

// The record's place of the file of the entry at `index`, written by file group `group`.
std::string_view ArrivalPlaceOf(const PackageArchive& archive, size_t index, int group, std::string* text) {
  text->clear();
  AppendArrivalPlace(group, archive.KnownEntryName(index), text);
  return *text;
}

}  // namespace

void RunRecord::Begin(const PackageArchive& archive) {
  archive_ = &archive;
  // An older packer's release names no version: the one this installer
  // writes into zarvek.dat stands for it.
  version_ = sums.Present ? sums.Version : std::string(ReleaseVersion);
  groups_.assign(archive.KnownEntryCount(), -1);
  if (!sums.Present) FindRepeatedNames();
}

// Only an archive without release.sum may hold a name twice: release.sum
// lists each once, at its entry's place.
void RunRecord::FindRepeatedNames() {
  const PackageArchive& archive = *archive_;
  NumberedPaths seen(archive.KnownEntryCount(), [&archive](uint32_t number, std::string* scratch) {
    const EntryHeader entry = archive.KnownEntryAt(number - 1);
    *scratch = entry.Group.str() + "/" + entry.Name.str();
    return std::string_view(*scratch);
  });
  std::string path;
  for (size_t index = 0; index < archive.KnownEntryCount(); ++index) {
    const EntryHeader entry = archive.KnownEntryAt(index);
    path = entry.Group.str() + "/" + entry.Name.str();
    // Numbers start at one because zero from Add means a new path. With one path at indexes 2 and
    // 5, the second Add returns 3, so repeats_[2] and repeats_[5] both become 2.
    if (const uint32_t first = seen.Add(path, static_cast<uint32_t>(index + 1))) {
      repeats_[first - 1] = first - 1;
      repeats_[index] = first - 1;
    }
  }
}

void RunRecord::SetWritten(size_t index, int group, const platform::Place& dir) {
  size_t line = index;
  const auto repeat = repeats_.find(index);
  if (repeat != repeats_.end()) {
    const auto holder = holders_.find(repeat->second);
    if (holder != holders_.end()) line = holder->second;
  }
  if (sums.Find(index) == nullptr) {
    const std::string path = dir.Child(std::string(archive_->KnownEntryName(index))).Joined();
    platform::File file;
    int error = 0;
    platform::Sha256Digest digest;
    std::string reason = file.OpenRead(path, &error) ? std::string() : platform::ErrorText(error);
    const int64_t size = reason.empty() ? file.Size(&error) : -1;
    if (reason.empty() && size < 0) reason = platform::ErrorText(error);
    if (reason.empty()) {
      hash_buffer_.resize(4 * ChunkSize);
      reason = HashOpenFile(file, hash_buffer_, &digest);
    }
    if (!reason.empty()) {
      WriteReason(path, "left out of the installation's record: " + reason);
      return;
    }
    hashed_.resize(groups_.size());
    hashed_[line] = {digest, static_cast<int32_t>(size)};
  }
  // Set only once the checksum is in place, so SumOf has an answer for every line with a group; an
  // entry that returned above adds none.
  groups_[line] = static_cast<int8_t>(group);
  if (repeat != repeats_.end()) holders_.emplace(repeat->second, line);
}

// Has to come after SetWritten for that entry, as lines still at -1 are passed over. Without a
// match theme_ini_ stays SIZE_MAX, which no index equals.
void RunRecord::MoveThemeIni() {
  const std::string arrival = ThemeIniPlacement().ArrivalPlace();
  std::string place;
  for (size_t index = 0; index < groups_.size(); ++index)
    if (groups_[index] >= 0 && ArrivalPlaceOf(*archive_, index, groups_[index], &place) == arrival) theme_ini_ = index;
}

void RunRecord::Set(const std::string& place, const platform::Sha256Digest& digest, int64_t size) {
  // A place set again keeps its position and is listed once.
  for (SumLine& line : others_)
    if (line.Path == place) {
      line.Digest = digest;
      line.Size = size;
      return;
    }
  others_.push_back({digest, size, place});
}

void RunRecord::AppendEntryLine(size_t index, std::string* text) const {
  const EntrySum& sum = SumOf(index);
  AppendLineStart(sum.Digest, sum.Size, text);
  if (index == theme_ini_) {
    *text += ThemeIniPlacement().Place();
  } else {
    AppendArrivalPlace(groups_[index], archive_->KnownEntryName(index), text);
  }
  *text += '\n';
}

std::string RunRecord::Publish(const std::string& root) const {
  PiecewisePublish publish(root + InstallRecordName);
  publish.text() = VersionLine(version_);
  // One pass per group gives the order without sorting: groups_ of 1, 0, -1, 0 lists entries 1, 3
  // and 0, and leaves out entry 2.
  for (int group = 0; group < FileGroupCount; ++group)
    for (size_t index = 0; index < groups_.size(); ++index) {
      if (groups_[index] != group) continue;
      AppendEntryLine(index, &publish.text());
      publish.Pass();
    }
  for (const SumLine& line : others_) {
    AppendLineStart(line.Digest, line.Size, &publish.text());
    publish.text() += line.Path;
    publish.text() += '\n';
  }
  return publish.Finish();
}
