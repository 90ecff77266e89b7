#include "screens/run_install.h"

#include "console/console_objects.h"
#include "engine/install_run.h"
#include "platform/file_system.h"
#include "screens/screen_effects.h"
#include "screens/screen_progress.h"
#include "support/plain_output.h"

void RunInstall(const PathChoice& choice) {
  ClearWorkArea();
  // The tree is new (an existing directory is refused); the notes are
  // copied once the closing texts are shown. A failure ends the program on
  // the fatal error screen.
  ScreenProgress progress;
  ReleaseNoteFiles notes;
  RunInstallSteps(choice, {ExistingDirectories::Refused, NotesCopy::ByCaller}, progress, notes);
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
  CopyReleaseNotes(notes);
  Console->WriteLine("");
  Console->WriteStr("Press any key to close");
  Keyboard->ReadKey();
  Console->WriteLine("");

  const std::string system = InstallPaths.SystemPath.str();
  platform::ChangeDirectory(system.substr(0, system.size() - 1));
  FreeConsoleThenKeyboard();
  EndProgram(0);
}
