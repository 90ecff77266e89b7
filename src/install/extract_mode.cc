#include "install/modes.h"
#include "support/plain_output.h"

void ExtractMode(const ShortString&, const ShortString&) { WriteLine("Extract mode is not available in this build yet."); }
