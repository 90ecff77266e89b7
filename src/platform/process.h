// Process-wide setup of the standard streams.
#pragma once

namespace platform {

// Standard output carries our own line ends: no translation by the C runtime.
void PrepareStandardOutput();

}  // namespace platform
