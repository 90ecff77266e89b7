// The modes that program start dispatches to.
#pragma once

#include <string>
#include <vector>

#include "support/short_string.h"

void ExtractMode(const ShortString& Mask, const ShortString& DestDir);
void ReplaceMode(const ShortString& RootDir);
// `args` are the command line after the program name ("auto", the root,
// the options). Returns the exit code: 0, or 1 after a failure.
int AutoInstall(const std::vector<std::string>& args);
// Compares the installation in `Dir` with the release; returns the exit
// code: 0 as released, 1 changed or missing files, 2 cannot verify.
int VerifyMode(const std::string& Dir);
// Brings the release into the installation in `Dir` (an older release only
// with `downgrade`); returns the exit code: 0 upgraded, 1 refused or
// failed, 2 cannot start.
int UpgradeMode(const std::string& Dir, bool downgrade);

// Whether a directory argument fits the 255 characters of a path: one cut
// would name another directory than the one typed, so a longer one is
// refused with "Path too long: " and the path.
bool DirectoryFits(const std::string& path);

// Chooses and runs a mode from the arguments; returns the exit code.
int Dispatch(const std::vector<std::string>& args);
