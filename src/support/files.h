// File and path helpers on ShortString paths. PathSep is the native
// separator; both '\' and '/' count as a final separator.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_system.h"
#include "support/short_string.h"

constexpr char PathSep = platform::kPathSep;

// Platform error code of the last failed step of CopyFileContents or EraseFile.
extern int LastFileError;

bool EndsWithSeparator(const std::string& path);
// The directory part of a file path, up to and including its last
// separator; empty for a bare name.
std::string FileDirectory(const std::string& path);
bool IsDirectory(const ShortString& path);
ShortString AddPathSeparator(const ShortString& path);
std::string NormalizeDirPath(const std::string& path);
bool CreateDirectoryPath(const ShortString& path);
bool EraseFile(const ShortString& path);
bool CopyFileContents(const ShortString& source, const ShortString& target, bool keep_time);
uint8_t RenameReplacing(const ShortString& source, const ShortString& target);
int MoveFileOrCopy(const ShortString& source, const ShortString& target);
bool MatchWildcard(const std::string& mask, const std::string& name, bool ignore_case);
