// The files of one upgrade, in the three steps that keep it all or
// nothing: Stage decides for each file of the release (and the release
// notes, and zarvek.dat's version field) and writes what is to be written
// beside its place; CheckDestinations asks every place whether it can take
// its file; Publish gives each file its name. The record the upgrade leaves
// is built on the way (NextRecord), for the mode to publish under way
// before the first name is taken, and as install.sum after the last.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archive/package_archive.h"
#include "engine/install_engine.h"
#include "engine/install_record.h"
#include "engine/upgrade_plan.h"
#include "platform/file_system.h"

class UpgradeSource;

struct UpgradeInputs {
  std::string root;                 // the installation, ending with a separator
  const SumList* recorded;          // its install.sum, or null
  const SumList* under_way;         // the record of this release's interrupted upgrade, or null
  const ReleaseChecksums* sums;     // the release's checksums
  std::string version;              // the release brought
  ReleaseNoteFiles* notes;           // opened before the run took the owner's identity
};

class UpgradeFiles {
 public:
  explicit UpgradeFiles(const UpgradeInputs& inputs);
  ~UpgradeFiles();
  UpgradeFiles(const UpgradeFiles&) = delete;
  UpgradeFiles& operator=(const UpgradeFiles&) = delete;

  // Walks the release, then the notes and zarvek.dat: decides for each
  // file, and writes those to be written beside their places. Nothing
  // installed is changed.
  StepResult Stage(PackageArchive& archive);
  // Whether every place a staged file goes to can take it now, and the
  // places of the records.
  StepResult CheckDestinations() const;
  // Removes the staged files from `first` on, and, when none was published,
  // the directories made for them.
  void Discard(size_t first = 0);
  // Gives each staged file its name, one line each; then the directories'
  // entries go to the disk before the record can tell of them.
  StepResult Publish();
  // The recorded files the release no longer has: they stay, listed, and
  // leave the record.
  void ListObsolete();

  // The record the upgrade leaves: the release's checksum for each of its
  // files (for a file kept, the copy beside it), the configuration files'
  // lines, the copies written beside files that are still as written.
  const SumList& NextRecord() const { return next_.list(); }
  // Whether there is anything to write.
  bool Staged() const;
  // Whether a file had a line of its own.
  bool Listed() const { return added_ + updated_ + kept_ + obsolete_ > 0; }
  std::string Summary() const;

 private:
  struct StagedFile;
  const SumLine* Recorded(const std::string& place) const;
  bool IsOurCopy(const std::string& place, const platform::Place& path,
                 const platform::Sha256Digest* release = nullptr);
  StepResult StageEntry(PackageArchive& archive, int group);
  // A file of the release; a program or prompts.dat, always brought up to
  // the release; a release note of the working directory.
  enum class FileKind { Release, AlwaysReplaced, Note };
  StepResult StageFile(const platform::Place& target, const std::string& place, FileKind kind,
                       const EntrySum* sum, int64_t size, UpgradeSource& source);
  StepResult PublishStaged(platform::NewFile& fresh, const StagedFile& file);
  StepResult ChooseNames(StagedFile* file, const std::string& place, const platform::Sha256Digest& release,
                         int64_t size);
  StepResult StageNotes();
  StepResult StageVersionField();
  void CarryCopies(const SumList* list);
  StepResult MakeDirectories(const std::string& dir);
  void Tell(const StagedFile& file);

  UpgradeInputs in_;
  std::unordered_map<std::string, const SumLine*> recorded_at_, under_way_at_;
  RecordLines next_;
  std::unordered_set<std::string> released_;  // the places of the release's files
  std::unordered_set<std::string> taken_;     // the copies' names this run chose
  std::vector<StagedFile> staged_;
  std::vector<std::string> made_dirs_;
  // The installed files are hashed through it, a reader's piece at a time.
  std::vector<char> hash_buffer_ = std::vector<char>(4 * ChunkSize);
  int added_ = 0, updated_ = 0, kept_ = 0, unchanged_ = 0, obsolete_ = 0;
};
