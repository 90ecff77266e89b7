#include "install/modes.h"
#include "support/plain_output.h"

void ReplaceMode(const ShortString&) { WriteLine("Replace mode is not available in this build yet."); }
