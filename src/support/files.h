// File and path helpers on ShortString paths. PathSep is the native
// separator; both '\' and '/' count as a final separator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "support/short_string.h"

constexpr char PathSep = platform::kPathSep;

// Platform error code of the last failed step of CopyFileContents, EraseFile,
// CreateDirectoryPath or the rename of RenameReplacing.
extern int LastFileError;

bool EndsWithSeparator(const std::string& path);
// The directory part of a path, its final separator included ("" for a bare
// name). On Windows "/" and a drive's ":" end it too.
std::string DirectoryPart(const std::string& path);
bool IsDirectory(const ShortString& path);
// The path with PathSep appended unless it ends with "\" or "/". Kept on
// purpose: either counts as an end here, unlike the directory form's
// AppendBackslash (native separator only), so one typed text may be stored two ways.
ShortString AddPathSeparator(const ShortString& path);
std::string NormalizeDirPath(const std::string& path);
// Creates `path` and its missing parents; each level it created goes to
// *made, when given, outermost first, so that a caller can take them away
// again. False at the first level that cannot be created (LastFileError).
bool CreateDirectoryPath(const ShortString& path, std::vector<std::string>* made = nullptr);
bool EraseFile(const ShortString& path);
// A copy or rename that is in place but whose new name may not be on the
// disk yet (the flush after it failed) succeeds, and writes one line on
// standard error that says it may not survive a power cut.
bool CopyFileContents(const ShortString& source, const ShortString& target, bool keep_time);
// The same from `in`, opened at `source` and read from where it stands.
bool CopyOpenFile(platform::File& in, const ShortString& source, const ShortString& target, bool keep_time);
// Gives `target` the `size` bytes at `data` as its whole content, published
// in one step: "" or why the target was left as it was. A flush after the
// rename that failed is no failure (the line on standard error as above).
std::string PublishContent(const std::string& target, const void* data, size_t size);
// The same for content made piece by piece, of any length: the pieces
// pass through a buffer of bounded size on their way to the new file.
class PiecewisePublish {
 public:
  // Begins the new file that is to take `target`'s name.
  explicit PiecewisePublish(std::string target);
  // Where the next piece is made: append to it, then call Pass.
  std::string& text() { return text_; }
  // Writes the text made so far out once the buffer is full.
  void Pass();
  // Writes `size` bytes at `data` after the text made so far.
  void Write(const void* data, size_t size);
  // Writes the rest and publishes: "" or why the target was left as it was.
  std::string Finish();

 private:
  void WriteOut(const void* data, size_t size);

  std::string target_;
  platform::NewFile fresh_;
  std::string text_;
  std::string failure_;  // the first, after which nothing is written
};
// The operator's reason for a failure of NewFile::Publish, RenameOver or
// CheckReplaceable, in the same words on both platforms: the program's own
// for a read-only target and one in use by a running program, otherwise
// the system's text.
std::string PublishErrorText(int code);
uint8_t RenameReplacing(const ShortString& source, const ShortString& target);
int MoveFileOrCopy(const ShortString& source, const ShortString& target);
// The most the program reads into memory of a checksum list (install.sum,
// release.sum) or a configuration file: 16 MiB, a hundred times what a
// release of thousands of files needs.
constexpr int64_t kLargestReadFile = int64_t{16} << 20;
// Why a file of `size` bytes is not read: "" when it is within
// kLargestReadFile.
std::string TooLargeProblem(int64_t size);
// The whole content of the open file, at most kLargestReadFile bytes: ""
// with the bytes in *content, or why not.
std::string ReadWholeFile(platform::File& file, std::string* content);
bool MatchWildcard(const std::string& mask, const std::string& name, bool ignore_case);
