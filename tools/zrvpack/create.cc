// zrvpack create: every check is made on the whole tree before the archive
// is started, so a refused tree leaves no archive behind.
#include <string>
#include <vector>

#include "archive/package_archive.h"
#include "platform/file_system.h"
#include "support/plain_output.h"
#include "support/strings.h"
#include "zrvpack.h"

namespace {

const char* const kKnownGroups[] = {"ROOT", "DATA", "TEXT", "MENUS", "SCRIPT", "DOCS"};
constexpr int64_t kLargestEntry = 2147483647;

struct PackedFile {
  std::string path, name, group;
};

bool IsKnownGroup(const std::string& name) {
  for (const char* known : kKnownGroups)
    if (name == known) return true;
  return false;
}

// Why `name` cannot be an entry name, or "".
std::string NameProblem(const std::string& name, size_t longest) {
  if (name.size() > longest) return "longer than " + std::to_string(longest) + " characters";
  std::string reason = UnsafeEntryName(PString<80>(name));
  if (!reason.empty()) return reason;
  // Refused everywhere, so that an archive packed here installs on Windows.
  if (IsDeviceName(name)) return "is a device name on Windows";
  return std::string();
}

// The group folders in packing order: the known groups first, then the others.
bool OrderGroups(const std::string& dir, std::vector<std::string>* groups) {
  std::vector<platform::DirEntry> entries;
  int error = platform::ListDirectory(dir, &entries);
  if (error != 0) return Fail("cannot read " + dir + ": " + platform::ErrorText(error)) == 0;
  std::vector<std::string> others;
  for (const platform::DirEntry& entry : entries) {
    const std::string path = JoinPath(dir, entry.name);
    if (!entry.is_dir)
      return Fail(path + ": not a folder; files belong in a group folder (ROOT, DATA, ...)") == 0;
    const std::string problem = NameProblem(entry.name, 6);
    if (!problem.empty()) return Fail(path + ": the group name " + problem) == 0;
    if (!IsKnownGroup(entry.name)) others.push_back(entry.name);
  }
  for (const char* known : kKnownGroups)
    for (const platform::DirEntry& entry : entries)
      if (entry.name == known) groups->push_back(known);
  groups->insert(groups->end(), others.begin(), others.end());
  return true;
}

bool CollectGroup(const std::string& dir, const std::string& group, std::vector<PackedFile>* files) {
  const std::string folder = JoinPath(dir, group);
  std::vector<platform::DirEntry> entries;
  int error = platform::ListDirectory(folder, &entries);
  if (error != 0) return Fail("cannot read " + folder + ": " + platform::ErrorText(error)) == 0;
  for (const platform::DirEntry& entry : entries) {
    const std::string path = JoinPath(folder, entry.name);
    if (entry.is_dir) return Fail(path + ": a folder inside a group folder cannot be packed") == 0;
    const std::string problem = NameProblem(entry.name, 80);
    if (!problem.empty()) return Fail(path + ": the name " + problem) == 0;
    platform::File file;
    if (!file.OpenRead(path, &error)) return Fail("cannot read " + path + ": " + platform::ErrorText(error)) == 0;
    const int64_t size = file.Size();
    if (size > kLargestEntry)
      return Fail(path + ": " + std::to_string(size) + " bytes, more than an entry holds (" +
                  std::to_string(kLargestEntry) + ")") == 0;
    files->push_back({path, entry.name, group});
  }
  return true;
}

}  // namespace

int CreateCommand(const std::string& archive, const std::string& dir) {
  if (!platform::IsDirectoryPath(dir)) return Fail(dir + ": not a folder");
  std::vector<std::string> groups;
  if (!OrderGroups(dir, &groups)) return 1;
  std::vector<PackedFile> files;
  for (const std::string& group : groups)
    if (!CollectGroup(dir, group, &files)) return 1;

  if (!CreateArchive(archive)) return Fail("cannot create " + archive);
  for (const PackedFile& file : files) {
    if (!AddEntry(file.path, file.name, file.group)) {
      CloseArchive();  // discards the unfinished archive
      return Fail("cannot pack " + file.path + " into " + archive + " (a read or write failed)");
    }
  }
  CloseArchive();
  if (!ArchiveWritten()) return Fail("cannot write " + archive);
  WriteLine(archive + ": " + std::to_string(files.size()) + " entries in " + std::to_string(groups.size()) +
            " groups");
  return 0;
}
