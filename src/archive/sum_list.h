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

// The digest as 64 lowercase hexadecimal digits.
std::string DigestHex(const platform::Sha256Digest& digest);

// Why `version` cannot stand in a list ("" when it can): it is what
// zarvek.dat's 8-byte field holds, 1 to 8 printable ASCII characters
// (32-126), neither first nor last a space.
std::string VersionProblem(const std::string& version);

// The list's text. The caller gives a valid version and paths.
std::string FormatSumList(const SumList& list);

// Reads a list. `path_problem` says why a path is refused ("" when it is
// taken); sizes above `largest_size` are refused; a path listed twice is
// refused. Returns "" and fills `list`, or the first fault as
// "line N: what" (`list` then holds the lines before it).
std::string ParseSumList(const std::string& text, int64_t largest_size,
                         const std::function<std::string(const std::string&)>& path_problem, SumList* list);
