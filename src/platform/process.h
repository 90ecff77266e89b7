// Process-wide setup of the standard streams.
#pragma once

namespace platform {

// Standard output carries our own line ends: no translation by the C runtime;
// a write to a pipe nobody reads fails instead of ending the process.
void PrepareStandardOutput();

}  // namespace platform
