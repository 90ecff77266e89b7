// The release packer: builds a package archive from a folder tree, lists
// one, and checks one for damage.
#pragma once

#include <string>

// Each returns the program's exit code.
int CreateCommand(const std::string& archive, const std::string& dir);
int ListCommand(const std::string& archive);
int VerifyCommand(const std::string& archive);

// "zrvpack: " and the message on standard error; returns 1.
int Fail(const std::string& message);
// `dir` and `name` joined with the native separator.
std::string JoinPath(const std::string& dir, const std::string& name);
