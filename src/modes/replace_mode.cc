// install replace <dir>: refreshes the program files and prompts.dat of an
// existing installation from the archive; nothing else is touched but the
// installation's record (install.sum), whose lines of the files written
// are updated.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/install_engine.h"
#include "engine/installation.h"
#include "engine/owner_identity.h"
#include "engine/placement.h"
#include "engine/record_file.h"
#include "modes/entry_report.h"
#include "modes/modes.h"
#include "modes/run_guard.h"
#include "platform/file_system.h"
#include "support/files.h"
#include "support/plain_output.h"
#include "support/strings.h"

namespace {

// The installation's data directory, as verify and upgrade find it (a copy's
// below the directory named), or empty (the current directory) when
// zarvek.dat is missing, shorter than a whole record, damaged or names no
// existing directory. False, with *foreign the line to show, when it
// records directories of another platform: nothing may be replaced.
bool FindDataDir(const ShortString& root, ShortString* data_dir, std::string* foreign) {
  InstallationRefusal refusal;
  const std::optional<InstallationDirectories> dirs = ReadInstallation(root.str(), &refusal);
  *foreign = refusal.foreign;
  if (!dirs) return foreign->empty();
  const ShortString path = dirs->found.DataPath.str();
  if (IsDirectory(path)) *data_dir = path;
  return true;
}

}  // namespace

void ReplaceMode(const ShortString& RootDir) {
  const ShortString root = NormalizeDirPath(RootDir.str());
  WriteLine();
  WriteLine("Searching \"" + root.str() + "\" for files to replace...");
  WriteLine();
  if (!IsDirectory(root)) {
    WriteLine("Directory does not exist");
    return;
  }
  platform::RunLock lock;
  // Its zarvek.dat and everything else below it is reached beneath it.
  if (!LockForRun(root.str(), &lock)) return;
  ShortString data_dir;
  std::string foreign;
  if (!FindDataDir(root, &data_dir, &foreign)) {
    WriteLine(foreign);
    return;
  }
  // A damaged or unreadable archive replaces nothing: a system must not
  // run programs of two releases.
  PackageArchive archive;
  ReleaseChecksums sums;
  if (const ArchiveFailure failure = OpenRelease(archive, &sums)) {
    ReportFailure(ArchiveRefusal(failure, "Unable to open install_data.zrv"));
    if (failure.kind != ArchiveFailure::Kind::CannotOpen) FinishWalk(archive);
    return;
  }
  std::vector<OwnedPlace> places = {{root.str(), true}, {root.str() + "zarvek.dat", false}};
  if (!data_dir.empty()) places.push_back({data_dir.str(), true});
  if (const StepResult refused = WorkAsOwner(places)) {
    ReportFailure(*refused);
    return;
  }
  // A record that cannot be read could not be kept true: nothing is replaced.
  std::optional<SumList> recorded;
  const std::string record_path = root.str() + InstallRecordName;
  if (const std::string reason = ReadRecordFile(root.str(), &recorded); !reason.empty()) {
    ReportFailure({ShortString("Unable to read: ") + record_path, record_path, reason});
    return;
  }

  std::optional<RecordLines> record;
  if (recorded) record.emplace(std::move(*recorded));
  bool wrote = false;
  while (archive.FindNextEntry()) {
    const std::optional<Placement> placement =
        RefreshPlacement(archive.CurrentEntry().Name.str(), root.str(), data_dir.str());
    if (!placement) {
      archive.SkipEntryData();
      continue;
    }
    // No data directory: the working directory takes prompts.dat, out of the record.
    const bool unrecorded = placement->Base == GroupBase::Data && data_dir.empty();
    const std::string place = unrecorded ? std::string() : placement->Place();
    const EntrySum* sum = sums.Find(archive.CurrentEntryIndex());
    if (!ExtractReported(archive, "Replacing", placement->FilePlace().Parent()) || !record || place.empty()) continue;
    wrote = true;
    // A file the release gives no checksum for is no longer known.
    if (sum != nullptr)
      record->Set(place, sum->Digest, sum->Size);
    else
      record->Erase(place);
  }
  if (wrote) {
    const std::string reason = PublishRecordFile(root.str(), record->list());
    if (!reason.empty()) ReportFailure({ShortString("Unable to write: ") + record_path, record_path, reason});
  }
  FinishWalk(archive);
}
