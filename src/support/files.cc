#include "support/files.h"

#include <utility>
#include <vector>

#include "support/plain_output.h"
#include "support/strings.h"

int LastFileError = 0;

namespace {

constexpr size_t kCopyBufferSize = 32768;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A file in place whose name may not be on the disk yet: a success, but one
// line on standard error says it may not survive a power cut, as no caller
// reports these copies and moves.
void WarnUnflushed(const std::string& target, int unflushed) {
  if (unflushed != 0) WriteReason(target, platform::UnflushedText(unflushed));
}

// An error code cut to 8 bits must not read as success.
uint8_t LowByte(int code) {
  uint8_t low = static_cast<uint8_t>(code & 0xFF);
  return code != 0 && low == 0 ? 1 : low;
}

}  // namespace

bool EndsWithSeparator(const std::string& path) { return !path.empty() && IsSeparator(path.back()); }

std::string DirectoryPart(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    if (c == PathSep || (platform::kWindows && (c == platform::kOtherSep || c == ':'))) return path.substr(0, i);
  }
  return std::string();
}

bool IsDirectory(const ShortString& path) {
  if (path.empty()) return false;
  std::string probe = path.str();
  while (!probe.empty() && probe.back() == PathSep) probe.pop_back();
  // "dir\." names the directory itself, and the bare drive "c:" becomes the
  // drive root "c:\.".
  probe += PathSep;
  probe += '.';
  return platform::IsDirectoryPath(probe);
}

ShortString AddPathSeparator(const ShortString& path) {
  if (EndsWithSeparator(path.str())) return path;
  return path + PathSep;
}

std::string NormalizeDirPath(const std::string& path) {
  // An empty path stays empty (the current directory) rather than becoming
  // the root of the file system.
  if (path.empty()) return path;
  std::string result = path;
  if (!EndsWithSeparator(result)) result += PathSep;
  ReplaceAll(result, std::string(1, platform::kOtherSep), std::string(1, PathSep));
  return result;
}

bool CreateDirectoryPath(const ShortString& path, std::vector<std::string>* made) {
  const ShortString dir = AddPathSeparator(path);
  // A 255-character path has no room for its separator: too long to create.
  if (!EndsWithSeparator(dir.str())) {
    LastFileError = platform::RefusedError();
    return false;
  }
  if (IsDirectory(dir)) return true;
  const std::string text = dir.str();
  std::vector<std::string> levels;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == PathSep) levels.push_back(text.substr(0, i + 1));
  // A path ending in the other separator still names a last level to create.
  if (text.back() != PathSep) levels.push_back(text);
  for (const std::string& level : levels) {
    if (IsDirectory(level)) continue;
    const int error = platform::MakeDirectory(level);
    if (error != 0) {
      LastFileError = error;
      return false;
    }
    if (made != nullptr) made->push_back(level);
  }
  return true;
}

bool EraseFile(const ShortString& path) {
  int error = platform::RemoveFile(path.str());
  if (error == 0) return true;
  LastFileError = error;
  return false;
}

bool CopyFileContents(const ShortString& source, const ShortString& target, bool keep_time) {
  platform::File in;
  if (!in.OpenRead(source.str(), &LastFileError)) return false;
  return CopyOpenFile(in, source, target, keep_time);
}

bool CopyOpenFile(platform::File& in, const ShortString& source, const ShortString& target, bool keep_time) {
  // Copying a file onto itself is refused outright.
  if (platform::SameFile(source.str(), target.str())) {
    LastFileError = platform::RefusedError();
    return false;
  }
  uint32_t stamp = 0;
  const bool have_time = keep_time && in.GetDosTime(&stamp);
  // The copy takes the target's place only when complete: a failure keeps
  // the old target.
  platform::NewFile out;
  if (!out.Create(DirectoryPart(target.str()), &LastFileError)) return false;

  // Block by block until the source is exhausted; a block shorter than asked
  // is the last one. The kernel copies where it can (see File::CopyFrom).
  std::vector<char> buffer(kCopyBufferSize);
  for (;;) {
    const int64_t got = out.file().CopyFrom(in, nullptr, buffer.size(), buffer.data());
    if (got < 0) return false;
    if (got < static_cast<int64_t>(buffer.size())) break;
  }
  if (have_time && !out.file().SetDosTime(stamp)) return false;
  int unflushed = 0;
  const int published = out.Publish(target.str(), &unflushed);
  if (published != 0) {
    LastFileError = published;
    return false;
  }
  WarnUnflushed(target.str(), unflushed);
  return true;
}

