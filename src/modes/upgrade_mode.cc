// install upgrade <dir>: brings the release in the working directory into
// the installation in <dir> (its directories from its zarvek.dat), all or
// nothing. A file the installer wrote and nobody changed since is replaced;
// one the operator changed stays, and the release's copy goes beside it as
// <name>.new; the configuration files are the operator's and are not
// written. Every file to write is first written and flushed beside its
// place, then every place is checked replaceable, and only then do they take
// their names; the installation's record (install.sum) follows last. A kill
// leaves each file wholly old or wholly new, and the next run completes the
// upgrade: a file already new counts as done.
#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/config_update.h"
#include "engine/install_engine.h"
#include "engine/installation.h"
#include "engine/owner_identity.h"
#include "engine/placement.h"
#include "engine/record_file.h"
#include "engine/upgrade_plan.h"
#include "modes/modes.h"
#include "modes/run_guard.h"
#include "platform/file_system.h"
#include "platform/sha256.h"
#include "support/files.h"
#include "support/plain_output.h"
#include "support/strings.h"

namespace {

constexpr int kUpgraded = 0, kFailed = 1, kCannotStart = 2;

// A file of the release waits here, written and flushed, beside the file
// it becomes. A run killed before it took its name leaves it; the next run
// writes it again, or removes it where nothing is to be written.
constexpr const char* kStagedSuffix = ".upgrading";
// The release's copy of a file the operator changed.
constexpr const char* kNewSuffix = ".new";

// A file of the release the upgrade writes.
struct StagedFile {
  UpgradeAction action;  // Add, Update or Keep
  platform::Place target;  // the installed file
  platform::Place Staged() const { return target.Suffixed(kStagedSuffix); }
  platform::Place Destination() const { return action == UpgradeAction::Keep ? target.Suffixed(kNewSuffix) : target; }
};

StepFailure Failure(const std::string& path, const std::string& reason) {
  return {ShortString("Unable to upgrade ") + path, path, reason};
}

// Writes the current entry's data into a new file beside `target` and sends
// it to the disk; its bytes go to `hash` too when given. "" or why not.
std::string WriteEntry(PackageArchive& archive, const platform::Place& target, platform::NewFile* file,
                       platform::Sha256* hash) {
  int error = 0;
  if (!file->CreateFor(target, &error)) return platform::ErrorText(error);
  const ArchiveFailure failure = archive.ReadEntryData([&](const char* data, size_t count) {
    if (hash != nullptr) hash->Update(data, count);
    if (file->file().Write(data, count) == static_cast<int64_t>(count)) return true;
    error = platform::LastError() != 0 ? platform::LastError() : platform::NoRoomError();
    return false;
  });
  if (failure) return std::string(ArchiveFileName) + ": " + failure.reason;
  if (error == 0) error = file->file().Sync();
  return error == 0 ? std::string() : platform::ErrorText(error);
}

class Upgrade {
 public:
  Upgrade(const std::string& root, std::optional<SumList> recorded, const ReleaseChecksums& sums)
      // An older packer's release names no version: the one this installer
      // writes into zarvek.dat stands for it.
      : root_(root), sums_(sums), next_(SumList{sums.Present ? sums.Version : std::string(ReleaseVersion), {}}) {
    next_.Reserve(sums.Lines.size());
    if (recorded) {
      recorded_ = std::move(recorded);
      for (const SumLine& line : recorded_->Lines) recorded_at_.emplace(line.Path, &line);
    }
  }

  // Walks the release: decides for each file, and writes those to be
  // written beside their places. Nothing installed is changed.
  StepResult Stage(PackageArchive& archive) {
    while (archive.FindNextEntry()) {
      const int group = FileGroupIndex(archive.CurrentEntry().Group);
      if (group < 0) {
        archive.SkipEntryData();
        continue;
      }
      if (StepResult failure = StageEntry(archive, group)) return failure;
    }
    const ArchiveFailure end = archive.WalkEnd();
    if (end) return Failure(ArchiveFileName, end.reason);
    return std::nullopt;
  }

  // Whether every place a staged file goes to can take it now.
  StepResult CheckDestinations() const {
    for (const StagedFile& file : staged_) {
      const platform::Place destination = file.Destination();
      if (const int error = platform::CheckReplaceable(destination))
        return Failure(destination.Joined(), PublishErrorText(error));
    }
    return std::nullopt;
  }

  // Removes the staged files from `first` on, and, when none was published,
  // the directories made for them.
  void Discard(size_t first = 0) {
    for (size_t i = first; i < staged_.size(); ++i) platform::RemoveFile(staged_[i].Staged());
    if (first > 0) return;
    for (auto dir = made_dirs_.rbegin(); dir != made_dirs_.rend(); ++dir) platform::RemoveEmptyDirectory(*dir);
  }

