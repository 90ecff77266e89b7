/*
 * Turns a choice of directories into the global InstallPaths, creates the installation's tree from
 * it, installs the archive's groups there, and removes or publishes the record. SetInstallPaths
 * has to succeed first, since the later steps take their places from InstallPaths. Messages name
 * the final place, while MakeInstallDir and PublishRecord write through WrittenPath, which may
 * lead into a staging directory. OpenRelease checks the archive before InstallGroup walks it, and
 * the RunRecord passed along gathers what was written. A step that must stop the run returns a
 * StepFailure; a smaller problem is only reported.
 */
#include "engine/install_engine.h"

#include <cstring>
#include <initializer_list>
#include <string_view>

#include "archive/archive_source.h"
#include "archive/package_archive.h"
#include "archive/release_sums.h"
#include "engine/config_update.h"
#include "engine/fresh_tree.h"
#include "engine/installation.h"
#include "engine/placement.h"
#include "engine/record_file.h"
#include "engine/run_record.h"
#include "platform/file_system.h"
#include "support/plain_output.h"
#include "support/strings.h"

TInstallPaths InstallPaths;

// A group's position here is its identity: FileGroupIndex returns it, and InstallGroup and the
// progress step take it. The run installs the groups in this order. In the status texts no hex
// digit may directly follow \xFB, or the compiler would read it as part of the escape.
const FileGroup FileGroups[FileGroupCount] = {
    {"ROOT", GroupBase::System, "", 14, "Root files",
     "|08[|15\xFB|08] |07Installing root files|08..."},
    {"DATA", GroupBase::Data, "", 15, "Data files",
     "|08[|15\xFB|08] |07Installing data files|08..."},
    {"TEXT", GroupBase::Theme, "default/text/", 16, "Display files",
     "|08[|15\xFB|08] |07Installing display files|08..."},
    {"MENUS", GroupBase::Theme, "default/menus/", 17, "Menu files",
     "|08[|15\xFB|08] |07Installing menu files|08..."},
    {"SCRIPT", GroupBase::Theme, "default/scripts/", 18, "Script files",
     "|08[|15\xFB|08] |07Installing script files|08..."},
    {"DOCS", GroupBase::System, "docs/", 19, "Documentation",
     "|08[|15\xFB|08] |07Installing documentation|08..."},
};

namespace {

// The ten paths in the order of the configuration record, uncut.
struct FullPaths {
  ShortString System, Data, Logs, Msgs, Theme, Semaphore, Inbound, Unsecure, Outbound, Qwk;
};

// CompleteChoice runs first, so the other four chosen directories are filled in before they are
// copied; the last five hang below System whatever was chosen for the rest. With System
// "/opt/zarvek/", Inbound becomes "/opt/zarvek/echomail/in/".
FullPaths Resolve(const PathChoice& choice) {
  const PathChoice c = CompleteChoice(choice);
  FullPaths p;
  p.System = c.System;
  p.Data = c.Data;
  p.Logs = c.Logs;
  p.Msgs = c.Msgs;
  p.Theme = c.Theme;
  p.Semaphore = BelowDir(c.System, "semaphore/");
  p.Inbound = BelowDir(c.System, "echomail/in/");
  p.Unsecure = BelowDir(c.System, "echomail/in/unsecure/");
  p.Outbound = BelowDir(c.System, "echomail/out/primary/");
  p.Qwk = BelowDir(c.System, "localqwk/");
  return p;
}

}  // namespace

ShortString BelowDir(const ShortString& base, const char* relative) {
  // No separator is put between the two parts, so a base without its final one runs into the name:
  // "/opt/zarvek" and "data/" would give "/opt/zarvekdata/".
  ShortString result = base;
  for (const char* c = relative; *c; ++c) result += *c == '/' ? PathSep : *c;
  return result;
}

