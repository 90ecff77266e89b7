// Writes a package archive: Create starts one, AddEntry appends one file as
// an entry (AddEntryBytes one from memory), Finish writes the archive
// header last. The archive is written to a temporary file beside its path
// and renamed over it only when every step succeeded; after a failed step
// Finish discards it, as does the writer's end before Finish.
#pragma once

#include <string>
#include <vector>

#include "archive/sum_list.h"
#include "platform/file_system.h"
#include "support/short_string.h"

class ArchiveWriter {
 public:
  // Starts the archive at `path`; one begun before is finished first.
  bool Create(const std::string& path);
  // Appends the file at `source_path`; with `sum`, the size and SHA-256 of
  // the data stored (its Path is left alone).
  bool AddEntry(const std::string& source_path, const ShortString& name, const ShortString& group,
                SumLine* sum = nullptr);
  // Appends an entry holding `data`.
  bool AddEntryBytes(const std::string& data, const ShortString& name, const ShortString& group);
  // True when the archive is complete at its path.
  bool Finish();

 private:
  bool StoreHeader(const ShortString& name, const ShortString& group, int64_t size);

  platform::NewFile output_;
  std::string path_;
  // Between Create and Finish; and whether a step failed since.
  bool writing_ = false, failed_ = false;
  std::vector<char> copy_buffer_;
};