  // Gives each staged file its name, one line each; then the directories'
  // entries go to the disk before the record can tell of them.
  StepResult Publish() {
    std::vector<std::string> dirs;
    for (size_t i = 0; i < staged_.size(); ++i) {
      const StagedFile& file = staged_[i];
      const std::string destination = file.Destination().Joined();
      int unflushed = 0;
      if (const int error = platform::RenameOver(file.Staged(), file.Destination(), &unflushed)) {
        Discard(i);
        return Failure(destination, PublishErrorText(error));
      }
      if (unflushed != 0) WriteReason(destination, platform::UnflushedText(unflushed));
      switch (file.action) {
        case UpgradeAction::Add: ++added_; WriteLine("Added: " + destination); break;
        case UpgradeAction::Update: ++updated_; WriteLine("Updated: " + destination); break;
        default: ++kept_; WriteLine("Kept: " + file.target.Joined() + "; the release's copy: " + destination); break;
      }
      const std::string dir = DirectoryPart(destination);
      if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
    }
    for (const std::string& dir : dirs)
      if (const int error = platform::FlushDirectory(dir)) WriteReason(dir, platform::UnflushedText(error));
    return std::nullopt;
  }

  // The recorded files the release no longer has: they stay, listed, and
  // leave the record.
  void ListObsolete() {
    if (!recorded_) return;
    for (const SumLine& line : recorded_->Lines) {
      const Placement placement = PlacePath(line.Path);
      if (released_.count(line.Path) > 0 || placement.IsConfig()) continue;
      const std::string path = placement.Path();
      // Only a file that is gone goes unlisted: one that cannot be read is
      // still there.
      platform::File file;
      std::string reason;
      if (OpenInstalled(placement.FilePlace(), &file, &reason) == Found::Missing) continue;
      ++obsolete_;
      WriteLine("Obsolete: " + path);
    }
  }

  // The record of the upgraded installation, written last: the new
  // release's checksum for each of its files (for a file kept, the copy
  // beside it; from an older packer's release without checksums, that of
  // the bytes staged), and the configuration files' lines as they were.
  StepResult UpdateRecordFile() const {
    const std::string path = root_ + InstallRecordName;
    const std::string reason = PublishRecordFile(root_, next_.list());
    if (reason.empty()) return std::nullopt;
    return StepFailure{ShortString("Unable to write: ") + path, path, reason};
  }

  // Whether a file had a line of its own.
  bool Listed() const { return added_ + updated_ + kept_ + obsolete_ > 0; }

  std::string Summary() const {
    return std::to_string(added_) + " added, " + std::to_string(updated_) + " updated, " + std::to_string(kept_) +
           " kept, " + std::to_string(unchanged_) + " unchanged, " + std::to_string(obsolete_) + " obsolete";
  }

 private:
  const SumLine* Recorded(const std::string& place) const {
    const auto at = recorded_at_.find(place);
    return at == recorded_at_.end() ? nullptr : at->second;
  }

  StepResult StageEntry(PackageArchive& archive, int group) {
    const EntryHeader& entry = archive.CurrentEntry();
    const Placement placement = PlaceEntry(group, entry.Name.str());
    const platform::Place target_place = placement.FilePlace();
    const std::string target = target_place.Joined();
    const std::string place = placement.Place();
    // A name the installer refuses is never written; one given twice, once.
    if (const std::string refused = UnsafeEntryName(entry.Name); !refused.empty())
      return Failure(MaskControls(target), "a name this system does not allow: " + refused);
    if (!released_.insert(place).second) {
      archive.SkipEntryData();
      return std::nullopt;
    }
    if (placement.IsConfig()) {
      // The operator's: the release's migration program and upgrade.txt
      // are for them. Their lines say what the installer wrote.
      archive.SkipEntryData();
      if (const SumLine* line = Recorded(place)) next_.Set(place, line->Digest, line->Size);
      return std::nullopt;
    }

    platform::Sha256Digest installed{};
    Installed found = Installed::File;
    {
      platform::File file;
      std::string reason;
      // A directory, a FIFO or a device where the file belongs is refused.
      switch (OpenInstalled(placement.FilePlace(), &file, &reason)) {
        case Found::Missing: found = Installed::Missing; break;
        case Found::File: reason = HashOpenFile(file, hash_buffer_, &installed); break;
        default: break;
      }
      if (!reason.empty()) return Failure(target, reason);
    }
    const std::string dir = DirectoryPart(target);
    if (found == Installed::Missing)
      if (StepResult failure = MakeDirectories(dir)) return failure;

    // The release's checksum: from its release.sum, or from the data itself.
    platform::NewFile fresh;
    platform::Sha256Digest release{};
    const SumLine* sum = sums_.Find(archive.CurrentEntryIndex());
    const int64_t size = entry.Size;
    if (sum != nullptr) {
      release = sum->Digest;
    } else {
      platform::Sha256 hash;
      if (const std::string reason = WriteEntry(archive, target_place, &fresh, &hash); !reason.empty())
        return Failure(target, reason);
      if (!hash.Finish(&release)) return Failure(target, "its SHA-256 could not be computed");
    }
    next_.Set(place, release, size);

    const SumLine* recorded = Recorded(place);
    const StagedFile file{DecideUpgrade(found, installed, recorded != nullptr ? &recorded->Digest : nullptr, release,
                                        placement.Refreshed),
                          target_place};
    if (file.action == UpgradeAction::Unchanged) {
      if (fresh.file().IsOpen())
        fresh.Discard();  // its data read for the checksum
      else
        archive.SkipEntryData();
      ++unchanged_;
      platform::RemoveFile(file.Staged());  // a stopped run's
      return std::nullopt;
    }
    if (!fresh.file().IsOpen())
      if (const std::string reason = WriteEntry(archive, target_place, &fresh, nullptr); !reason.empty())
        return Failure(target, reason);
    // The staged file takes the owner and bits of the file it replaces
    // before it has a name, so that nothing is changed through a name. Its
    // name needs no flush of its own: the directory is flushed after the
    // renames, before the record.
    const platform::Place destination = file.Destination(), staged = file.Staged();
    if (const int error = fresh.TakeAfter(destination))
      return Failure(destination.Joined(), PublishErrorText(error));
    if (const int error = fresh.Publish(staged)) return Failure(staged.Joined(), PublishErrorText(error));
    staged_.push_back(file);
    return std::nullopt;
  }

