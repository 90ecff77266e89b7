/*
 * Parses an installation's record, judges the places named in it, and keeps its lines while a run
 * changes them. ParseInstallRecord hands RecordPlaceProblem to ParseSumList as the test for
 * places. RecordLines pairs the ordered list with an index from place to line number, and the two
 * must agree: code that changes lines through the non-const list() must not add, remove, reorder
 * or rename them.
 */
#include "engine/install_record.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "archive/archive_format.h"

std::string RecordPlaceProblem(std::string_view place) {
  if (place.size() > LongestTargetPath) return LongerThan(LongestTargetPath);
  const size_t slash = place.find('/');
  bool known = false;
  // Without a slash the whole text is compared, so "system" alone counts as known here and is
  // refused below for the missing slash.
  for (const char* base : RecordBases) known = known || place.compare(0, slash, base) == 0;
  if (slash == std::string_view::npos || !known) return "does not begin with system/, data/ or theme/";
  // Checks one name per turn: "theme/default/text/logoff.asc" has its first slash at 5, so
  // "default", "text" and "logoff.asc" are tested in turn.
  for (size_t at = slash + 1;;) {
    const size_t end = place.find('/', at);
    const std::string_view name = place.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // Tested before the name goes into an 80-character PString, so that an overlong name is
    // refused and not judged by a shortened form.
    if (name.size() > LongestEntryName) return "holds a name " + LongerThan(LongestEntryName);
    const std::string problem = UnsafeEntryName(PString<80>(name.data(), name.size()));
    if (!problem.empty()) return "holds a name the installer refuses: " + problem;
    if (end == std::string_view::npos) return std::string();
    at = end + 1;
  }
}

std::string ParseInstallRecord(const std::string& text, SumList* record) {
  return ParseSumList(text, INT64_MAX, RecordPlaceProblem, record);
}

std::string CopiedPlace(const std::string& place) {
  size_t end = place.size();
  while (end > 0 && place[end - 1] >= '0' && place[end - 1] <= '9') --end;
  // For "system/zvd.exe.new12" the digits are stripped from 20 characters to 18, ".new" is found
  // at 14, and "system/zvd.exe" is returned. ".new1", ".new02" and ".new100" give "".
  const size_t suffix = std::char_traits<char>::length(ReleaseCopySuffix);
  // A name before the suffix: ".new" alone names no copy.
  if (end < suffix + 1 || place.compare(end - suffix, suffix, ReleaseCopySuffix) != 0 ||
      place[end - suffix - 1] == '/')
    return std::string();
  // ".new" alone, or followed by 2 to CopyNamesTried.
  if (end != place.size() && (place[end] == '0' || place.size() - end > 2 || place.substr(end) == "1"))
    return std::string();
  return place.substr(0, end - suffix);
}

RecordLines::RecordLines(SumList list) : list_(std::move(list)) {
  for (size_t i = 0; i < list_.Lines.size(); ++i) index_[list_.Lines[i].Path] = i;
}

// The pointer holds only until a line is added or erased.
SumLine* RecordLines::Find(const std::string& place) {
  const auto at = index_.find(place);
  return at == index_.end() ? nullptr : &list_.Lines[at->second];
}

void RecordLines::Set(const std::string& place, const platform::Sha256Digest& digest, int64_t size) {
  // The size before the append is the new line's position, so the index is right once emplace_back
  // has run.
  const auto [at, added] = index_.try_emplace(place, list_.Lines.size());
  SumLine& line = added ? list_.Lines.emplace_back() : list_.Lines[at->second];
  if (added) line.Path = place;
  line.Digest = digest;
  line.Size = size;
}

void RecordLines::Reserve(size_t count) {
  list_.Lines.reserve(count);
  index_.reserve(count);
}

void RecordLines::Erase(const std::string& place) {
  const auto at = index_.find(place);
  if (at == index_.end()) return;
  list_.Lines.erase(list_.Lines.begin() + static_cast<std::ptrdiff_t>(at->second));
  // Every line after the erased one moved up by one, so the whole index is rebuilt.
  index_.clear();
  for (size_t i = 0; i < list_.Lines.size(); ++i) index_[list_.Lines[i].Path] = i;
}

void RecordLines::Move(const std::string& from, const std::string& to) {
  const auto at = index_.find(from);
  if (at == index_.end()) return;
  const size_t line = at->second;
  if (index_.count(to) > 0) {
    // Copied first, because Erase destroys the line and may shift the one of `to`; Set then finds
    // that one through the rebuilt index.
    const SumLine moved = list_.Lines[line];
    Erase(from);
    Set(to, moved.Digest, moved.Size);
    return;
  }
  // Renamed where it stands.
  index_.erase(at);
  index_.emplace(to, line);
  list_.Lines[line].Path = to;
}
