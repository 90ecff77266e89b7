// The per-entry lines that extract and replace mode share.
#pragma once

#include "archive/package_archive.h"
#include "support/short_string.h"

// Writes `verb` + ": " and the target fitted to 62 columns, extracts the
// archive's current entry into the directory `dir`, then ends the line with OK, or with
// ERROR and the error block (and the reason on standard error). True when
// the file was written.
bool ExtractReported(PackageArchive& archive, const char* verb, const platform::Place& dir);
// Closes the archive and writes the closing lines of a walk.
void FinishWalk(PackageArchive& archive);
