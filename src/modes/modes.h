// The modes that program start dispatches to.
#pragma once

#include <string>
#include <vector>

#include "support/short_string.h"

// The command-line arguments after the program name, as the platform split them.
extern std::vector<std::string> ProgramArgs;

void ExtractMode(const ShortString& Mask, const ShortString& DestDir);
void ReplaceMode(const ShortString& RootDir);
// Returns the exit code: 0, or 1 after a failure.
int AutoInstall();
// Compares the installation in `Dir` with the release; returns the exit
// code: 0 as released, 1 changed or missing files, 2 cannot verify.
int VerifyMode(const std::string& Dir);
// Brings the release into the installation in `Dir`; returns the exit code:
// 0 upgraded, 1 refused or failed, 2 cannot start.
int UpgradeMode(const std::string& Dir);

// Chooses and runs a mode from the arguments; returns the exit code.
int Dispatch(const std::vector<std::string>& args);
