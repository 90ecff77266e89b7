/*
 * Opens a path as a FileSource, leaving the caller's pointer untouched on failure.
 */
#include "archive/archive_source.h"

int OpenFileSource(const std::string& path, std::unique_ptr<ArchiveSource>* source) {
  platform::File file;
  int error = 0;
  if (!file.OpenReadAny(path, &error)) return error;
  int64_t size = -1;
  // A pipe skips the size query and keeps -1, so IsStream holds.
  if (file.IsRegularFile() && (size = file.Size(&error)) < 0) return error;
  *source = std::make_unique<FileSource>(std::move(file), size);
  return 0;
}
