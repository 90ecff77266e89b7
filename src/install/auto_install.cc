/*
 * Answers the automated mode with a message and installs nothing.
 */
#include "install/modes.h"
#include "support/plain_output.h"

void AutoInstall() { WriteLine("The automated install is not available in this build yet."); }