// Only an empty directory is derived; one that was given is kept even when it lies outside System.
// Completing a completed choice changes nothing.
PathChoice CompleteChoice(PathChoice c) {
  if (c.Data.empty()) c.Data = BelowDir(c.System, "data/");
  if (c.Logs.empty()) c.Logs = BelowDir(c.System, "logs/");
  if (c.Msgs.empty()) c.Msgs = BelowDir(c.System, "msgs/");
  if (c.Theme.empty()) c.Theme = BelowDir(c.System, "themes/");
  return c;
}

ShortString FirstTooLongPath(const PathChoice& choice) {
  const FullPaths p = Resolve(choice);
  // The order decides which path is named when several are too long. The longest derived parts
  // have 21 characters, so a System of 59 still fits (80), while one of 60 is refused with
  // Unsecure, the first to reach 81.
  for (const ShortString* path : {&p.System, &p.Data, &p.Logs, &p.Msgs, &p.Theme, &p.Semaphore,
                                  &p.Inbound, &p.Unsecure, &p.Outbound, &p.Qwk}) {
    if (path->size() > Path80::kMax) return *path;
  }
  return ShortString();
}

void ReportFailure(const StepFailure& failure) {
  WriteReason(failure.subject, failure.reason);
  WriteLine(failure.line);
}

StepResult SetInstallPaths(const PathChoice& choice) {
  const ShortString too_long = FirstTooLongPath(choice);
  if (!too_long.empty())
    return StepFailure{ShortString("Path too long: ") + too_long, too_long.str(),
                       "longer than the " + std::to_string(Path80::kMax) + " characters the configuration holds"};
  // Reached only when all ten paths fit, so storing them in the 80-character fields cuts nothing.
  // A refusal above leaves InstallPaths as it was.
  const FullPaths p = Resolve(choice);
  InstallPaths.SystemPath = p.System;
  InstallPaths.DataPath = p.Data;
  InstallPaths.LogsPath = p.Logs;
  InstallPaths.MsgsPath = p.Msgs;
  InstallPaths.ThemePath = p.Theme;
  InstallPaths.SemaphorePath = p.Semaphore;
  InstallPaths.QwkPath = p.Qwk;
  InstallPaths.InboundPath = p.Inbound;
  InstallPaths.UnsecurePath = p.Unsecure;
  InstallPaths.OutboundPath = p.Outbound;
  return std::nullopt;
}

ShortString BaseDirectory(GroupBase base) {
  switch (base) {
    case GroupBase::Data: return InstallPaths.DataPath;
    case GroupBase::Theme: return InstallPaths.ThemePath;
    default: return InstallPaths.SystemPath;
  }
}

// The -1 must be caught before the result is used as an index into FileGroups.
int FileGroupIndex(const PString<6>& group) {
  for (int i = 0; i < FileGroupCount; ++i)
    if (group == FileGroups[i].Group) return i;
  return -1;
}

// A directory stands before those below it. MakeInstallDir creates missing parents too, so with
// existing directories refused, making echomail/in/unsecure/ first would create echomail/in/ and
// then have it refused as found. The derived names are ShortStrings because a theme path of 80
// characters grows to 96 with "default/scripts/".
std::array<ShortString, InstallTreeSize> InstallTree() {
  const TInstallPaths& p = InstallPaths;
  return {
      p.SystemPath,
      p.DataPath,
      p.LogsPath,
      p.MsgsPath,
      p.SemaphorePath,
      p.ThemePath,
      BelowDir(p.ThemePath, "default/scripts/"),
      BelowDir(p.ThemePath, "default/text/"),
      BelowDir(p.ThemePath, "default/menus/"),
      p.QwkPath,
      BelowDir(p.SystemPath, "docs/"),
      BelowDir(p.SystemPath, "files/uploads/"),
      p.InboundPath,
      p.OutboundPath,
      p.UnsecurePath,
  };
}

