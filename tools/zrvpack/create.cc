// zrvpack create: every check is made on the whole tree before the archive
// is started, so a refused tree leaves no archive behind.
#include <string>
#include <vector>

#include "archive/archive_format.h"
#include "archive/release_sums.h"
#include "archive_writer.h"
#include "platform/file_system.h"
#include "support/plain_output.h"
#include "support/strings.h"
#include "zrvpack.h"

namespace {

const char* const kKnownGroups[] = {"ROOT", "DATA", "TEXT", "MENUS", "SCRIPT", "DOCS"};

// path is where the file is read from; name and group are what its entry header will hold.
struct PackedFile {
  std::string path, name, group;
};

}  // namespace

bool IsFileGroup(const std::string& name) {
  for (const char* known : kKnownGroups)
    if (name == known) return true;
  return false;
}

namespace {

// Edits (a letter added, removed or replaced, case aside) that turn `a`
// into `b`: 0, 1, or 2 for more.
int EditsApart(const std::string& a, const std::string& b) {
  const std::string x = UpperStr(a), y = UpperStr(b);
  if (x == y) return 0;
  const std::string& longer = x.size() >= y.size() ? x : y;
  const std::string& shorter = x.size() >= y.size() ? y : x;
  if (longer.size() - shorter.size() > 1) return 2;
  size_t head = 0;
  while (head < shorter.size() && shorter[head] == longer[head]) ++head;
  // One edit at `head` must leave the rest equal.
  const size_t skip = longer.size() == shorter.size() ? 1 : 0;
  return longer.compare(head + 1, std::string::npos, shorter, head + skip, std::string::npos) == 0 ? 1 : 2;
}

// Why a folder that is no file group is not packed: the group it resembles
// (a mistyped MENUS), or the option that packs it.
std::string NotAGroup(const std::string& path, const std::string& name) {
  for (const char* known : kKnownGroups)
    if (EditsApart(name, known) <= 1) return path + ": not a file group (" + known + "?)";
  std::string groups;
  for (const char* known : kKnownGroups) groups += std::string(groups.empty() ? "" : ", ") + known;
  return path + ": not a file group (" + groups + "); --group " + name + " packs it as a group of its own";
}

bool Asked(const std::vector<std::string>& other_groups, const std::string& name) {
  for (const std::string& other : other_groups)
    if (other == name) return true;
  return false;
}

// The group folders in packing order (the known groups first, then the
// others asked for), or what is wrong with the tree.
std::string OrderGroups(const CreateOptions& options, std::vector<std::string>* groups) {
  std::vector<platform::DirEntry> entries;
  int error = platform::ListDirectory(options.dir, &entries);
  if (error != 0) return "cannot read " + options.dir + ": " + platform::ErrorText(error);
  std::vector<std::string> others;
  for (const platform::DirEntry& entry : entries) {
    const std::string path = JoinPath(options.dir, entry.name);
    if (!entry.is_dir) return path + ": not a folder; files belong in a group folder (ROOT, DATA, ...)";
    const std::string problem = EntryGroupProblem(entry.name);
    if (!problem.empty()) return path + ": the group name " + problem;
    if (entry.name == SumsGroup)
      return path + ": SUMS is the group of zrvpack's own " + ReleaseSumsName + "; installers pass it over";
    if (IsFileGroup(entry.name)) continue;
    if (!Asked(options.other_groups, entry.name)) return NotAGroup(path, entry.name);
    others.push_back(entry.name);
  }
  for (const std::string& asked : options.other_groups)
    if (!IsFileGroup(asked) && !Asked(others, asked)) return "--group " + asked + ": no such folder in " + options.dir;
  for (const char* known : kKnownGroups)
    for (const platform::DirEntry& entry : entries)
      if (entry.name == known) groups->push_back(known);
  groups->insert(groups->end(), others.begin(), others.end());
  return std::string();
}

// The files of one group folder by name, or what is wrong with one.
std::string CollectGroup(const std::string& dir, const std::string& group, std::vector<PackedFile>* files) {
  const std::string folder = JoinPath(dir, group);
  std::vector<platform::DirEntry> entries;
  int error = platform::ListDirectory(folder, &entries);
  if (error != 0) return "cannot read " + folder + ": " + platform::ErrorText(error);
  for (const platform::DirEntry& entry : entries) {
    const std::string path = JoinPath(folder, entry.name);
    if (entry.is_dir) return path + ": a folder inside a group folder cannot be packed";
    const std::string problem = EntryNameProblem(entry.name);
    if (!problem.empty()) return path + ": the name " + problem;
    platform::File file;
    if (!file.OpenRead(path, &error)) return "cannot read " + path + ": " + platform::ErrorText(error);
    const int64_t size = file.Size();
    if (size > LargestEntrySize)
      return path + ": " + std::to_string(size) + " bytes, more than an entry holds (" +
             std::to_string(LargestEntrySize) + ")";
    files->push_back({path, entry.name, group});
  }
  return std::string();
}

// The groups' files taken in turn, one from each group while it has any.
std::vector<PackedFile> Interleave(const std::vector<std::vector<PackedFile>>& groups) {
  std::vector<PackedFile> files;
  // Round n takes the file at index n of each group that has one. Groups a1 a2 a3 and b1 give a1
  // b1, then a2, then a3; the fourth round adds nothing, which ends the loop. Without that test
  // the loop would not stop.
  for (size_t round = 0;; ++round) {
    const size_t before = files.size();
    for (const std::vector<PackedFile>& group : groups)
      if (round < group.size()) files.push_back(group[round]);
    if (files.size() == before) return files;
  }
}

}  // namespace

int CreateCommand(const CreateOptions& options) {
  const std::string& archive = options.archive;
  const std::string& dir = options.dir;
  if (!platform::IsDirectoryPath(dir)) return Fail(dir + ": not a folder");
  std::vector<std::string> groups;
  std::string problem = OrderGroups(options, &groups);
  if (!problem.empty()) return Fail(problem);
  std::vector<std::vector<PackedFile>> grouped(groups.size());
  for (size_t i = 0; i < groups.size(); ++i) {
    problem = CollectGroup(dir, groups[i], &grouped[i]);
    if (!problem.empty()) return Fail(problem);
  }
  std::vector<PackedFile> files;
  if (options.interleaved) {
    files = Interleave(grouped);
  } else {
    for (const std::vector<PackedFile>& group : grouped) files.insert(files.end(), group.begin(), group.end());
  }

  // The checksums of the entries, as they are packed, go last into
  // release.sum.
  SumList list{options.version, {}};
  // A writer that ends unfinished discards its archive.
  ArchiveWriter writer;
  if (!writer.Create(archive)) return Fail("cannot create " + archive);
  for (const PackedFile& file : files) {
    SumLine line;
    if (!writer.AddEntry(file.path, file.name, file.group, &line))
      return Fail("cannot pack " + file.path + " into " + archive + " (a read or write failed)");
    line.Path = EntrySumPath(file.group, file.name);
    list.Lines.push_back(line);
  }
  if (!writer.AddEntryBytes(FormatSumList(list), ReleaseSumsName, SumsGroup) || !writer.Finish())
    return Fail("cannot write " + archive);
  WriteLine(archive + ": " + std::to_string(files.size() + 1) + " entries in " +
            std::to_string(groups.size() + 1) + " groups");
  return 0;
}
