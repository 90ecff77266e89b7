// The interactive installer's screen and keyboard. They exist only while the
// full-screen installer runs: MainMenu creates them, and whichever way the
// installer ends frees them first (which also restores a POSIX terminal).
#pragma once

#include "console/m_Input.h"
#include "console/m_Output.h"

extern TOutput* Console;
extern TInput* Keyboard;

// Frees the Console, then the Keyboard: the order of the run's end and of the
// fatal error screen.
void FreeConsoleThenKeyboard();
// Reads one key; for a key without a character (0) also reads its extended
// code into *extended, else sets it to 0.
uint8_t ReadKeyPair(uint8_t* extended);
