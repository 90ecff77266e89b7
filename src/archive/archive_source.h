// Where an archive's bytes come from: the one thing the installer's reader
// and zrvpack's walk read through, so that a test can hand them bytes from
// memory and fail any read it chooses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_system.h"

// A file has a size and is read at any position; a stream (a pipe, a FIFO,
// a device: anything that is not a regular file) has none and is read in
// order. A read that fails returns -1 with the system's code in *error,
// taken at the failing call; a read that does not fail sets *error to 0.
class ArchiveSource {
 public:
  virtual ~ArchiveSource() = default;
  // The size of a file; -1 for a stream.
  virtual int64_t Size() const = 0;
  bool IsStream() const { return Size() < 0; }
  // A file: up to `count` bytes at `offset`, fewer only where the file ends
  // (or ends earlier than its size said).
  virtual int64_t ReadAt(void* buffer, size_t count, int64_t offset, int* error) = 0;
  // A stream: the next bytes it has now, at least one unless it has ended
  // (0), up to `count`.
  virtual int64_t ReadSome(void* buffer, size_t count, int* error) = 0;
  // The platform file behind the source, for copies the kernel makes
  // between files; null where there is none.
  virtual platform::File* KernelFile() { return nullptr; }
};

// The source over an open platform file.
class FileSource : public ArchiveSource {
 public:
  // `size` is the file's, or -1 for a stream.
  FileSource(platform::File file, int64_t size) : file_(std::move(file)), size_(size) {}
  int64_t Size() const override { return size_; }
  int64_t ReadAt(void* buffer, size_t count, int64_t offset, int* error) override {
    return file_.ReadAt(buffer, count, offset, error);
  }
  int64_t ReadSome(void* buffer, size_t count, int* error) override { return file_.ReadSome(buffer, count, error); }
  platform::File* KernelFile() override { return &file_; }

 private:
  platform::File file_;
  int64_t size_;
};

// Opens `path` for reading as a source: 0, or the system's code.
int OpenFileSource(const std::string& path, std::unique_ptr<ArchiveSource>* source);
