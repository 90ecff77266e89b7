// Writes a package archive: CreateArchive starts one, AddEntry appends one
// file as an entry, FinishArchive writes the archive header last. The archive
// is written to a temporary file beside its path and renamed over it only
// when every step succeeded; after a failed step FinishArchive discards it.
// One archive is written at a time.
#pragma once

#include <string>

#include "support/short_string.h"

bool CreateArchive(const std::string& path);
bool AddEntry(const std::string& source_path, const ShortString& name, const ShortString& group);
// True when the archive is complete at its path.
bool FinishArchive();
