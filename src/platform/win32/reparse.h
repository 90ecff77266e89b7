// The look for a reparse point below a directory made a trusted base
// (TrustDirectory, file_system.h), shared by the file layer and the run's
// lock. Win32 half only.
#pragma once

#include <windows.h>

#include <string>

namespace platform {

// Whether `path` lies below a trusted directory.
bool BelowTrusted(const std::string& path);
// 0, or the refusal of a reparse point (ERROR_STOPPED_ON_SYMLINK, which
// IsLinkRefusal tells) when a directory or file on the way from a trusted
// directory to `path` (`path` itself included) is one: a symbolic link, a
// junction or a mount point, none of which the tree has. What does not
// exist yet ends the look.
DWORD ReparseBelow(const std::string& path);

}  // namespace platform
