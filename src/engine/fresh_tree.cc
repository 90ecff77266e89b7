#include "engine/fresh_tree.h"

#include "platform/file_system.h"
#include "support/files.h"
#include "support/plain_output.h"

namespace {

// What marks a staging directory's name: "." and the name it is to take,
// this, and a number that makes it one of its own.
constexpr const char* kStagingMark = ".zvstage~";

// The levels being staged and their staging directories, for WrittenPath.
struct Redirect {
  std::string level, staging;
};
std::vector<Redirect> g_redirects;

// The first level of `dir` (ending with a separator) that is not there, or
// "" when the whole path is, or when what stands at the first level that is
// no directory is something else (a file: the tree's creation refuses it).
std::string TopMissing(const std::string& dir) {
  for (size_t i = 0; i < dir.size(); ++i) {
    if (dir[i] != PathSep) continue;
    const std::string level = dir.substr(0, i + 1);
    if (IsDirectory(ShortString(level))) continue;
    return platform::IsNothingAt(level) ? level : std::string();
  }
  return std::string();
}

// `level` split into the directory that holds it and its name.
void SplitLevel(const std::string& level, std::string* parent, std::string* name) {
  const std::string bare = level.substr(0, level.size() - 1);
  *parent = DirectoryPart(bare);
  *name = bare.substr(parent->size());
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Takes away the staging directories for `name` in `parent` that no run
// holds: a killed run's. A listing or removal that fails leaves them, said
// on standard error; the run goes on under a name of its own.
void RemoveAbandoned(const std::string& parent, const std::string& name) {
  std::vector<platform::DirEntry> entries;
  if (platform::ListDirectory(parent, &entries) != 0) return;
  const std::string prefix = "." + name + kStagingMark;
  for (const platform::DirEntry& entry : entries) {
    if (!entry.is_dir || !StartsWith(entry.name, prefix)) continue;
    const std::string path = parent + entry.name + PathSep;
    if (platform::RunLockHeld(path)) continue;
    if (const int error = platform::RemoveTree(path))
      WriteReason(path, "left by an interrupted run, not removed: " + platform::ErrorText(error));
  }
}

// Makes a staging directory for `level` and takes its lock: 0 or the code.
// The directory that holds it is held open as a base first: the staging
// directory is then made, locked, listed, moved and removed by its one name
// there, and a link put at that name (or at the parent's) is refused, not
// followed.
int MakeStaging(const std::string& level, std::string* staging, platform::RunLock* lock) {
  std::string parent, name;
  SplitLevel(level, &parent, &name);
  if (const int error = platform::TrustDirectory(parent)) return error;
  RemoveAbandoned(parent, name);
  for (int n = 0;; ++n) {
    *staging = parent + "." + name + kStagingMark + std::to_string(n) + PathSep;
    const int error = platform::MakePrivateDirectory(*staging);
    // Another run's, live (it was not taken away), or something this
    // program does not make (a link, a file) and so leaves: the next number.
    if (error != 0 && !platform::IsNothingAt(*staging) && n < 100) continue;
    if (error != 0) return error;
    return lock->Take(*staging);
  }
}

StepFailure CannotCreate(const std::string& dir, int error) {
  return StepFailure{ShortString("Unable to create: ") + dir, dir, platform::ErrorText(error)};
}

}  // namespace

FreshTrees::~FreshTrees() {
  g_redirects.clear();
  for (Staged& s : staged_) {
    if (s.moved) continue;
    s.lock->PrepareForMove();
    if (const int error = platform::RemoveTree(s.staging))
      WriteReason(s.staging, "not removed: " + platform::ErrorText(error));
  }
}

StepResult FreshTrees::Begin() {
  const std::string system = InstallPaths.SystemPath.str();
  const bool system_there = IsDirectory(InstallPaths.SystemPath);
  for (const ShortString& dir : InstallTree()) {
    const std::string level = TopMissing(dir.str());
    if (level.empty() || (system_there && StartsWith(level, system))) continue;
    bool known = false;
    for (const Staged& s : staged_) known = known || s.level == level;
    if (known) continue;
    Staged s{level, std::string(), dir.str(), std::make_unique<platform::RunLock>()};
    const int error = MakeStaging(level, &s.staging, s.lock.get());
    const bool made = platform::IsDirectoryPath(s.staging);
    if (made) staged_.push_back(std::move(s));
    if (error != 0) return CannotCreate(dir.str(), error);
    g_redirects.push_back({level, staged_.back().staging});
  }
  return std::nullopt;
}

bool FreshTrees::SystemIsNew() const {
  return WrittenPath(InstallPaths.SystemPath.str()) != InstallPaths.SystemPath.str();
}

StepResult FreshTrees::Finish() {
  for (Staged& s : staged_) {
    std::string parent, name;
    SplitLevel(s.level, &parent, &name);
    if (const int error = platform::OpenDirectoryMode(s.staging)) return CannotCreate(s.first, error);
    if (const int error = platform::FlushFileSystem(s.staging)) WriteReason(s.level, platform::UnflushedText(error));
    s.lock->PrepareForMove();
    if (const int error = platform::MoveDirectoryNoReplace(s.staging.substr(0, s.staging.size() - 1), parent + name))
      return CannotCreate(s.first, error);
    s.moved = true;
    if (const int error = platform::FlushDirectory(parent)) WriteReason(s.level, platform::UnflushedText(error));
  }
  g_redirects.clear();
  return std::nullopt;
}

std::string WrittenPath(const std::string& path) {
  for (const Redirect& r : g_redirects)
    if (StartsWith(path, r.level)) return r.staging + path.substr(r.level.size());
  return path;
}
