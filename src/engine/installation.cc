#include "engine/installation.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <vector>

#include "engine/config_update.h"
#include "platform/file_system.h"
#include "support/files.h"
#include "support/plain_output.h"
#include "support/strings.h"

namespace {

// A path as the file system compares it: on Windows either separator, and
// without case.
std::string Comparable(std::string path) {
  if (!platform::kWindows) return path;
  std::replace(path.begin(), path.end(), platform::kOtherSep, PathSep);
  return UpperStr(path);
}

// An absolute path of this platform: on POSIX from "/", no backslash in it
// (a name holding one is never made); on Windows a drive and a separator, or
// a network path.
bool IsNativeAbsolute(const std::string& path) {
  if (!platform::kWindows) return !path.empty() && path[0] == '/' && path.find('\\') == std::string::npos;
  const auto sep = [&](size_t i) { return i < path.size() && (path[i] == '\\' || path[i] == '/'); };
  const bool drive = path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
  return (drive && sep(2)) || (sep(0) && sep(1));
}

// The line refusing the first recorded directory that is not of this
// platform, "" when every one is.
std::string ForeignDirectory(const std::string& root, const TInstallPaths& recorded) {
  for (const RecordField& f : ConfigRecordFields) {
    if (f.Value != FieldValue::Path) continue;
    const std::string path = (recorded.*f.Path).str();
    if (IsNativeAbsolute(path)) continue;
    return root + "zarvek.dat records the directory \"" + MaskControls(path) +
           "\", not an absolute path of this system (the release's own copy?): restore this installation's "
           "zarvek.dat, or set its directories to where they are";
  }
  return std::string();
}

// Where the recorded directories are now: those below the recorded system
// directory below `root`, unless `root` is that directory.
std::optional<TInstallPaths> FindDirectoriesBelow(const std::string& root, const TInstallPaths& recorded) {
  TInstallPaths found = recorded;
  const std::string system = recorded.SystemPath.str();
  if (platform::SameFile(root.empty() ? "." : root, system)) return found;
  WriteReason(root + "zarvek.dat", "records the system directory " + system + "; " + root + " stands in its place");
  for (const RecordField& f : ConfigRecordFields) {
    if (f.Value != FieldValue::Path) continue;
    const std::string path = (recorded.*f.Path).str();
    if (Comparable(path.substr(0, system.size())) != Comparable(system)) continue;
    const std::string below = root + path.substr(system.size());
    if (below.size() > Path80::kMax) {
      WriteReason(below, "longer than the " + std::to_string(Path80::kMax) + " characters the configuration holds");
      return std::nullopt;
    }
    found.*f.Path = Path80(below);
  }
  return found;
}

}  // namespace

std::optional<InstallationDirectories> ReadInstallation(const std::string& root, InstallationRefusal* refusal) {
  const std::string path = root + "zarvek.dat";
  const auto refused = [&](const std::string& reason) -> std::optional<InstallationDirectories> {
    if (refusal == nullptr)
      WriteReason(path, reason);
    else
      *refusal = {path, reason, std::string()};
    return std::nullopt;
  };
  platform::File config;
  int error = 0;
  if (!config.OpenRead(path, &error)) return refused(platform::ErrorText(error));
  std::vector<uint8_t> record(ConfigRecordSize);
  if (config.Size() < static_cast<int64_t>(ConfigRecordSize) ||
      config.Read(record.data(), ConfigRecordSize) != static_cast<int64_t>(ConfigRecordSize))
    return refused("no configuration record of " + std::to_string(ConfigRecordSize) + " bytes");
  InstallationDirectories dirs;
  if (const RecordField* field = ReadConfigPaths(record.data(), &dirs.recorded))
    return refused("no directory in the field at offset " + std::to_string(field->Offset));
  if (refusal != nullptr) {
    refusal->foreign = ForeignDirectory(root, dirs.recorded);
    if (!refusal->foreign.empty()) return std::nullopt;
  }
  const std::optional<TInstallPaths> found = FindDirectoriesBelow(root, dirs.recorded);
  if (!found) return std::nullopt;
  dirs.found = *found;
  return dirs;
}

Found OpenInstalled(const platform::Place& place, platform::File* file, std::string* reason) {
  int error = 0;
  if (file->OpenRead(place, &error)) return Found::File;
  if (platform::IsNotFoundError(error)) return Found::Missing;
  *reason = platform::ErrorText(error);
  // A link below a named directory stands where the file belongs, as a
  // directory would; what it leads to is not looked at.
  return error == platform::NotRegularFileError() || platform::IsLinkRefusal(error) ? Found::NotAFile
                                                                                     : Found::Unreadable;
}

std::string HashOpenFile(platform::File& file, std::vector<char>& buffer, platform::Sha256Digest* digest) {
  platform::Sha256 hash;
  for (;;) {
    int error = 0;
    const int64_t got = file.Read(buffer.data(), buffer.size(), &error);
    if (got == 0) break;
    if (got < 0) return platform::ErrorText(error);
    hash.Update(buffer.data(), static_cast<size_t>(got));
  }
  return hash.Finish(digest) ? std::string() : "its SHA-256 could not be computed";
}