  // Makes `dir` and its missing parents, remembered so that a refused
  // upgrade takes them away again.
  StepResult MakeDirectories(const std::string& dir) {
    if (CreateDirectoryPath(ShortString(dir), &made_dirs_)) return std::nullopt;
    return Failure(dir, platform::ErrorText(LastFileError));
  }

  std::string root_;
  const ReleaseChecksums& sums_;
  std::optional<SumList> recorded_;
  std::unordered_map<std::string, const SumLine*> recorded_at_;
  RecordLines next_;
  std::unordered_set<std::string> released_;  // the places of the release's files
  std::vector<StagedFile> staged_;
  std::vector<std::string> made_dirs_;
  // The installed files are hashed through it, a reader's piece at a time.
  std::vector<char> hash_buffer_ = std::vector<char>(4 * ChunkSize);
  int added_ = 0, updated_ = 0, kept_ = 0, unchanged_ = 0, obsolete_ = 0;
};

int CannotStart(const StepFailure& failure) {
  ReportFailure(failure);
  return kCannotStart;
}

}  // namespace

int UpgradeMode(const std::string& Dir) {
  const std::string root = NormalizeDirPath(Dir);
  WriteLine();
  WriteLine("Upgrading \"" + root + "\"...");
  WriteLine();
  // On the screen before the long steps, and before any reason on standard error.
  WriteText("");
  platform::RunLock lock;
  if (!LockForRun(root, &lock)) return kCannotStart;
  InstallationRefusal refusal;
  const std::optional<InstallationDirectories> dirs = ReadInstallation(root, &refusal);
  if (!dirs) {
    if (!refusal.foreign.empty()) {
      WriteLine(refusal.foreign);
    } else {
      WriteReason(refusal.subject, refusal.reason);
      WriteLine("No installation to upgrade in " + root);
    }
    return kCannotStart;
  }
  InstallPaths = dirs->found;
  PackageArchive archive;
  ReleaseChecksums sums;
  if (const ArchiveFailure failure = OpenRelease(archive, &sums))
    return CannotStart(ArchiveRefusal(failure, "Unable to find install_data.zrv"));
  if (const StepResult refused = WorkAsOwner(InstallationPlaces())) return CannotStart(*refused);
  std::optional<SumList> recorded;
  const std::string record_path = root + InstallRecordName;
  if (const std::string reason = ReadRecordFile(root, &recorded); !reason.empty())
    return CannotStart({ShortString("Unable to read: ") + record_path, record_path, reason});

  Upgrade upgrade(root, std::move(recorded), sums);
  StepResult failure = upgrade.Stage(archive);
  archive.Close();
  if (!failure) failure = upgrade.CheckDestinations();
  if (failure) {
    upgrade.Discard();
    ReportFailure(*failure);
    WriteLine("Upgrade refused: nothing was changed");
    return kFailed;
  }
  if (StepResult stopped = upgrade.Publish()) {
    ReportFailure(*stopped);
    WriteLine("Upgrade stopped part-way: run it again to complete it");
    return kFailed;
  }
  upgrade.ListObsolete();
  if (StepResult unrecorded = upgrade.UpdateRecordFile()) {
    ReportFailure(*unrecorded);
    WriteLine("Upgrade stopped before its record: run it again to complete it");
    return kFailed;
  }
  if (upgrade.Listed()) WriteLine();
  const std::string release = sums.Present ? " to release " + sums.Version : std::string();
  WriteLine("Upgrade" + release + " complete: " + upgrade.Summary());
  return kUpgraded;
}
