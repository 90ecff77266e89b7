// install verify <dir>: compares an installation with its record
// (install.sum in <dir>), every recorded file against its checksum, or,
// where it has none, with the release in the working directory, at the
// places an installation with the paths of its zarvek.dat puts each file;
// either way, those below its system directory are taken below <dir>. It
// only reads: nothing is created or written, and no time is set.
#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>
#include <unordered_set>

#include "archive/package_archive.h"
#include "engine/config_update.h"
#include "engine/install_engine.h"
#include "engine/installation.h"
#include "engine/owner_identity.h"
#include "engine/placement.h"
#include "engine/record_file.h"
#include "modes/modes.h"
#include "modes/run_guard.h"
#include "platform/file_system.h"
#include "platform/sha256.h"
#include "support/files.h"
#include "support/plain_output.h"
#include "support/strings.h"

namespace {

constexpr int kAsReleased = 0, kDifferent = 1, kCannotVerify = 2;

// What the comparisons of one verification share: the paths as the
// installation's zarvek.dat records them, which its configuration files
// hold (InstallPaths holds where its directories are now), and the buffers
// they read into, made once.
struct ComparisonSpace {
  explicit ComparisonSpace(const TInstallPaths& paths) : recorded(paths) {}
  TInstallPaths recorded;
  std::vector<char> installed = std::vector<char>(4 * ChunkSize);        // compared or hashed in pieces
  std::vector<uint8_t> record = std::vector<uint8_t>(ConfigRecordSize);  // a record being rewritten
  std::vector<char> note = std::vector<char>(16384);                      // a release note's bytes
};

enum class Verdict { AsReleased, Changed, Missing, Unreadable, Configured };

// Compares the bytes handed to Take, in order, with an open installed file
// of the same size. For a configuration file the whole records its update
// rewrites are rewritten first, with this installation's paths, as the
// update would (every record, or the first only).
class Comparison {
 public:
  Comparison(ComparisonSpace& space, platform::File* installed, const ConfigFile* config, int64_t size)
      : space_(space), installed_(installed), config_(config) {
    if (config == nullptr) return;
    records_left_ = size / static_cast<int64_t>(config->RecordSize);
    if (config->FirstOnly) records_left_ = std::min<int64_t>(records_left_, 1);
  }

  // False as soon as a difference shows, or the installed file cannot be read.
  bool Take(const char* data, size_t count) {
    while (count > 0 && records_left_ > 0) {
      const size_t piece = std::min(count, config_->RecordSize - filled_);
      std::memcpy(space_.record.data() + filled_, data, piece);
      filled_ += piece;
      data += piece;
      count -= piece;
      if (filled_ < config_->RecordSize) return true;
      config_->Update(space_.record.data(), space_.recorded);
      if (!Matches(reinterpret_cast<const char*>(space_.record.data()), filled_)) return false;
      filled_ = 0;
      --records_left_;
    }
    return Matches(data, count);
  }

  // The system's code of the read of the installed file that failed, 0 when none did.
  int read_error() const { return read_error_; }

 private:
  bool Matches(const char* data, size_t count) {
    while (count > 0) {
      char* const bytes = space_.installed.data();
      const size_t piece = std::min(count, space_.installed.size());
      int error = 0;
      const int64_t got = installed_->Read(bytes, piece, &error);
      if (got < 0) read_error_ = error;
      if (got != static_cast<int64_t>(piece) || std::memcmp(bytes, data, piece) != 0) return false;
      data += piece;
      count -= piece;
    }
    return true;
  }

  ComparisonSpace& space_;
  platform::File* installed_;
  const ConfigFile* config_;
  int64_t records_left_ = 0;
  size_t filled_ = 0;
  int read_error_ = 0;
};

// Opens the installed file at `path` for a comparison with `size` bytes:
// no verdict yet when it is open and of that size, else the verdict.
std::optional<Verdict> OpenToCompare(const platform::Place& place, int64_t size, platform::File* file) {
  std::string reason;
  switch (OpenInstalled(place, file, &reason)) {
    case Found::File: return file->Size() != size ? std::optional<Verdict>(Verdict::Changed) : std::nullopt;
    case Found::Missing: return Verdict::Missing;
    case Found::NotAFile: WriteReason(place.Joined(), reason); return Verdict::Changed;
    default: WriteReason(place.Joined(), reason); return Verdict::Unreadable;
  }
}

Verdict Finish(const std::string& path, const Comparison& comparison, bool same) {
  if (same) return Verdict::AsReleased;
  if (comparison.read_error() == 0) return Verdict::Changed;
  WriteReason(path, platform::ErrorText(comparison.read_error()));
  return Verdict::Unreadable;
}

struct Tally {
  int as_released = 0, changed = 0, missing = 0, unreadable = 0, missing_dirs = 0;

