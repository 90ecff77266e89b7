// The release packer: builds a package archive from a folder tree, lists
// one, and checks one for damage.
#pragma once

#include <string>
#include <vector>

// What zrvpack create packs. `interleaved` packs the groups' files in turn,
// one of each group, as a packer that does not keep a group together would:
// for testing readers. `version` is release.sum's, the checksums of the
// release of that version (archive/release_sums.h). `other_groups` are the
// subfolders besides the file groups the maintainer asked for by name.
struct CreateOptions {
  std::string archive, dir, version;
  bool interleaved = false;
  std::vector<std::string> other_groups;
};

// Each returns the program's exit code.
int CreateCommand(const CreateOptions& options);
// Writes the tree CreateCommand takes from an archive, release.sum left out.
int UnpackCommand(const std::string& archive, const std::string& dir);
int ListCommand(const std::string& archive);
int VerifyCommand(const std::string& archive);

// One of the six file groups the installer installs.
bool IsFileGroup(const std::string& name);
// "zrvpack: " and the message on standard error; returns 1.
int Fail(const std::string& message);
// `dir` and `name` joined with the native separator.
std::string JoinPath(const std::string& dir, const std::string& name);
