// Writes a package archive: CreateArchive starts one, AddEntry appends one
// file as an entry (AddEntryBytes one from memory), FinishArchive writes
// the archive header last. The archive is written to a temporary file
// beside its path and renamed over it only when every step succeeded; after
// a failed step FinishArchive discards it. One archive is written at a time.
#pragma once

#include <string>

#include "archive/sum_list.h"
#include "support/short_string.h"

bool CreateArchive(const std::string& path);
// Appends the file at `source_path`; with `sum`, the size and SHA-256 of
// the data stored (its Path is left alone).
bool AddEntry(const std::string& source_path, const ShortString& name, const ShortString& group,
              SumLine* sum = nullptr);
// Appends an entry holding `data`.
bool AddEntryBytes(const std::string& data, const ShortString& name, const ShortString& group);
// True when the archive is complete at its path.
bool FinishArchive();
