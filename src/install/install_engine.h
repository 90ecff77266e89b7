// What both installing modes share: the path set, the directory tree, the
// file groups, the order of the steps. Each step runs in the plain style
// (lines on standard output, exit code 1 on failure) or the screen style
// (status lines and the fatal error screen, install/screen_style.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "install/release_version.h"  // ReleaseVersion, generated from cmake/version.cmake
#include "support/files.h"
#include "support/short_string.h"

using Path80 = PString<80>;

struct TInstallPaths {
  Path80 SystemPath, DataPath, LogsPath, MsgsPath, ThemePath, SemaphorePath, InboundPath,
      UnsecurePath, OutboundPath, QwkPath;
};
extern TInstallPaths InstallPaths;

// The system directory the directory form starts from.
constexpr const char* DefaultSystemPath = platform::kWindows ? "c:\\zarvek\\" : "/opt/zarvek/";

constexpr const char* ArchiveBaseName = "install_data";
constexpr const char* ArchiveFileName = "install_data.zrv";

// `base` followed by `relative`, whose '/' become PathSep ("echomail/in/"
// below "c:\zarvek\" gives "c:\zarvek\echomail\in\"). Cut at 255 characters.
ShortString BelowDir(const ShortString& base, const char* relative);

// The directories a run starts from, before they are stored in the
// 80-character fields. An empty Data, Logs, Msgs or Theme is derived below
// System; System must already end with a separator.
struct PathChoice {
  ShortString System, Data, Logs, Msgs, Theme;
};
// `choice` with each empty directory derived below System: data, logs,
// msgs and themes.
PathChoice CompleteChoice(PathChoice choice);
// The first of the ten installation paths that does not fit its
// 80-character field, or an empty text when all of them fit.
ShortString FirstTooLongPath(const PathChoice& choice);
// Fills InstallPaths from `choice`, with the five paths nobody chooses
// (semaphore, localqwk and the three echomail directories) derived below
// System. Refuses before anything is created when a path does not fit:
// "Path too long: " and the path, as a line with exit code 1 (plain) or the
// fatal error screen. Returns only when InstallPaths is filled.
void SetInstallPaths(const PathChoice& choice, bool Plain);

// Where a file group goes: one of three base directories and a relative
// path below it ('/' stands for PathSep).
enum class GroupBase { System, Data, Theme };
struct FileGroup {
  const char* Group;     // archive group name
  GroupBase Base;
  const char* Below;     // relative directory below the base, "" for the base itself
  uint8_t ScreenRow;
  const char* Label;     // plain-style label
  const char* Status;    // screen-style status text with pipe codes
};
constexpr int FileGroupCount = 6;
extern const FileGroup FileGroups[FileGroupCount];
// The destination directory of file group `index` under the current paths.
ShortString GroupDestination(int index);

constexpr uint8_t TreeStatusRow = 13;
constexpr uint8_t ConfigStatusRow = 19;
constexpr uint8_t NoticeRow = 20;
extern const char* const TreeStatusText;
extern const char* const ConfigStatusText;

// The fifteen directories of the tree under the current paths, in the order
// they are created.
constexpr int InstallTreeSize = 15;
std::array<ShortString, InstallTreeSize> InstallTree();
// Creates the fifteen directories of the tree, in order.
void CreateInstallTree(bool Plain);
// Creates `path` with its missing parents. An existing directory is
// accepted (plain) or a fatal error (screen). Returns only on success.
void MakeInstallDir(const ShortString& path, bool Plain);
// Installs file group `index` from the archive into its destination: a new
// walk of the archive when it is open already, else it opens it. Returns
// only on success.
void InstallGroup(int index, bool Plain);
// Refuses a damaged archive before anything is written, as
// RefuseDamagedArchive does. A whole archive stays open for InstallGroups;
// one that cannot be opened is left to the first group, which reports that
// as before.
void CheckArchive(bool Plain);
// The line every mode says a damaged archive with, "install_data.zrv is
// damaged: " and the damage, with its reason on standard error.
void ReportArchiveDamage(const std::string& damage);
// The reason line's text for the archive's damage.
std::string DamageReason(const std::string& damage);
// Ends the run on `damage`: that line and exit code 1 (plain) or the fatal
// error screen.
[[noreturn]] void RefuseDamagedArchive(const std::string& damage, bool Plain);
// Installs every file group in turn, the archive open from the first walk to
// the last, and closes it.
void InstallGroups(bool Plain);
// The default theme's theme.ini: where the display files bring it, and
// where MoveThemeIni puts it, one level up.
ShortString ThemeIniArrival();
ShortString ThemeIniPlace();
// Moves the default theme's theme.ini from its text directory up one level.
void MoveThemeIni();
// The release notes of the working directory, and the directory of the
// installation that receives a copy of each.
constexpr const char* ReleaseNotes[] = {"whatsnew.txt", "upgrade.txt"};
ShortString ReleaseNotesDir();
// Copies whatsnew.txt and upgrade.txt into the new docs directory.
void CopyReleaseNotes();
// Writes the version and the paths into zarvek.dat, mbases.dat and
// fbases.dat (config_update.cc). A file that is missing, cannot be written
// or (zarvek.dat) is short is left untouched and reported as
// "Unable to update: " and its path; the run goes on.
void UpdateConfigData(bool Plain);
