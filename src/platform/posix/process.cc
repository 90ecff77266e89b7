#include "platform/process.h"

namespace platform {

void PrepareStandardOutput() {}

}  // namespace platform
