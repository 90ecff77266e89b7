// The release packer: builds a package archive from a folder tree, lists
// one, and checks one for damage.
#pragma once

#include <string>

// Each returns the program's exit code. `interleaved` packs the groups'
// files in turn, one of each group, as a packer that does not keep a group
// together would: for testing readers. A `version` adds release.sum, the
// checksums of the release of that version (archive/release_sums.h).
int CreateCommand(const std::string& archive, const std::string& dir, bool interleaved, const std::string& version);
int ListCommand(const std::string& archive);
int VerifyCommand(const std::string& archive);

// "zrvpack: " and the message on standard error; returns 1.
int Fail(const std::string& message);
// `dir` and `name` joined with the native separator.
std::string JoinPath(const std::string& dir, const std::string& name);
