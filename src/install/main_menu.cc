/*
 * Prints one line saying that the interactive installer is not available.
 */
#include "install/modes.h"
#include "support/plain_output.h"

void MainMenu() { WriteLine("The interactive installer is not available in this build yet."); }