StepResult CreateInstallTree(ExistingDirectories existing) {
  // Stops at the first directory that fails; those made before it are not removed here.
  for (const ShortString& dir : InstallTree())
    if (StepResult failure = MakeInstallDir(dir, existing)) return failure;
  return std::nullopt;
}

StepResult MakeInstallDir(const ShortString& path, ExistingDirectories existing) {
  // The test and the creation use the place where the tree is being built, the messages the final
  // path. The two differ only while the path is staged, which is what the comparison below relies
  // on.
  const ShortString written(WrittenPath(path.str()));
  if (IsDirectory(written)) {
    // A staged tree's top was made for it, not found.
    if (existing == ExistingDirectories::Accepted || written != path) return std::nullopt;
    return StepFailure{ShortString("Directory already exists ") + path, path.str(), "exists already"};
  }
  if (!CreateDirectoryPath(written))
    return StepFailure{ShortString("Unable to create: ") + path, path.str(), platform::ErrorText(LastFileError)};
  return std::nullopt;
}

ReleaseSource OpenReleaseSource() {
  ReleaseSource opened;
  // A failure is kept beside the source instead of being reported, so the caller can open early
  // and learn of it when OpenRelease returns it.
  if (const int error = OpenFileSource(ArchiveFileName, &opened.source))
    opened.failure = ArchiveFailure::Of(ArchiveFailure::Kind::CannotOpen, platform::ErrorText(error));
  return opened;
}

ArchiveFailure OpenRelease(PackageArchive& archive, ReleaseChecksums* sums) {
  return OpenRelease(archive, sums, OpenReleaseSource());
}

ArchiveFailure OpenRelease(PackageArchive& archive, ReleaseChecksums* sums, ReleaseSource opened) {
  // Takes the checksums when the caller wants none: release.sum is read either way, so a fault in
  // it refuses the archive for every caller.
  ReleaseChecksums unused;
  ArchiveFailure failure = opened.failure;
  // Each step runs only while no failure is set, so the first one is what the caller gets. The
  // source is moved into the archive and cannot be used for a second try.
  if (!failure) failure = archive.Open(std::move(opened.source), PackageArchive::StreamUse::CopyFirst);
  if (!failure) failure = archive.Check();
  if (!failure) failure = ReadReleaseChecksums(archive, sums != nullptr ? sums : &unused);
  if (failure) archive.Close();
  return failure;
}

// `unopened` is used only for an archive that could not be opened, so each mode can word that case
// itself. The reason keeps the damage text unmasked; only the displayed line has its control
// characters replaced.
StepFailure ArchiveRefusal(const ArchiveFailure& failure, const char* unopened) {
  switch (failure.kind) {
    case ArchiveFailure::Kind::Damaged:
      // The damage may name an entry, which is not written: '?' for its
      // control characters on standard output.
      return {ShortString(ArchiveFileName) + " is damaged: " + MaskControls(failure.reason), ArchiveFileName,
              "damaged archive: " + failure.reason};
    case ArchiveFailure::Kind::CannotOpen:
      return {ShortString(unopened), ArchiveFileName, failure.reason};
    default:
      return {ShortString("Unable to read ") + ArchiveFileName, ArchiveFileName, failure.reason};
  }
}

