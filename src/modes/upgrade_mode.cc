// install upgrade <dir> [downgrade]: brings the release in the working
// directory into the installation in <dir> (its directories from its
// zarvek.dat), all or nothing (modes/upgrade_files.h says how each file
// is decided and written). Here: which releases meet. The installed one is
// the record's (install.sum), else zarvek.dat's version field; the one
// brought is release.sum's, else this installer's own. An older release
// goes in only when asked (`downgrade`). Before the first file takes its
// name, the record the upgrade is to leave is published as upgrade.sum:
// while it stands the upgrade is under way, and only the same release's
// upgrade may go on; install.sum takes it last, and upgrade.sum goes.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "engine/config_update.h"
#include "engine/install_engine.h"
#include "engine/installation.h"
#include "engine/owner_identity.h"
#include "engine/placement.h"
#include "engine/record_file.h"
#include "modes/modes.h"
#include "modes/run_guard.h"
#include "modes/upgrade_files.h"
#include "platform/file_system.h"
#include "support/files.h"
#include "support/plain_output.h"
#include "support/strings.h"
#include "support/version_order.h"

namespace {

constexpr int kUpgraded = 0, kFailed = 1, kCannotStart = 2;
constexpr const char* kRefused = "Upgrade refused: nothing was changed";

int CannotStart(const StepFailure& failure) {
  ReportFailure(failure);
  return kCannotStart;
}

int Refused(const std::string& line) {
  WriteLine(line);
  WriteLine(kRefused);
  return kFailed;
}

// zarvek.dat's version field, "" when it cannot be read.
std::string VersionField(const std::string& root) {
  platform::File file;
  uint8_t record[ConfigRecordSize];
  int error = 0;
  if (!file.OpenRead(root + "zarvek.dat", &error) || file.Read(record, sizeof record) != static_cast<int64_t>(sizeof record))
    return std::string();
  return ConfigVersion(record);
}

// What the installation holds: its record and the record of an upgrade
// under way (none where that upgrade finished: install.sum took its
// content, and *finished says that upgrade.sum is left), or the failure
// that keeps the upgrade from starting.
StepResult ReadRecords(const std::string& root, std::optional<SumList>* record, std::optional<SumList>* under_way,
                       bool* finished) {
  for (const char* name : {InstallRecordName, UpgradeRecordName}) {
    const std::string path = root + name;
    if (const std::string reason = ReadRecordFile(root, name == InstallRecordName ? record : under_way, name);
        !reason.empty())
      return StepFailure{ShortString("Unable to read: ") + path, path, reason};
  }
  *finished = *under_way && *record && FormatSumList(**under_way) == FormatSumList(**record);
  if (*finished) under_way->reset();
  return std::nullopt;
}

// Why the release brought may not go in (a line; "" when it may): over an
// upgrade under way, only its release; an older release than the
// installed one only when asked.
std::string Refusal(const std::string& root, const std::string& installed, const std::string& brought,
                    const SumList* under_way, bool downgrade) {
  if (under_way != nullptr) {
    return under_way->Version == brought ? std::string() : InterruptedUpgradeLine(root, under_way->Version);
  }
  if (downgrade || installed.empty() || CompareVersions(brought, installed) >= 0) return std::string();
  return "Release " + brought + " is older than the installed release " + installed +
         ": to install it over the newer one, run install upgrade " + root + " downgrade";
}

// The release's own lines of a record (copies and configuration files
// aside), in order of place.
std::vector<std::string> ReleaseLines(const SumList& list) {
  std::vector<std::string> lines;
  for (const SumLine& line : list.Lines)
    if (CopiedPlace(line.Path).empty() && !PlacePath(line.Path).IsConfig())
      lines.push_back(line.Path + DigestHex(line.Digest));
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Whether `under_way` records the same files of the release as `next`: a
// release of the same version whose files differ is another release.
bool SameRelease(const SumList& under_way, const SumList& next) {
  return ReleaseLines(under_way) == ReleaseLines(next);
}

// Publishes the files, then the record; upgrade.sum goes last. A run of
// the installed release repairs it (or finishes its own repair), and says so.
int Finish(const std::string& root, UpgradeFiles& upgrade, const std::string& version,
           const std::optional<SumList>& record, bool repair) {
  if (StepResult stopped = upgrade.Publish()) {
    ReportFailure(*stopped);
    WriteLine("Upgrade stopped part-way: run it again to complete it");
    return kFailed;
  }
  upgrade.ListObsolete();
  // From a release without checksums, those of the bytes staged.
  const std::string path = root + InstallRecordName;
  std::string reason;
  if (!(record && FormatSumList(*record) == FormatSumList(upgrade.NextRecord())))
    reason = PublishRecordFile(root, upgrade.NextRecord());
  if (!reason.empty()) {
    ReportFailure({ShortString("Unable to write: ") + path, path, reason});
    WriteLine("Upgrade stopped before its record: run it again to complete it");
    return kFailed;
  }
  // Complete: an upgrade.sum that stays holds what install.sum holds, and
  // counts as finished.
  if (const std::string left = RemoveRecordFile(root, UpgradeRecordName); !left.empty())
    WriteReason(root + UpgradeRecordName, left);
  if (upgrade.Listed()) WriteLine();
  WriteLine((repair ? "Release " + version + " repaired: " : "Upgrade to release " + version + " complete: ") +
            upgrade.Summary());
  return kUpgraded;
}

}  // namespace

int UpgradeMode(const std::string& Dir, bool downgrade) {
  const std::string root = NormalizeDirPath(Dir);
  WriteLine();
  WriteLine("Upgrading \"" + root + "\"...");
  WriteLine();
  // On the screen before the long steps, and before any reason on standard error.
  WriteText("");
  platform::RunLock lock;
  // Its zarvek.dat and everything else below it is reached beneath it.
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
  std::optional<SumList> record, under_way;
  bool finished = false;
  ReleaseNoteFiles notes;
  OpenReleaseNotes(&notes);
  StepResult refused = WorkAsOwner(InstallationPlaces());
  if (!refused) refused = ReadRecords(root, &record, &under_way, &finished);
  if (refused) return CannotStart(*refused);
  const std::string installed = record ? record->Version : VersionField(root);
  const std::string brought = sums.Present ? sums.Version : std::string(ReleaseVersion);
  WriteLine("From release " + (installed.empty() ? std::string("(unknown)") : installed) + " to release " + brought);
  WriteLine();
  if (const std::string refusal = Refusal(root, installed, brought, under_way ? &*under_way : nullptr, downgrade);
      !refusal.empty())
    return Refused(refusal);

  UpgradeFiles upgrade({root, record ? &*record : nullptr, under_way ? &*under_way : nullptr, &sums, brought, &notes});
  StepResult failure = upgrade.Stage(archive);
  archive.Close();
  if (!failure) failure = upgrade.CheckDestinations();
  if (failure) {
    upgrade.Discard();
    ReportFailure(*failure);
    WriteLine(kRefused);
    return kFailed;
  }
  if (under_way && !SameRelease(*under_way, upgrade.NextRecord())) {
    upgrade.Discard();
    return Refused(InterruptedUpgradeLine(root, under_way->Version) + " (another release of that version)");
  }
  if (!upgrade.Staged() && !under_way && installed == brought) {
    // What an upgrade that finished left of its way.
    if (finished) RemoveRecordFile(root, UpgradeRecordName);
    WriteLine("Release " + brought + " is installed already: nothing to finish or repair");
    return kUpgraded;
  }
  // Under way from here: the record to leave, on the disk before any file
  // takes its name.
  if (upgrade.Staged()) {
    if (const std::string reason = PublishUnderWay(root, upgrade.NextRecord()); !reason.empty()) {
      upgrade.Discard();
      ReportFailure({ShortString("Unable to write: ") + root + UpgradeRecordName, root + UpgradeRecordName, reason});
      WriteLine(kRefused);
      return kFailed;
    }
  }
  return Finish(root, upgrade, brought, record, installed == brought);
}
