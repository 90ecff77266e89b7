#include "platform/process.h"

#include <signal.h>

namespace platform {

// A reader that went away must not end an installation half-way: the write
// fails instead, and the program says so at its end.
void PrepareStandardOutput() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace platform
