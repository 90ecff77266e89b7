// The screen style of the installation engine: status lines, notices and the
// fatal error screen of the interactive run.
#pragma once

#include "support/short_string.h"

// Shows "ERROR: " and the message centred on row 15, waits for a key, wipes
// the screen, frees the console objects and ends the program with exit code 0.
[[noreturn]] void ShowFatalError(const ShortString& Message);

// Makes the engine report through the Console; the interactive run calls it
// before its first step.
void UseScreenStyle();
