/*
 * Runs the interactive installation from a directory choice to the end of the program. The steps
 * are chained through `failure`: once one sets it, the later ones are skipped and the fatal error
 * screen ends the run. After success come the theme.ini move, the data file update, the closing
 * texts and the release notes.
 */
#include "install/run_install.h"

#include "archive/package_archive.h"
#include "install/console_objects.h"
#include "install/config_update.h"
#include "install/install_engine.h"
#include "install/screen_effects.h"
#include "install/screen_style.h"
#include "platform/file_system.h"
#include "support/plain_output.h"

void RunInstall(const PathChoice& choice) {
  ClearWorkArea();
  // Every path must fit its 80-character field, and the archive must open
  // whole, before anything is created.
  PackageArchive archive;
  StepResult failure = SetInstallPaths(choice);
  if (!failure) {
    if (const ArchiveFailure refused = OpenRelease(archive))
      failure = ArchiveRefusal(refused, "Unable to find install_data.zrv");
  }
  if (!failure) failure = CreateInstallTree(false);
  ReleaseConfigCopies config;
  if (!failure) failure = InstallGroups(archive, false, config);
  if (failure) {
    // The reason waits on standard error until the terminal is restored.
    WriteReason(failure->subject, failure->reason);
    // Does not return, so everything below runs only after a complete installation.
    ShowFatalError(failure->line);
  }
  MoveThemeIni();
  UpdateConfigData(config, false);
  Console->WriteXY(23, 21, 11, "Installation completed.  Press any key.");
  Keyboard->ReadKey();

  WipeScreen();
  const char* const closing[] = {
      "",
      "Type ZARVEK to run Zarvek in local mode (do this first to create SysOp account)",
      "Type ZARVEK -CFG to run the configuration utility",
      "",
      "Zarvek servers are started by running ZVD",
      "",
      "Enjoy!",
  };
  Console->WriteLine("Switch to the Zarvek directory (" + InstallPaths.SystemPath.str() +
                     ") and then:");
  for (const char* text : closing) Console->WriteLine(text);
  // Must stay ahead of ChangeDirectory below, because the notes are found by bare name in the
  // current directory.
  CopyReleaseNotes();
  Console->WriteLine("");
  Console->WriteStr("Press any key to close");
  Keyboard->ReadKey();
  Console->WriteLine("");

  const std::string system = InstallPaths.SystemPath.str();
  // Drops the final separator: "/opt/zarvek/" becomes "/opt/zarvek".
  platform::ChangeDirectory(system.substr(0, system.size() - 1));
  FreeConsoleThenKeyboard();
  EndProgram(0);
}
