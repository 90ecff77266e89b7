#include "install/run_install.h"

#include "install/console_objects.h"
#include "install/install_engine.h"
#include "install/screen_effects.h"
#include "platform/file_system.h"
#include "support/plain_output.h"

void RunInstall(const PathChoice& choice) {
  ClearWorkArea();
  // Every path must fit its 80-character field before anything is created.
  SetInstallPaths(choice, false);
  // A damaged archive is refused before the tree is made.
  CheckArchive(false);

  CreateInstallTree(false);
  InstallGroups(false);
  MoveThemeIni();
  UpdateConfigData(false);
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
