// The fatal error screen of the interactive run: the failure the engine
// handed back, shown before the program ends.
#pragma once

#include "support/short_string.h"

// Shows "ERROR: " and the message centred on row 15, waits for a key, wipes
// the screen, frees the console objects and ends the program with exit code 0.
[[noreturn]] void ShowFatalError(const ShortString& Message);
