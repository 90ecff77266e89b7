#include "engine/release_checksums.h"

#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "archive/release_sums.h"
#include "archive/sum_list.h"
#include "engine/install_engine.h"
#include "support/files.h"
#include "support/numbered_paths.h"

namespace {

ArchiveFailure Damaged(const std::string& reason) {
  return ArchiveFailure::Of(ArchiveFailure::Kind::Damaged, std::string(ReleaseSumsName) + ": " + reason);
}

std::string_view GroupOf(const EntryHeader& entry) { return {entry.Group.data(), entry.Group.size()}; }
std::string_view NameOf(const EntryHeader& entry) { return {entry.Name.data(), entry.Name.size()}; }

// Whether release.sum's `path` is the entry's "GROUP/name" (EntrySumPath),
// told without making that text for every entry.
bool NamesEntry(std::string_view path, const EntryHeader& entry) {
  const std::string_view group = GroupOf(entry), name = NameOf(entry);
  return path.size() == group.size() + 1 + name.size() && path.substr(0, group.size()) == group &&
         path[group.size()] == '/' && path.substr(group.size() + 1) == name;
}

// The paths release.sum listed so far, to find one listed twice without a
// string per line: each line's path told by the entry at its place, which
// it names; only a line that names another path (the list is refused then
// anyway) keeps its own.
class ListedPaths {
 public:
  explicit ListedPaths(const PackageArchive& archive)
      : archive_(archive), table_(archive.KnownEntryCount(), [this](uint32_t number, std::string* scratch) {
          return PathOf(number, scratch);
        }) {}

  // The line that listed `path` before, or 0 when none did and line
  // `number` now lists it; `names_entry`: it is the entry's at its place.
  size_t Add(std::string_view path, size_t number, bool names_entry) {
    // release.sum is read only up to kLargestReadFile bytes: its lines are
    // numbered far below 2^32.
    if (!names_entry) strays_.emplace(number, path);
    const uint32_t first = table_.Add(path, static_cast<uint32_t>(number));
    if (first != 0 && !names_entry) strays_.erase(number);
    return first;
  }

 private:
  std::string_view PathOf(uint32_t number, std::string* scratch) const {
    const auto stray = strays_.find(number);
    if (stray != strays_.end()) return stray->second;
    const EntryHeader entry = archive_.KnownEntryAt(number - 2);
    *scratch = EntrySumPath(entry.Group.str(), entry.Name.str());
    return *scratch;
  }

  const PackageArchive& archive_;
  std::unordered_map<size_t, std::string> strays_;  // line: its path, which its entry's is not
  NumberedPaths table_;
};

// Finds release.sum in the open archive; false when there is none.
bool FindReleaseSums(PackageArchive& archive) {
  archive.Rewind(ShortString(SumsGroup));
  while (archive.FindNextEntry())
    if (archive.CurrentEntry().Name == ReleaseSumsName) return true;
  return false;
}

// Why the line of the entry at `index` does not stand for it ("" when it
// does; `names_entry`: its path is the entry's): each file installed is
// given the checksum at its entry's place, so the line there must name the
// entry, with its size.
std::string LineProblem(const SumLineView& line, bool names_entry, const EntryHeader& entry, size_t index) {
  if (!names_entry)
    return "does not list " + EntrySumPath(entry.Group.str(), entry.Name.str()) + " on line " +
           std::to_string(index + 2) + ", which lists " + std::string(line.Path);
  if (line.Size != entry.Size)
    return "gives " + std::string(line.Path) + " " + std::to_string(line.Size) + " bytes; the entry holds " +
           std::to_string(entry.Size);
  return std::string();
}

}  // namespace

ArchiveFailure ReadReleaseChecksums(PackageArchive& archive, ReleaseChecksums* sums) {
  if (!FindReleaseSums(archive)) {
    archive.Rewind(ShortString("ALL"));
    return ArchiveFailure();
  }
  if (std::string large = TooLargeProblem(archive.CurrentEntry().Size); !large.empty()) return Damaged(large);
  // A list that does not parse is refused for that first, then one that
  // does not stand for an entry, for the first such entry.
  const size_t entries = archive.KnownEntryCount();
  std::string mismatch;
  ListedPaths listed(archive);
  sums->Lines.reserve(entries);
  SumListReader reader(LargestEntrySize, ReleaseSumPathCheck(), [&](size_t number, const SumLineView& line) {
    const size_t index = number - 2;
    bool names_entry = false;
    if (index < entries) {
      const EntryHeader entry = archive.KnownEntryAt(index);
      names_entry = NamesEntry(line.Path, entry);
      if (mismatch.empty() && !(entry.Group == SumsGroup)) mismatch = LineProblem(line, names_entry, entry, index);
    }
    if (const size_t first = listed.Add(line.Path, number, names_entry)) return ListedTwice(line.Path, first);
    sums->Lines.push_back({line.Digest, static_cast<int32_t>(line.Size)});
    return std::string();
  });
  // Read to its end whatever its first fault: a failed read is told first.
  std::string problem;
  const ArchiveFailure failure = archive.ReadEntryData([&](const char* data, size_t count) {
    problem = reader.Read(data, count);
    return true;
  });
  archive.Rewind(ShortString("ALL"));
  if (failure) return failure;
  if (problem.empty()) problem = reader.Finish();
  if (problem.empty()) problem = mismatch;
  // The entries after the last line: those of the file groups are not listed.
  for (size_t index = sums->Lines.size(); problem.empty() && index < entries; ++index) {
    const EntryHeader entry = archive.KnownEntryAt(index);
    if (!(entry.Group == SumsGroup) && FileGroupIndex(entry.Group) >= 0)
      problem = "does not list " + EntrySumPath(entry.Group.str(), entry.Name.str()) + " on line " +
                std::to_string(index + 2);
  }
  if (!problem.empty()) {
    sums->Lines = std::vector<EntrySum>();
    return Damaged(problem);
  }
  sums->Present = true;
  sums->Version = reader.Version();
  sums->Lines.shrink_to_fit();
  return ArchiveFailure();
}
