/*
 * Carries out the installation steps on one shared path set. SetInstallPaths must come first: the
 * tree, the group destinations, the theme.ini move and the release notes are worked out from
 * InstallPaths. The archive reader is shared state too: CheckArchive may leave it open,
 * InstallGroup then rewinds it instead of opening it, and InstallGroups closes it after the last
 * group. A step that cannot go on ends in Fail, which does not return, so callers test no result.
 */
#include "install/install_engine.h"

#include "archive/package_archive.h"
#include "install/screen_style.h"
#include "platform/file_system.h"
#include "support/plain_output.h"
#include "support/strings.h"

TInstallPaths InstallPaths;

// The hex escape stops at the '|' because that is no hex digit; a digit or a letter from a to f
// put right after it would become part of the escape.
const char* const TreeStatusText = "|08[|15\xFB|08] |07Creating directories|08...";
const char* const ConfigStatusText = "|08[|15\xFB|08] |07Updating data files|08...";

// The position in this table is the index InstallGroup and GroupDestination take, and also the
// order of installation. Each destination named here is also listed by InstallTree, so a new group
// with a directory of its own needs an entry there too.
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

// Ends the run on a failure: its reason on standard error (held while the
// screen is up), then the fatal error screen, or a plain line and exit
// code 1.
[[noreturn]] void Fail(const ShortString& message, bool Plain, const std::string& subject,
                       const std::string& reason) {
  // The reason is written first because both ways out below end the program.
  WriteReason(subject, reason);
  if (!Plain) ShowFatalError(message);
  WriteLine(message);
  EndProgram(1);
}

std::string DamagedArchiveLine(const std::string& damage) {
  // The damage may name the entry, which is not written: '?' for its control characters.
  return std::string(ArchiveFileName) + " is damaged: " + MaskControls(damage);
}

// The ten paths in the order of the configuration record, uncut.
struct FullPaths {
  // ShortString rather than Path80, so that a path of more than 80 characters keeps its length and
  // FirstTooLongPath can see it.
  ShortString System, Data, Logs, Msgs, Theme, Semaphore, Inbound, Unsecure, Outbound, Qwk;
};

// Completes the choice first, then derives the five unchosen paths from System alone: moving Data
// or Msgs elsewhere does not move them.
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

// Adds no separator between the two parts, so `base` must end with one: "/opt/zarvek" and "data/"
// would give "/opt/zarvekdata/". An empty `relative` returns `base` as it is.
ShortString BelowDir(const ShortString& base, const char* relative) {
  ShortString result = base;
  for (const char* c = relative; *c; ++c) result += *c == '/' ? PathSep : *c;
  return result;
}

// Works on its own copy, so the caller's choice stays as it was. A directory that is already set
// is kept unchanged and must bring its own final separator.
PathChoice CompleteChoice(PathChoice c) {
  if (c.Data.empty()) c.Data = BelowDir(c.System, "data/");
  if (c.Logs.empty()) c.Logs = BelowDir(c.System, "logs/");
  if (c.Msgs.empty()) c.Msgs = BelowDir(c.System, "msgs/");
  if (c.Theme.empty()) c.Theme = BelowDir(c.System, "themes/");
  return c;
}

// The derived paths can fail where System itself fits. A System of 60 characters gives an Unsecure
// of 60 + 21 = 81, which is returned if the chosen directories fit. A path cut at 255 characters
// is still over 80, so the cut hides nothing from this test.
ShortString FirstTooLongPath(const PathChoice& choice) {
  const FullPaths p = Resolve(choice);
  for (const ShortString* path : {&p.System, &p.Data, &p.Logs, &p.Msgs, &p.Theme, &p.Semaphore,
                                  &p.Inbound, &p.Unsecure, &p.Outbound, &p.Qwk}) {
    if (path->size() > Path80::kMax) return *path;
  }
  return ShortString();
}

void SetInstallPaths(const PathChoice& choice, bool Plain) {
  const ShortString too_long = FirstTooLongPath(choice);
  if (!too_long.empty())
    Fail(ShortString("Path too long: ") + too_long, Plain, too_long.str(),
         "longer than the " + std::to_string(Path80::kMax) + " characters the configuration holds");
  // From here on each path is known to fit, so storing it in its 80-character field loses nothing.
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
}

