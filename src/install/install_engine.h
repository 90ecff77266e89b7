// What both installing modes share: the path set, the directory tree, the
// file groups, the order of the steps. Each step runs in the plain style
// (lines on standard output, exit code 1 on failure) or the screen style
// (status lines and the fatal error screen, through the ScreenReporter).
#pragma once

#include <cstdint>

#include "support/short_string.h"

using Path80 = PString<80>;

struct TInstallPaths {
  Path80 SystemPath, DataPath, LogsPath, MsgsPath, ThemePath, SemaphorePath, InboundPath,
      UnsecurePath, OutboundPath, QwkPath;
};
extern TInstallPaths InstallPaths;

struct FileGroup {
  const char* Group;     // archive group name
  int Destination;       // which destination (see GroupDestination)
  uint8_t ScreenRow;
  const char* Label;     // plain-style label
  const char* Status;    // screen-style status text with pipe codes
};
constexpr int FileGroupCount = 6;
extern const FileGroup FileGroups[FileGroupCount];

constexpr const char* ArchiveBaseName = "install_data";
constexpr const char* ReleaseVersion = "1.12 A47";

// The screen side of the engine, provided by the interactive installer.
class ScreenReporter {
 public:
  virtual ~ScreenReporter() = default;
  // A status line at column 23 of `row`, pipe codes applied, 45 columns.
  virtual void StatusLine(uint8_t row, const ShortString& text) = 0;
  // A one-line notice that does not stop the run (light red).
  virtual void Notice(uint8_t row, const ShortString& text) = 0;
  // The fatal error screen; ends the program.
  [[noreturn]] virtual void FatalError(const ShortString& message) = 0;
};
void SetScreenReporter(ScreenReporter* reporter);

// The destination directory of file group `index` under the current paths.
ShortString GroupDestination(int index);
// Fills the five paths below SystemPath that the operator never edits.
void DeriveFixedPaths();
void CreateInstallTree(bool Plain);
void MakeInstallDir(const ShortString& path, bool Plain);
void InstallGroup(int index, bool Plain);
void MoveThemeIni();
void CopyReleaseNotes();
void UpdateConfigData(bool Plain);