  void Count(Verdict verdict, const std::string& path) {
    switch (verdict) {
      case Verdict::AsReleased: ++as_released; break;
      case Verdict::Configured: WriteLine("Configured: " + path); break;
      case Verdict::Changed: ++changed; WriteLine("Changed: " + path); break;
      case Verdict::Missing: ++missing; WriteLine("Missing: " + path); break;
      case Verdict::Unreadable: ++unreadable; break;
    }
  }
};

// Where the installation keeps a release entry (theme.ini moved up one
// level), and its configuration file's update if it is one (else null).
struct InstalledFile {
  platform::Place place;
  std::string path;
  const ConfigFile* config = nullptr;
};

InstalledFile LocateInstalled(const EntryHeader& entry, int group,
                              const std::array<ConfigFile, ConfigFileCount>& config_files) {
  const Placement placement = PlaceEntry(group, entry.Name.str());
  return {placement.FilePlace(), placement.Path(), placement.IsConfig() ? &config_files[placement.Config] : nullptr};
}

// The release's note in the working directory against its copy in docs;
// nothing to check when the release has no such note. False when the note
// cannot be read.
bool CheckNote(const char* note, platform::File& source, int error, ComparisonSpace& space, Tally* tally) {
  if (!source.IsOpen()) {
    if (platform::IsNotFoundError(error)) return true;
    WriteReason(note, platform::ErrorText(error));
    return false;
  }
  const platform::Place copy = ReleaseNoteCopy(note).FilePlace();
  const std::string path = copy.Joined();
  platform::File installed;
  std::optional<Verdict> verdict = OpenToCompare(copy, source.Size(), &installed);
  if (!verdict) {
    Comparison comparison(space, &installed, nullptr, 0);
    bool same = true;
    while (same) {
      int read_error = 0;
      const int64_t got = source.Read(space.note.data(), space.note.size(), &read_error);
      if (got == 0) break;
      if (got < 0) {
        WriteReason(note, platform::ErrorText(read_error));
        return false;
      }
      same = comparison.Take(space.note.data(), static_cast<size_t>(got));
    }
    verdict = Finish(path, comparison, same);
  }
  tally->Count(*verdict, path);
  return true;
}

// Opens the release's archive and checks it whole: a damaged archive cannot
// tell what was released.
bool ReadRelease(PackageArchive& archive, ReleaseSource opened) {
  const ArchiveFailure failure = OpenRelease(archive, nullptr, std::move(opened));
  if (!failure) return true;
  const StepFailure refusal = ArchiveRefusal(failure, "");
  WriteReason(refusal.subject, refusal.reason);
  return false;
}


// An installed file, open and of its recorded size, against its recorded
// checksum.
Verdict CheckDigest(const std::string& path, platform::File* installed, const platform::Sha256Digest& recorded,
                    ComparisonSpace& space) {
  platform::Sha256Digest digest;
  if (const std::string reason = HashOpenFile(*installed, space.installed, &digest); !reason.empty()) {
    WriteReason(path, reason);
    return Verdict::Unreadable;
  }
  return digest == recorded ? Verdict::AsReleased : Verdict::Changed;
}

// Every file of the record against its checksum. A configuration file the
// operator changed after the installer wrote it is theirs: Configured.
void CheckRecord(const SumList& record, ComparisonSpace& space, Tally* tally) {
  std::unordered_set<std::string> places;
  for (const SumLine& line : record.Lines) places.insert(line.Path);
  for (const SumLine& line : record.Lines) {
    // A copy an upgrade wrote beside a file is the operator's to merge and
    // delete: no file of the installation.
    if (const std::string copied = CopiedPlace(line.Path); !copied.empty() && places.count(copied) > 0) continue;
    const Placement placement = PlacePath(line.Path);
    const std::string path = placement.Path();
    platform::File installed;
    std::optional<Verdict> verdict = OpenToCompare(placement.FilePlace(), line.Size, &installed);
    if (!verdict) verdict = CheckDigest(path, &installed, line.Digest, space);
    // What is no file (not opened) is no operator's configuration.
    if (*verdict == Verdict::Changed && placement.IsConfig() && installed.IsOpen()) verdict = Verdict::Configured;
    tally->Count(*verdict, path);
  }
}

// The release's entries against the installation, and its notes against
// their copies in docs (*notes_read false when one cannot be read). False
// when the archive failed part-way: nothing can be told.
bool CheckRelease(PackageArchive& archive, ReleaseNoteFiles& notes, ComparisonSpace& space, Tally* tally_out,
                  bool* notes_read) {
  const auto config_files = ConfigFileTable();
  Tally& tally = *tally_out;
  while (archive.FindNextEntry()) {
    const EntryHeader& entry = archive.CurrentEntry();
    const int group = FileGroupIndex(entry.Group);
    if (group < 0) {
      archive.SkipEntryData();
      continue;
    }
    const auto [place, path, config] = LocateInstalled(entry, group, config_files);
    // A name the installer refuses is never installed; nothing is opened
    // under it.
    const std::string refused = UnsafeEntryName(entry.Name);
    if (!refused.empty()) WriteReason(path, refused);
    platform::File installed;
    std::optional<Verdict> verdict = refused.empty() ? OpenToCompare(place, entry.Size, &installed) : Verdict::Missing;
    if (verdict) {
      archive.SkipEntryData();
    } else {
      Comparison comparison(space, &installed, config, entry.Size);
      bool same = true;
      const ArchiveFailure failure = archive.ReadEntryData(
          [&](const char* data, size_t count) { return same = comparison.Take(data, count); });
      if (failure) {
        WriteReason(ArchiveFileName, failure.reason);
        archive.Close();
        return false;
      }
      verdict = Finish(path, comparison, same);
    }
    tally.Count(*verdict, refused.empty() ? path : MaskControls(path));
  }
  archive.Close();

  for (size_t i = 0; i < std::size(ReleaseNotes); ++i)
    *notes_read = CheckNote(ReleaseNotes[i], notes.files[i], notes.errors[i], space, &tally) && *notes_read;
  return true;
}

}  // namespace

