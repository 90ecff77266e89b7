/*
 * Decides which paths release.sum may hold and gives that decision to the shared list parser.
 * ParseReleaseSums passes a new ReleaseSumPathCheck to ParseSumList, so the remembered group lasts
 * for one parse. Refusals come back as text, and an empty string means accepted.
 */
#include "archive/release_sums.h"

#include "archive/archive_format.h"

namespace {

std::string NameProblem(std::string_view name, size_t longest) {
  // The length goes first, so an overlong name gets that reason whatever else is wrong with it.
  if (name.size() > longest) return LongerThan(longest);
  if (PortableEntryText(name)) return std::string();
  std::string reason = UnsafeEntryText(name);
  if (reason.empty()) reason = WindowsNameProblem(name);
  return reason;
}

}  // namespace

std::string ReleaseSumPathCheck::operator()(std::string_view whole) {
  const size_t slash = whole.find('/');
  if (slash == std::string_view::npos) return "not GROUP/name";
  const std::string_view group = whole.substr(0, slash);
  // No group taken is empty: an empty one is refused.
  if (taken_group_.empty() || group != taken_group_) {
    std::string problem = NameProblem(group, LongestGroupName);
    if (!problem.empty()) return "the group name " + problem;
    taken_group_.assign(group);
  }
  // For "ROOT/readme.1st" the slash is at 4, so "readme.1st" is judged here. A second slash would
  // stay in this part.
  std::string problem = NameProblem(whole.substr(slash + 1), LongestEntryName);
  return problem.empty() ? problem : "the name " + problem;
}

std::string ReleaseSumPathProblem(std::string_view whole) { return ReleaseSumPathCheck()(whole); }

std::string EntrySumPath(const std::string& group, const std::string& name) { return group + "/" + name; }

std::string EntryGroupProblem(const std::string& group) { return NameProblem(group, LongestGroupName); }

std::string EntryNameProblem(const std::string& name) { return NameProblem(name, LongestEntryName); }

std::string ParseReleaseSums(const std::string& text, SumList* sums) {
  return ParseSumList(text, LargestEntrySize, ReleaseSumPathCheck(), sums);
}