std::string PublishErrorText(int code) {
  switch (platform::KindOfPublishFailure(code)) {
    case platform::PublishFailure::ReadOnly: return "read-only file: this user may not write it, so it is not replaced";
    case platform::PublishFailure::InUse:
      return "the file is in use by a running program; stop the BBS first, then try again";
    default: return platform::ErrorText(code);
  }
}

std::string PublishContent(const std::string& target, const void* data, size_t size) {
  PiecewisePublish publish(target);
  publish.Write(data, size);
  return publish.Finish();
}

namespace {

// The text PiecewisePublish holds before it writes it out.
constexpr size_t kPublishBuffer = 64 * 1024;

}  // namespace

PiecewisePublish::PiecewisePublish(std::string target) : target_(std::move(target)) {
  int error = 0;
  if (!fresh_.Create(DirectoryPart(target_), &error)) failure_ = platform::ErrorText(error);
}

void PiecewisePublish::Pass() {
  if (text_.size() < kPublishBuffer) return;
  WriteOut(text_.data(), text_.size());
  text_.clear();
}

void PiecewisePublish::Write(const void* data, size_t size) {
  if (!text_.empty()) WriteOut(text_.data(), text_.size());
  text_.clear();
  WriteOut(data, size);
}

void PiecewisePublish::WriteOut(const void* data, size_t size) {
  if (failure_.empty() && fresh_.file().Write(data, size) != static_cast<int64_t>(size))
    failure_ = platform::ErrorText(platform::LastError());
}

std::string PiecewisePublish::Finish() {
  if (!text_.empty()) WriteOut(text_.data(), text_.size());
  text_.clear();
  if (!failure_.empty()) return failure_;
  int unflushed = 0;
  const int published = fresh_.Publish(target_, &unflushed);
  if (published != 0) return PublishErrorText(published);
  WarnUnflushed(target_, unflushed);
  return std::string();
}

uint8_t RenameReplacing(const ShortString& source, const ShortString& target) {
  if (platform::SameFile(source.str(), target.str())) return LowByte(platform::RefusedError());
  int unflushed = 0;
  const int error = platform::RenameOver(source.str(), target.str(), &unflushed);
  if (error == 0)
    WarnUnflushed(target.str(), unflushed);
  else
    LastFileError = error;
  return LowByte(error);
}

int MoveFileOrCopy(const ShortString& source, const ShortString& target) {
  if (RenameReplacing(source, target) == 0) return 0;
  // A link or no regular file at either name is not copied instead: the
  // copy would read what the rename refused to move.
  if (platform::IsWrongKindError(LastFileError)) return LastFileError;
  LastFileError = 0;
  if (CopyFileContents(source, target, true)) {
    EraseFile(source);
    return 0;
  }
  // LastFileError holds the failed open or create; 0 means the copy broke
  // off part-way.
  return LastFileError != 0 ? LastFileError : 1;
}

std::string TooLargeProblem(int64_t size) {
  if (size <= kLargestReadFile) return std::string();
  return "larger than " + std::to_string(kLargestReadFile) + " bytes, the most read of such a file (" +
         std::to_string(size) + " bytes)";
}

std::string ReadWholeFile(platform::File& file, std::string* content) {
  int error = 0;
  const int64_t size = file.Size(&error);
  if (size < 0) return platform::ErrorText(error);
  if (std::string problem = TooLargeProblem(size); !problem.empty()) return problem;
  content->assign(static_cast<size_t>(size), '\0');
  const int64_t got = file.Read(content->data(), content->size(), &error);
  if (got < 0) return platform::ErrorText(error);
  if (got != size) return "the file ended before its size (it changed while read)";
  return std::string();
}

bool MatchWildcard(const std::string& mask, const std::string& name, bool ignore_case) {
  const std::string m = ignore_case ? UpperStr(mask) : mask;
  const std::string n = ignore_case ? UpperStr(name) : name;
  size_t mi = 0, ni = 0;
  // Position after the last "*" seen, and the name position it covers up to.
  size_t star = std::string::npos, resume = 0;
  while (ni < n.size()) {
    if (mi < m.size() && (m[mi] == '?' || (m[mi] != '*' && m[mi] == n[ni]))) {
      ++mi;
      ++ni;
    } else if (mi < m.size() && m[mi] == '*') {
      star = ++mi;
      resume = ni;
    } else if (star != std::string::npos) {
      mi = star;
      ni = ++resume;
    } else {
      return false;
    }
  }
  while (mi < m.size() && m[mi] == '*') ++mi;
  return mi == m.size();
}