// The index is not checked and must lie between 0 and FileGroupCount - 1. With ThemePath
// "/opt/zarvek/themes/", index 2 gives "/opt/zarvek/themes/default/text/".
ShortString GroupDestination(int index) {
  const FileGroup& group = FileGroups[index];
  ShortString base;
  switch (group.Base) {
    case GroupBase::System: base = InstallPaths.SystemPath; break;
    case GroupBase::Data: base = InstallPaths.DataPath; break;
    case GroupBase::Theme: base = InstallPaths.ThemePath; break;
  }
  return BelowDir(base, group.Below);
}

// A parent must stand before its children. MakeInstallDir creates missing parents, and in the
// screen style it stops at a directory that exists: with UnsecurePath ahead of InboundPath, making
// "echomail/in/unsecure/" would create "echomail/in/" and the run would then fail on it.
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

void CreateInstallTree(bool Plain) {
  if (!Plain) ShowStatusLine(TreeStatusRow, TreeStatusText);
  for (const ShortString& dir : InstallTree()) MakeInstallDir(dir, Plain);
}

void MakeInstallDir(const ShortString& path, bool Plain) {
  if (IsDirectory(path)) {
    if (Plain) return;
    // Plain is false at this point, so this stop is always the fatal error screen.
    Fail(ShortString("Directory already exists ") + path, Plain, path.str(),
         "exists already");
  }
  if (!CreateDirectoryPath(path))
    Fail(ShortString("Unable to create: ") + path, Plain, path.str(), platform::ErrorText(LastFileError));
}

void InstallGroup(int index, bool Plain) {
  const FileGroup& group = FileGroups[index];
  if (Plain)
    WriteLine(std::string("Extracting: ") + group.Label);
  else
    ShowStatusLine(group.ScreenRow, group.Status);
  // Reading means that CheckArchive or the group before left the archive open; the rewind starts a
  // new walk for this group's name.
  const bool open = ArchiveState == ArchiveStateKind::Reading ? RewindArchive(group.Group)
                                                             : OpenArchive(ArchiveBaseName, group.Group);
  if (!open) Fail(ShortString("Unable to find ") + ArchiveFileName, Plain, ArchiveFileName, ReaderFailure());
  const ShortString destination = GroupDestination(index);
  while (FindNextEntry()) {
    if (!ExtractEntry(destination)) {
      // Fetched before CloseArchive, so that the reason reported belongs to the extraction and not
      // to the closing.
      const std::string reason = ReaderFailure();
      CloseArchive();
      Fail("Unable to extract file (disk full or access denied?)", Plain, (destination + CurrentEntry.Name).str(),
           reason);
    }
  }
  // Damage the check before the first write could not see (a stream
  // opened anew for this walk).
  const std::string damage = WalkDamage();
  if (!damage.empty()) {
    // Closed here because RefuseDamagedArchive does not return.
    CloseArchive();
    RefuseDamagedArchive(damage, Plain);
  }
}

std::string DamageReason(const std::string& damage) { return "damaged archive: " + damage; }

// Returns to its caller, unlike RefuseDamagedArchive, which reports the same line and reason but
// ends the run.
void ReportArchiveDamage(const std::string& damage) {
  WriteReason(ArchiveFileName, DamageReason(damage));
  WriteLine(DamagedArchiveLine(damage));
}

void RefuseDamagedArchive(const std::string& damage, bool Plain) {
  Fail(ShortString(DamagedArchiveLine(damage)), Plain, ArchiveFileName, DamageReason(damage));
}

void CheckArchive(bool Plain) {
  if (!OpenArchive(ArchiveBaseName, "ALL")) return;
  const std::string damage = FindArchiveDamage();
  if (damage.empty()) return;
  CloseArchive();
  RefuseDamagedArchive(damage, Plain);
}

void InstallGroups(bool Plain) {
  for (int group = 0; group < FileGroupCount; ++group) InstallGroup(group, Plain);
  // Reached only when all groups succeeded, since InstallGroup does not return on failure.
  CloseArchive();
}

ShortString ThemeIniArrival() { return BelowDir(InstallPaths.ThemePath, "default/text/theme.ini"); }

ShortString ThemeIniPlace() { return BelowDir(InstallPaths.ThemePath, "default/theme.ini"); }

// Has to follow InstallGroups: theme.ini lies in "default/text/" only once the TEXT group is
// unpacked.
void MoveThemeIni() { MoveFileOrCopy(ThemeIniArrival(), ThemeIniPlace()); }

ShortString ReleaseNotesDir() { return BelowDir(InstallPaths.SystemPath, "docs/"); }

void CopyReleaseNotes() {
  // The source is a bare file name, looked up in the current directory, so this must run before
  // the program changes directory.
  for (const char* note : ReleaseNotes) CopyFileContents(note, ReleaseNotesDir() + note, true);
}
