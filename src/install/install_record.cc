/*
 * Reads an install record through ParseSumList, with PlaceProblem judging its places: an empty
 * text accepts a place, any other text says what is wrong with it.
 */
#include "install/install_record.h"

#include <cstdint>

#include "archive/archive_format.h"

namespace {

std::string PlaceProblem(const std::string& place) {
  if (place.size() > LongestTargetPath)
    return "longer than " + std::to_string(LongestTargetPath) + " characters";
  const size_t slash = place.find('/');
  bool known = false;
  for (const char* base : RecordBases) known = known || place.compare(0, slash, base) == 0;
  if (slash == std::string::npos || !known) return "does not begin with system/, data/ or theme/";
  // Checks the names after the base one by one: "data/a/b" tests "a", then "b".
  for (size_t at = slash + 1;;) {
    const size_t end = place.find('/', at);
    const std::string name = place.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // Tested before the conversion to PString<80> below, which has no room for more.
    if (name.size() > 80) return "holds a name longer than 80 characters";
    const std::string problem = UnsafeEntryName(PString<80>(name));
    if (!problem.empty()) return "holds a name the installer refuses: " + problem;
    if (end == std::string::npos) return std::string();
    at = end + 1;
  }
}

}  // namespace

std::string ParseInstallRecord(const std::string& text, SumList* record) {
  return ParseSumList(text, INT64_MAX, PlaceProblem, record);
}
