#include "platform/process.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

namespace platform {

void PrepareStandardOutput() { _setmode(_fileno(stdout), _O_BINARY); }

}  // namespace platform
