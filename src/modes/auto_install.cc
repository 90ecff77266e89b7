// install auto <root> [options]: the whole installation without interaction,
// reported as plain lines.
#include <string>

#include "archive/package_archive.h"
#include "engine/config_update.h"
#include "engine/install_engine.h"
#include "modes/modes.h"
#include "support/files.h"
#include "support/plain_output.h"
#include "support/strings.h"

namespace {

// A failure ends the run: its line, its reason, exit code 1.
int Refuse(const StepFailure& failure) {
  ReportFailure(failure);
  return 1;
}

// Spaces off both ends, then every control character; a separator is
// appended unless the value ends with one (an empty value becomes one).
ShortString CleanDirValue(const std::string& value) {
  return AddPathSeparator(StripLow(ShortString(StripBoth(value, ' '))));
}

}  // namespace

int AutoInstall() {
  WriteLine();
  WriteLine("Zarvek automated installation");
  WriteLine();

  ShortString root(ProgramArgs[1]);
  ShortString msgs, data, theme;
  bool overwrite = false;

  // Options are read left to right; a directory option is tested for
  // existence when it is read, so only an earlier "overwrite" lets it pass.
  for (size_t i = 2; i < ProgramArgs.size(); ++i) {
    std::string value = ProgramArgs[i];
    const std::string key = LowerStr(ShortString(TakeToken(value, '='))).str();
    ShortString* option = nullptr;
    const char* what = nullptr;
    if (key == "msgs") {
      option = &msgs;
      what = "Msgs";
    } else if (key == "data") {
      option = &data;
      what = "Data";
    } else if (key == "theme") {
      option = &theme;
      what = "Theme";
    } else if (key == "overwrite") {
      overwrite = true;
      continue;
    } else {
      continue;
    }
    *option = CleanDirValue(value);
    // Kept on purpose: the "already exists" stops end with exit code 0; scripts may rely on it.
    if (!overwrite && IsDirectory(*option)) {
      WriteLine(std::string(what) + " directory already exists: " + option->str());
      return 0;
    }
  }

  if (!overwrite && IsDirectory(root)) {
    WriteLine("Install directory already exists: " + root.str());
    return 0;
  }

  root = AddPathSeparator(root);
  WriteLine("Base directory: " + root.str());
  WriteLine();

  if (const StepResult failure = SetInstallPaths({root, data, ShortString(), msgs, theme})) return Refuse(*failure);
  // The archive is opened and checked before the tree is made: a release
  // that cannot be installed creates nothing.
  PackageArchive archive;
  RunRecord record;
  if (const ArchiveFailure failure = OpenRelease(archive, &record.sums))
    return Refuse(ArchiveRefusal(failure, "Unable to find install_data.zrv"));
  record.Begin();
  if (const StepResult failure = CreateInstallTree(true)) return Refuse(*failure);
  // "overwrite" may run over an installation: its record goes before the
  // first file, and this run's is published last.
  if (const StepResult failure = ForgetRecord()) return Refuse(*failure);
  ReleaseConfigCopies config;
  if (const StepResult failure = InstallGroups(archive, true, config, record)) return Refuse(*failure);
  CopyReleaseNotes();
  WriteLine();
  WriteLine("Updating data files...");
  MoveThemeIni(record.lines);
  UpdateConfigData(config, true, record.lines ? &*record.lines : nullptr);
  PublishRecord(record, true);
  WriteLine();
  WriteLine("Installation complete");
  return 0;
}
