// The text both checksum lists share: the release's release.sum (in the
// archive, archive/release_sums.h) and an installation's install.sum
// (engine/install_record.h). Every line ends with LF alone:
//
//   release <version>
//   <SHA-256, 64 lowercase hex digits> <size in bytes> <path>
//   ...
//
// one line per file after the first, fields parted by one space. The path
// is the rest of the line, so it may hold spaces; each list says what a
// path is and checks it. A list made on Windows has the same bytes as one
// made on Linux.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sha256.h"

struct SumLine {
  platform::Sha256Digest Digest{};
  int64_t Size = 0;
  std::string Path;
};

struct SumList {
  std::string Version;
  std::vector<SumLine> Lines;
};

// A line after the first as SumListReader gives it: its path lies in the
// text read, valid only while the line is taken.
struct SumLineView {
  platform::Sha256Digest Digest{};
  int64_t Size = 0;
  std::string_view Path;
};

// Why a list refuses a path ("" when it takes it).
using PathProblem = std::function<std::string(std::string_view path)>;

// The digest as 64 lowercase hexadecimal digits.
std::string DigestHex(const platform::Sha256Digest& digest);

// Why `version` cannot stand in a list ("" when it can): it is what
// zarvek.dat's 8-byte field holds, 1 to 8 printable ASCII characters
// (32-126), neither first nor last a space.
std::string VersionProblem(const std::string& version);

// The list's text. The caller gives a valid version and paths.
std::string FormatSumList(const SumList& list);
// The same made line by line: the first line, and the start of a line
// after it, "<SHA-256> <size> ", which its path and LF end.
std::string VersionLine(const std::string& version);
void AppendLineStart(const platform::Sha256Digest& digest, int64_t size, std::string* text);

// Reads a list. `path_problem` says why a path is refused ("" when it is
// taken); sizes above `largest_size` are refused; a path listed twice is
// refused. Returns "" and fills `list`, or the first fault as
// "line N: what" (`list` then holds the lines before it).
std::string ParseSumList(const std::string& text, int64_t largest_size, const PathProblem& path_problem,
                         SumList* list);

// The reason for a path listed again, after "line N: ": `first` is the
// line that listed it first.
std::string ListedTwice(std::string_view path, size_t first);

// Reads a list as its text comes, in pieces of any size, with the checks
// of ParseSumList but the one of a path listed twice, which is the
// taker's: each line after the first goes to `take` with its number, and
// `take` returns "" or why it refuses the line. What the reader holds is
// the version and the one line not yet ended: a line whole within a piece
// is given where it lies in the piece.
class SumListReader {
 public:
  using LineTaker = std::function<std::string(size_t number, const SumLineView& line)>;
  SumListReader(int64_t largest_size, PathProblem path_problem, LineTaker take);
  // The next piece: "" or the first fault, "line N: what"; after a fault
  // nothing more is read.
  std::string Read(const char* data, size_t count);
  // The end of the text: "" or the first fault.
  std::string Finish();
  // The version of the first line, as far as it was read.
  const std::string& Version() const { return version_; }

 private:
  std::string TakeLine(std::string_view line);

  int64_t largest_size_;
  PathProblem path_problem_;
  LineTaker take_;
  std::string version_;
  std::string partial_;  // the line begun in an earlier piece
  size_t number_ = 0;    // lines begun
  bool any_ = false;     // a byte was read
  std::string fault_;
};
