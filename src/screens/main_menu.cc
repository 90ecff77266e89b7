// The entry of the interactive installer: creates the keyboard and the
// screen, shows the background and the four-item menu, and leads to the
// directory form, the installation run and the notes viewer.
#include "console/console_objects.h"
#include "console/console_size.h"
#include "console/key_codes.h"
#include "platform/console_device.h"
#include "screens/directory_form.h"
#include "screens/document_viewer.h"
#include "screens/main_menu.h"
#include "screens/run_install.h"
#include "screens/screen_effects.h"
#include "support/plain_output.h"

namespace {

const char* const kMenuItems[4] = {
    "     %  INSTALL ZARVEK BBS     ",
    "     %  READ WHATS NEW         ",
    "     %  UPGRADE INFORMATION    ",
    "     %  ABORT INSTALLATION     ",
};

void DrawItems(int selection) {
  for (int k = 1; k <= 4; ++k)
    Console->WriteXY(25, static_cast<uint8_t>(16 + k), k == selection ? 31 : 7, kMenuItems[k - 1]);
}

}  // namespace

void MainMenu() {
  // Without a terminal (a script, a pipe) the screens would go into the
  // output as escape sequences and every key read would be Esc.
  if (!platform::HasInteractiveConsole()) {
    WriteLine("The full-screen installer needs a terminal; "
              "install auto <root> installs without one.");
    EndProgram(1);
  }
  // A terminal too small for the screens ends the installer before it draws.
  std::string message;
  if (!ConsoleLargeEnough(&message)) {
    WriteLine(message);
    EndProgram(1);
  }
  // Reasons for failures wait until the terminal is restored at the end.
  HoldReasons();
  Keyboard = new TInput();
  Console = new TOutput(true);
  RunMainMenu();
}

void RunMainMenu() {
  DrawHeader();
  int selection = 2;
  for (;;) {
    DrawItems(selection);
    uint8_t extended;
    const uint8_t key = ReadKeyPair(&extended);
    if (key == Key::Extended) {
      if (extended == Key::Up && selection > 1) --selection;
      if (extended == Key::Down && selection < 4) ++selection;
    } else if (key == Key::Esc) {
      break;
    } else if (key == Key::Enter) {
      if (selection == 4) break;
      if (selection == 1) {
        PathChoice choice;
        if (DirectoryForm(&choice)) RunInstall(choice);
      } else {
        ViewDocument(selection == 2 ? "whatsnew.txt" : "upgrade.txt");
      }
      DrawHeader();
    }
  }
  WipeScreen();
  delete Keyboard;
  Keyboard = nullptr;
  delete Console;
  Console = nullptr;
}
