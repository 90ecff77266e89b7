// The checksum lists read from outside: release.sum (from an archive) and
// install.sum (from an installation), on arbitrary bytes. Must not crash;
// a list taken must be written back to the very bytes read (one spelling
// for every list, so nothing is taken loosely), and a refused one must name
// a line at or after the lines it took, which are the text before that line,
// in a reason of bounded length whatever the line's (what it quotes is cut).
// Read in pieces (their sizes taken from the input), as release.sum is read
// out of an archive, the list must give the same lines and the same reason.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "archive/archive_format.h"
#include "archive/release_sums.h"
#include "engine/install_record.h"
#include "support/strings.h"

namespace {

// A reason's own words beside what it quotes: its line number, at most two
// quoted texts, and the longest of its fixed texts.
constexpr size_t kLongestReason = 2 * (kLongestQuoted + 3) + 160;

void Check(const std::string& text, const std::string& reason, const SumList& list) {
  if (reason.empty()) {
    if (FormatSumList(list) != text) abort();
    return;
  }
  if (reason.compare(0, 5, "line ") != 0 || reason.size() > kLongestReason) abort();
  const unsigned long line = std::strtoul(reason.c_str() + 5, nullptr, 10);
  if (line < 1) abort();
  if (line == 1) return;  // the version line: nothing taken
  // Lines 1 to line-1 were taken: the list spells the text before the line.
  if (list.Lines.size() != line - 2) abort();
  const std::string taken = FormatSumList(list);
  if (text.compare(0, taken.size(), taken) != 0) abort();
}

// The text read by SumListReader in pieces of 1 to 64 bytes, by turns as
// the text's own bytes say, the lines kept as ParseSumList keeps them.
void CheckInPieces(const std::string& text, const std::string& reason, const SumList& list) {
  SumList pieced;
  std::unordered_map<std::string, size_t> seen;
  SumListReader reader(LargestEntrySize, ReleaseSumPathProblem, [&](size_t number, const SumLineView& line) {
    const auto listed = seen.emplace(std::string(line.Path), number);
    if (!listed.second) return ListedTwice(line.Path, listed.first->second);
    pieced.Lines.push_back({line.Digest, line.Size, std::string(line.Path)});
    return std::string();
  });
  std::string got;
  for (size_t at = 0, turn = 0; at < text.size() && got.empty(); ++turn) {
    const size_t count = std::min<size_t>(text.size() - at, 1 + static_cast<unsigned char>(text[turn % text.size()]) % 64);
    got = reader.Read(text.data() + at, count);
    at += count;
  }
  if (got.empty()) got = reader.Finish();
  pieced.Version = reader.Version();
  if (got != reason || FormatSumList(pieced) != FormatSumList(list)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  SumList list;
  std::string reason = ParseReleaseSums(text, &list);
  Check(text, reason, list);
  CheckInPieces(text, reason, list);
  reason = ParseInstallRecord(text, &list);
  Check(text, reason, list);
  return 0;
}
