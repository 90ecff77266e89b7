#include "screens/run_install.h"

#include "archive/package_archive.h"
#include "console/console_objects.h"
#include "engine/config_update.h"
#include "engine/install_engine.h"
#include "platform/file_system.h"
#include "screens/fatal_error.h"
#include "screens/screen_effects.h"
#include "support/plain_output.h"

void RunInstall(const PathChoice& choice) {
  ClearWorkArea();
  // Every path must fit its 80-character field, and the archive must open
  // whole, before anything is created.
  PackageArchive archive;
  RunRecord record;
  StepResult failure = SetInstallPaths(choice);
  if (!failure) {
    if (const ArchiveFailure refused = OpenRelease(archive, &record.sums))
      failure = ArchiveRefusal(refused, "Unable to find install_data.zrv");
  }
  record.Begin();
  // The tree is new (an existing directory is refused here): no record of
  // another installation lies in it.
  if (!failure) failure = CreateInstallTree(false);
  ReleaseConfigCopies config;
  if (!failure) failure = InstallGroups(archive, false, config, record);
  if (failure) {
    // The reason waits on standard error until the terminal is restored.
    WriteReason(failure->subject, failure->reason);
    ShowFatalError(failure->line);
  }
  MoveThemeIni(record.lines);
  UpdateConfigData(config, false, record.lines ? &*record.lines : nullptr);
  // Last of the files the record names (the release notes, copied below,
  // are not among them).
  PublishRecord(record, false);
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
  CopyReleaseNotes();
  Console->WriteLine("");
  Console->WriteStr("Press any key to close");
  Keyboard->ReadKey();
  Console->WriteLine("");

  const std::string system = InstallPaths.SystemPath.str();
  platform::ChangeDirectory(system.substr(0, system.size() - 1));
  FreeConsoleThenKeyboard();
  EndProgram(0);
}
