// What both installing modes share: the path set, the directory tree, the
// file groups, the one way into the release's archive. A step that shows
// progress reports it through an InstallProgress (engine/install_progress.h),
// and a step returns its failure to its caller; engine/install_run.h runs
// them in order.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_source.h"
#include "archive/package_archive.h"
#include "engine/install_progress.h"
#include "engine/install_record.h"
#include "engine/release_checksums.h"
#include "engine/release_version.h"  // ReleaseVersion, generated from cmake/version.cmake
#include "support/files.h"
#include "support/short_string.h"

using Path80 = PString<80>;

// A step that failed: the line the mode shows (a plain line, or the fatal
// error screen's message), and the reason for `subject` that goes to
// standard error.
struct StepFailure {
  ShortString line;
  std::string subject;
  std::string reason;
};
// No failure, or the step's.
using StepResult = std::optional<StepFailure>;
// Writes the reason to standard error and the line to standard output.
void ReportFailure(const StepFailure& failure);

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
// "Path too long: " and the path.
StepResult SetInstallPaths(const PathChoice& choice);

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
// The directory of a base under the current paths.
ShortString BaseDirectory(GroupBase base);
// The index in FileGroups of an archive group, or -1 for a group that no
// installation installs.
int FileGroupIndex(const PString<6>& group);

// The fifteen directories of the tree under the current paths, in the order
// they are created.
constexpr int InstallTreeSize = 15;
std::array<ShortString, InstallTreeSize> InstallTree();
// Whether a directory of the tree that exists already is taken as it is, or
// refused ("Directory already exists ").
enum class ExistingDirectories { Accepted, Refused };
// Creates the fifteen directories of the tree, in order.
StepResult CreateInstallTree(ExistingDirectories existing);
// Creates `path` with its missing parents.
StepResult MakeInstallDir(const ShortString& path, ExistingDirectories existing);

// The one way in for every mode that writes or compares: opens
// install_data.zrv once (a stream is copied first, so that what is checked
// is what is installed), and checks it whole before anything is written:
// its release.sum too, which must parse and give every entry of the file
// groups with its size, else the archive is damaged. The checksums go to
// *sums when given. The archive stays open, its walk of every entry begun;
// on a failure it is closed.
ArchiveFailure OpenRelease(PackageArchive& archive, ReleaseChecksums* sums = nullptr);
// install_data.zrv opened and not yet read, for a mode that reads it only
// later, perhaps as the installation's owner (verify, where there is no
// record): its source, or why it cannot be opened.
struct ReleaseSource {
  std::unique_ptr<ArchiveSource> source;
  ArchiveFailure failure;
};
ReleaseSource OpenReleaseSource();
// OpenRelease from the source opened earlier.
ArchiveFailure OpenRelease(PackageArchive& archive, ReleaseChecksums* sums, ReleaseSource opened);
// What a mode shows for a failure of the archive: `unopened` when it cannot
// be opened ("Unable to find install_data.zrv", "Unable to open
// install_data.zrv"), "Unable to read install_data.zrv" when a read failed,
// and "install_data.zrv is damaged: " and the damage; each with its reason.
StepFailure ArchiveRefusal(const ArchiveFailure& failure, const char* unopened);
struct ReleaseConfigCopies;
class RunRecord;
// Installs file group `index` in a new walk of the open, checked archive,
// each file written given its release checksum in `record`. The
// configuration files are not written: their release copies go to
// `config`, for UpdateConfigData.
StepResult InstallGroup(PackageArchive& archive, int index, ReleaseConfigCopies& config, RunRecord& record);
// Removes the record of an installation in the system directory, and that
// of an upgrade under way, before a run writes over it: a run that stops
// part-way leaves none that names another release. Refused ("Unable to
// remove: " and the path of the one that stays) when one stays.
StepResult ForgetRecord();
// Publishes the run's record (engine/run_record.h) as install.sum in the system directory, in one step, after every other file
// the record names. One that cannot be written is a notice, "Unable to
// write: " and its path; the run goes on.
void PublishRecord(const RunRecord& record, InstallProgress& progress);
// Moves the default theme's theme.ini from its text directory up one level;
// its line in `record`, if any, follows it.
void MoveThemeIni(RunRecord& record);
// The release notes of the working directory; each goes to the
// installation as ReleaseNoteCopy (engine/placement.h) says.
constexpr const char* ReleaseNotes[] = {"whatsnew.txt", "upgrade.txt"};
// The release notes, opened with the archive: a run that then takes an
// installation owner's identity may no longer reach the working directory.
// A note that cannot be opened keeps its code.
struct ReleaseNoteFiles {
  platform::File files[std::size(ReleaseNotes)];
  int errors[std::size(ReleaseNotes)] = {};
};
void OpenReleaseNotes(ReleaseNoteFiles* notes);
// Copies whatsnew.txt and upgrade.txt into the new docs directory.
void CopyReleaseNotes(ReleaseNoteFiles& notes);
