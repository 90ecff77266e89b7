// release.sum: the release's checksums, one entry of its own (group SUMS,
// the last entry of an archive zrvpack made). It is a checksum list
// (archive/sum_list.h) whose first line holds the release version and
// whose lines name, in archive order, every entry before it by its group
// and name as "GROUP/name":
//
//   release 1.12 A47
//   9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08 4 ROOT/readme.1st
//
// Neither a group nor a name can hold "/", so the path parts at its first.
// SUMS is no file group: no mode installs or extracts it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "archive/sum_list.h"

constexpr const char* SumsGroup = "SUMS";
constexpr const char* ReleaseSumsName = "release.sum";

// The path of an entry in release.sum.
std::string EntrySumPath(const std::string& group, const std::string& name);

// Why zrvpack refuses an entry's group or name ("" when it takes it): the
// installer's rule and Windows's on every platform, so that a release packed
// anywhere installs everywhere. Groups hold at most 6 characters, names 80.
std::string EntryGroupProblem(const std::string& group);
std::string EntryNameProblem(const std::string& name);

// Why release.sum refuses a path ("" when it takes it): "GROUP/name" with a
// group and a name zrvpack takes.
std::string ReleaseSumPathProblem(std::string_view path);
// The same for a list's lines in turn: the group of the line before, taken
// then, is not checked again (a release has a few groups, thousands of lines).
class ReleaseSumPathCheck {
 public:
  std::string operator()(std::string_view path);

 private:
  std::string taken_group_;
};

// Reads release.sum: "" and `sums` filled, or the first fault as
// "line N: what". A path must be "GROUP/name" with a group and a name
// zrvpack takes, a size at most an entry's largest (2147483647).
std::string ParseReleaseSums(const std::string& text, SumList* sums);
