/*
 * Freed pointers become null, so freeing twice does nothing; ReadKeyPair uses Keyboard unchecked,
 * so it must exist.
 */
#include "console/console_objects.h"

TOutput* Console = nullptr;
TInput* Keyboard = nullptr;

void FreeConsoleThenKeyboard() {
  delete Console;
  Console = nullptr;
  delete Keyboard;
  Keyboard = nullptr;
}

uint8_t ReadKeyPair(uint8_t* extended) {
  uint8_t key = Keyboard->ReadKey();
  *extended = key == 0 ? Keyboard->ReadKey() : 0;
  return key;
}
