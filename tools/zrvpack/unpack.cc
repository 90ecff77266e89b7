// zrvpack unpack: an archive back into the tree zrvpack create takes, one
// folder per group, release.sum left out, so that create of the tree (with
// the release's version) packs the same archive again.
#include <string>
#include <vector>

#include "archive/release_sums.h"
#include "archive_walk.h"
#include "platform/file_system.h"
#include "support/plain_output.h"
#include "zrvpack.h"

namespace {

// The first reason the archive cannot be unpacked whole, "" when none: it
// is checked before anything is written.
std::string Unpackable(const std::string& archive) {
  std::string group_problem;
  const ArchiveWalk walk = WalkArchive(archive, [&](const EntryHeader& entry) {
    const std::string problem = EntryGroupProblem(entry.Group.str());
    if (group_problem.empty() && !problem.empty())
      group_problem = "entry \"" + entry.Name.str() + "\": the group name " + problem;
  });
  for (const std::string& reason : {walk.failure, walk.refused_name, walk.damage, group_problem})
    if (!reason.empty()) return archive + ": " + reason;
  return std::string();
}

// "" when `dir` is an empty folder, or none and made now; else why not.
std::string PrepareFolder(const std::string& dir) {
  if (platform::IsDirectoryPath(dir)) {
    std::vector<platform::DirEntry> entries;
    const int error = platform::ListDirectory(dir, &entries);
    if (error != 0) return "cannot read " + dir + ": " + platform::ErrorText(error);
    return entries.empty() ? std::string() : dir + ": not empty; unpack writes into a new or empty folder";
  }
  const int error = platform::MakeDirectory(dir);
  return error == 0 ? std::string() : "cannot make " + dir + ": " + platform::ErrorText(error);
}

// Writes the entries one by one as the walk hands them over; the first
// failure stops the writing.
class TreeWriter {
 public:
  explicit TreeWriter(const std::string& dir) : dir_(dir) {}

  void Begin(const EntryHeader& entry) {
    Finish();
    keep_sums_ = false;
    if (!failure_.empty()) return;
    const std::string group = entry.Group.str();
    if (group == SumsGroup) {
      keep_sums_ = entry.Name == ReleaseSumsName;
      return;
    }
    const std::string folder = JoinPath(dir_, group);
    if (!platform::IsDirectoryPath(folder)) {
      const int error = platform::MakeDirectory(folder);
      if (error != 0) return Failed("cannot make " + folder + ": " + platform::ErrorText(error));
      groups_.push_back(group);
    }
    int error = 0;
    if (!out_.Create(JoinPath(folder, std::string()), &error))
      return Failed("cannot write in " + folder + ": " + platform::ErrorText(error));
    target_ = JoinPath(folder, entry.Name.str());
  }

  void Take(const uint8_t* bytes, size_t count) {
    if (keep_sums_) sums_text_.append(reinterpret_cast<const char*>(bytes), count);
    if (target_.empty()) return;
    if (out_.file().Write(bytes, count) != static_cast<int64_t>(count))
      Failed("cannot write " + target_ + ": " + platform::ErrorText(platform::LastError()));
  }

  // Gives the last entry its name: after the walk.
  void Finish() {
    if (target_.empty()) return;
    const std::string target = target_;
    target_.clear();
    // The folder was empty: a name already there is the archive's twice
    // (or twice but for case, where names are compared so).
    platform::File existing;
    if (existing.OpenRead(target)) return Failed(target + ": the archive holds this name twice");
    const int error = out_.Publish(target);
    if (error != 0) return Failed("cannot write " + target + ": " + platform::ErrorText(error));
    ++files_;
  }

  void Failed(const std::string& why) {
    if (failure_.empty()) failure_ = why;
    target_.clear();
    out_.Discard();
  }

  const std::string& failure() const { return failure_; }
  const std::string& sums_text() const { return sums_text_; }
  const std::vector<std::string>& groups() const { return groups_; }
  int files() const { return files_; }

 private:
  std::string dir_, target_, failure_, sums_text_;
  platform::NewFile out_;
  bool keep_sums_ = false;
  std::vector<std::string> groups_;
  int files_ = 0;
};

// What the maintainer runs to pack the tree again.
std::string PackAgain(const TreeWriter& writer, const std::string& archive, const std::string& dir) {
  SumList sums;
  if (writer.sums_text().empty() || !ParseReleaseSums(writer.sums_text(), &sums).empty())
    return "no release.sum: give zrvpack create the release's --version to pack it again";
  std::string command = "zrvpack create --version \"" + sums.Version + "\"";
  for (const std::string& group : writer.groups())
    if (!IsFileGroup(group)) command += " --group " + group;
  return "release " + sums.Version + "; packed again by: " + command + " " + archive + " " + dir;
}

}  // namespace

int UnpackCommand(const std::string& archive, const std::string& dir) {
  std::string problem = Unpackable(archive);
  if (problem.empty()) problem = PrepareFolder(dir);
  if (!problem.empty()) return Fail(problem);
  TreeWriter writer(dir);
  const ArchiveWalk walk =
      WalkArchive(archive, [&](const EntryHeader& entry) { writer.Begin(entry); },
                  [&](const uint8_t* bytes, size_t count) { writer.Take(bytes, count); });
  writer.Finish();
  // The archive changed between the check and the writing walk.
  if (!walk.failure.empty() || !walk.damage.empty()) writer.Failed(archive + ": " + walk.failure + walk.damage);
  if (!writer.failure().empty())
    return Fail(writer.failure() + "; " + dir + " holds " + std::to_string(writer.files()) + " files of the archive");
  WriteLine(dir + ": " + std::to_string(writer.files()) + " files in " + std::to_string(writer.groups().size()) +
            " groups");
  WriteLine(PackAgain(writer, archive, dir));
  return 0;
}