int VerifyMode(const std::string& Dir) {
  const std::string root = NormalizeDirPath(Dir);
  // Its zarvek.dat and everything else below it is reached beneath it.
  platform::TrustDirectory(root);
  SayWhenLocked(root);
  const std::optional<InstallationDirectories> dirs = ReadInstallation(root);
  if (!dirs) return kCannotVerify;
  InstallPaths = dirs->found;
  // The release is opened before the run may become the installation's
  // owner, who may not reach it.
  ReleaseSource release = OpenReleaseSource();
  ReleaseNoteFiles notes;
  OpenReleaseNotes(&notes);
  if (const StepResult refused = WorkAsOwner(InstallationPlaces())) {
    ReportFailure(*refused);
    return kCannotVerify;
  }
  std::optional<SumList> record;
  if (const std::string reason = ReadRecordFile(root, &record); !reason.empty()) {
    WriteReason(root + InstallRecordName, reason);
    return kCannotVerify;
  }
  // An upgrade under way leaves files of two releases: nothing to tell
  // until it is finished.
  std::optional<SumList> under_way;
  if (const std::string reason = ReadRecordFile(root, &under_way, UpgradeRecordName); !reason.empty()) {
    WriteReason(root + UpgradeRecordName, reason);
    return kCannotVerify;
  }
  if (under_way && !(record && FormatSumList(*record) == FormatSumList(*under_way))) {
    WriteLine(InterruptedUpgradeLine(root, under_way->Version));
    return kDifferent;
  }
  PackageArchive archive;
  if (!record && !ReadRelease(archive, std::move(release))) return kCannotVerify;
  Tally tally;

  // The directories of the tree, each once (a chosen directory may be another's).
  const auto tree = InstallTree();
  for (auto dir = tree.begin(); dir != tree.end(); ++dir) {
    if (std::find(tree.begin(), dir, *dir) != dir || IsDirectory(*dir)) continue;
    WriteLine("Missing: " + dir->str());
    ++tally.missing_dirs;
  }

  bool read = true;
  ComparisonSpace space(dirs->recorded);
  if (record)
    CheckRecord(*record, space, &tally);
  else if (!CheckRelease(archive, notes, space, &tally, &read))
    return kCannotVerify;
  // The summary keeps its form: a configured file has its own line and is
  // not counted in it.
  const int checked = tally.as_released + tally.changed + tally.missing;
  WriteLine(std::to_string(checked) + " files checked: " + std::to_string(tally.as_released) + " as released, " +
            std::to_string(tally.changed) + " changed, " + std::to_string(tally.missing) + " missing");
  if (tally.unreadable > 0 || !read) return kCannotVerify;
  return tally.changed + tally.missing + tally.missing_dirs > 0 ? kDifferent : kAsReleased;
}