StepResult InstallGroup(PackageArchive& archive, int index, ReleaseConfigCopies& config, RunRecord& record) {
  // The groups share one open archive, so each call starts its own walk, limited to this group's
  // name.
  archive.Rewind(ShortString(FileGroups[index].Group));
  // Every file of a group is written in the one directory.
  const platform::Place dir = ArrivalDirectory(index);
  while (archive.FindNextEntry()) {
    const Placement placement = PlaceEntry(index, archive.CurrentEntry().Name.str());
    // Named where it is to be (ArrivalPath), written where the tree is built.
    if (placement.IsConfig()) {
      // The installation's own copy stays until the update publishes this
      // one with its paths: a run that stops before leaves it configured.
      if (std::string large = TooLargeProblem(archive.CurrentEntry().Size); !large.empty())
        return StepFailure{"Unable to extract file (disk full or access denied?)", placement.ArrivalPath(), large};
      // The size was tested above, before any data is held in memory. emplace starts with an empty
      // buffer, so a second entry for the same configuration file replaces the first instead of
      // being appended to it.
      std::vector<uint8_t>& content = config.Content[placement.Config].emplace();
      const ArchiveFailure failure = archive.ReadEntryData([&](const char* data, size_t count) {
        content.insert(content.end(), data, data + count);
        return true;
      });
      if (failure)
        return StepFailure{"Unable to extract file (disk full or access denied?)", placement.ArrivalPath(),
                           failure.reason};
      // No SetWritten here, since nothing is on the disk yet; the run hands the record to
      // UpdateConfigData later.
      continue;
    }
    std::string unflushed;
    const ArchiveFailure failure = archive.ExtractEntry(dir, &unflushed);
    // Data that could not be flushed does not stop the group: its reason is written, and only
    // `failure` ends the walk.
    if (!unflushed.empty()) WriteReason(placement.ArrivalPath(), unflushed);
    if (failure)
      return StepFailure{"Unable to extract file (disk full or access denied?)", placement.ArrivalPath(),
                         failure.reason};
    // Reached only after a complete extraction, so an entry that failed is never marked as
    // written. The entry's index ties the file to its line in the release's checksums.
    record.SetWritten(archive.CurrentEntryIndex(), index, dir);
  }
  return std::nullopt;
}

void MoveThemeIni(RunRecord& record) {
  const Placement theme_ini = ThemeIniPlacement();
  // The record follows only a move that returned 0; otherwise its line stays with the place the
  // file was extracted to.
  if (MoveFileOrCopy(ShortString(theme_ini.ArrivalFilePlace().Joined()), ShortString(theme_ini.FilePlace().Joined())) == 0)
    record.MoveThemeIni();
}

StepResult ForgetRecord() {
  // The final path serves here without WrittenPath, because the run calls this only when the
  // system directory was not made new.
  const std::string root = InstallPaths.SystemPath.str();
  // An upgrade under way over the old installation is over too.
  for (const char* name : {InstallRecordName, UpgradeRecordName}) {
    const std::string reason = RemoveRecordFile(root, name);
    // Stops at the first record that stays. If that is the upgrade's, install.sum has already been
    // dealt with.
    if (!reason.empty()) return StepFailure{ShortString("Unable to remove: ") + root + name, root + name, reason};
  }
  return std::nullopt;
}

void PublishRecord(const RunRecord& record, InstallProgress& progress) {
  const std::string path = InstallPaths.SystemPath.str() + InstallRecordName;
  // The run calls this before FreshTrees::Finish, so a staged system directory receives the record
  // in its staging place and carries it along when moved. `path` is only for the message.
  const std::string reason = record.Publish(WrittenPath(InstallPaths.SystemPath.str()));
  if (!reason.empty()) progress.Notice({ShortString("Unable to write: ") + path, path, reason});
}


void OpenReleaseNotes(ReleaseNoteFiles* notes) {
  // A note that fails does not keep the next from being opened; its code goes in the slot with the
  // same index as its name.
  for (size_t i = 0; i < std::size(ReleaseNotes); ++i) notes->files[i].OpenRead(ReleaseNotes[i], &notes->errors[i]);
}

// Reads from the files opened earlier and passes over a note that did not open.
void CopyReleaseNotes(ReleaseNoteFiles& notes) {
  for (size_t i = 0; i < std::size(ReleaseNotes); ++i)
    if (notes.files[i].IsOpen()) CopyOpenFile(notes.files[i], ReleaseNotes[i], ShortString(ReleaseNoteCopy(ReleaseNotes[i]).FilePlace().Joined()), true);
}
