#include "screens/fatal_error.h"

#include "console/console_objects.h"
#include "screens/screen_effects.h"
#include "support/plain_output.h"
#include "support/strings.h"

void ShowFatalError(const ShortString& Message) {
  ClearWorkArea();
  Console->WriteXY(11, 15, 12, PadCenter("ERROR: " + Message.str(), 60, ' ', true));
  // Kept on purpose: "occured" as the released program spells it, which operators may search for.
  Console->WriteXY(19, 19, 7, "An error has occured.  Press any key to exit");
  Keyboard->ReadKey();
  WipeScreen();
  FreeConsoleThenKeyboard();
  // Kept on purpose: exit code 0 after the error screen, as the released program ends.
  EndProgram(0);
}
