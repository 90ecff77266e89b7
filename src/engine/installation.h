// An installation as the modes that work on one find it (verify, upgrade):
// its directories from its zarvek.dat, and the files of its record's places.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/install_engine.h"
#include "platform/file_system.h"
#include "platform/sha256.h"

// The directories of an installation: as its zarvek.dat records them
// (which its configuration files hold), and where they are now.
struct InstallationDirectories {
  TInstallPaths recorded, found;
};
// Reads the configuration record of the installation in `root` (a directory
// path ending with a separator, or ""). The directory named is the
// installation, wherever it was made: a directory recorded below the
// recorded system directory is found below `root` (a copy, or a moved
// installation; a line on standard error says so), one outside it stays
// where it is recorded. None, with the reason on standard error, when
// zarvek.dat holds no configuration record with its directories, or a
// directory below `root` does not fit the 80-character field the engine's
// paths have. With `refusal`, that reason is not written but handed over,
// and a recorded directory that is no absolute path of this platform (the
// release's unconfigured template restored over the installation's own) is
// refused too: none, and refusal->foreign the line that says so and how to
// repair it.
struct InstallationRefusal {
  std::string subject, reason;  // why zarvek.dat gives no installation
  std::string foreign;          // or the line refusing its directories
};
std::optional<InstallationDirectories> ReadInstallation(const std::string& root,
                                                        InstallationRefusal* refusal = nullptr);
// What stands at an installed file's place, as verify and upgrade sort it.
enum class Found {
  File,        // a file, now open
  Missing,     // nothing
  NotAFile,    // a directory, a FIFO or a device; nothing behind it is read
  Unreadable,  // something that cannot be opened
};
// Opens the file at `place` into *file and says what stands there; for
// NotAFile and Unreadable *reason is why (the system's text).
Found OpenInstalled(const platform::Place& place, platform::File* file, std::string* reason);
// The SHA-256 of an open file's bytes from where it stands to its end, read
// into the caller's `buffer` a piece of its size at a time: "" and *digest,
// or why not (the system's text for a failed read).
std::string HashOpenFile(platform::File& file, std::vector<char>& buffer, platform::Sha256Digest* digest);
