// Reaching a file or directory below a directory the program holds open,
// without following a symbolic link on the way: what a user who can write
// below that directory plants there leads nowhere. POSIX half only.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

// How OpenBeneath resolves: by the kernel (Linux 5.6 and later, openat2),
// or by a walk of the components from the base.
enum class Resolver { Kernel, Walk };

// Opens `relative` (names divided by '/'; empty for the base itself) below
// the open directory `base` with `flags` and `mode` as openat takes them.
// No component may be a symbolic link (ELOOP) or ".." (EXDEV). Kernel:
// openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, or the walk where the
// kernel has no openat2 (remembered). Walk: each directory on the way
// opened with O_NOFOLLOW | O_DIRECTORY (and O_PATH: it is only passed
// through) from the one before, the last component with O_NOFOLLOW. The descriptor (close-on-exec), or -1 and errno.
int OpenBeneath(int base, const std::string& relative, int flags, mode_t mode = 0,
                Resolver resolver = Resolver::Kernel);

// Opens `path` as open(2) would, but below a trusted directory
// (TrustDirectory, file_system.h) beneath it, no link followed, and a
// trusted directory itself from the descriptor held for it, whatever its
// name leads to now (file_system.cc). The descriptor, or -1 and errno.
int OpenPath(const std::string& path, int flags, mode_t mode = 0);

}  // namespace platform
