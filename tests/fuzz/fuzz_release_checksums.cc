// release.sum as the installing modes read it: out of an open archive, as
// it comes, each line held against the entry at its place. The input's
// first byte picks how the archive's entries differ from the list, the
// rest is release.sum; the entries are made from the list's own lines
// (group and name from the path, the data as long as the size says, up to
// 300 bytes), so that most lists name them. The reading must give what
// reading the whole text first and then each entry in turn gives: the same
// refusal, or the same checksums and sizes.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "archive/package_archive.h"
#include "archive/release_sums.h"
#include "engine/install_engine.h"
#include "engine/release_checksums.h"
#include "fakes/memory_source.h"

namespace {

struct Entry {
  std::string group, name;
  int32_t size;
};

std::string Header(const Entry& e) {
  std::string h = std::string("\x04ZRV\x1a", 5) + static_cast<char>(e.name.size()) + e.name;
  h.resize(86, '\0');
  for (int i = 0; i < 4; ++i) h += static_cast<char>((static_cast<uint32_t>(e.size) >> (8 * i)) & 0xFF);
  h += '\0';
  h += static_cast<char>(e.group.size());
  h += e.group;
  h.resize(98, '\0');
  return h;
}

// The entries the lines of `text` name, changed as `how` says.
std::vector<Entry> EntriesOf(const std::string& text, uint8_t how) {
  std::vector<Entry> entries;
  for (size_t at = text.find('\n'); at != std::string::npos && at + 1 < text.size();) {
    const size_t end = text.find('\n', at + 1);
    const std::string line = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    at = end;
    const size_t first = line.find(' '), second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos) continue;
    const std::string path = line.substr(second + 1);
    const size_t slash = path.find('/');
    if (slash == 0 || slash == std::string::npos || slash > 6 || path.size() - slash - 1 > 80) continue;
    const std::string group = path.substr(0, slash);
    if (group == SumsGroup || path.size() == slash + 1) continue;
    const long size = std::strtol(line.c_str() + first + 1, nullptr, 10);
    entries.push_back({group, path.substr(slash + 1), static_cast<int32_t>(size >= 0 && size <= 300 ? size : 0)});
  }
  switch (how % 8) {
    case 4: if (!entries.empty()) entries.erase(entries.begin()); break;
    case 5: if (entries.size() > 1) std::swap(entries[0], entries[1]); break;
    case 6: entries.push_back({"XTRA", "x", 1}); break;
    case 7: if (!entries.empty()) entries.back().size += 1; break;
    default: break;
  }
  return entries;
}

// The text read whole, then held against every entry in turn.
std::string Expected(const std::vector<Entry>& entries, const std::string& text, SumList* list) {
  const std::string problem = ParseReleaseSums(text, list);
  if (!problem.empty()) return problem;
  for (size_t index = 0; index < entries.size(); ++index) {
    const Entry& e = entries[index];
    const SumLine* line = index < list->Lines.size() ? &list->Lines[index] : nullptr;
    if (line == nullptr && FileGroupIndex(PString<6>(e.group)) < 0) continue;
    const std::string path = e.group + "/" + e.name;
    if (line == nullptr || line->Path != path)
      return "does not list " + path + " on line " + std::to_string(index + 2) +
             (line == nullptr ? std::string() : ", which lists " + line->Path);
    if (line->Size != e.size)
      return "gives " + path + " " + std::to_string(line->Size) + " bytes; the entry holds " + std::to_string(e.size);
  }
  return std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::vector<Entry> entries = EntriesOf(text, data[0]);
  std::string bytes = std::string("\x04ZRV\x1a\x03", 6) + std::string(5, '\0');
  for (const Entry& e : entries) bytes += Header(e) + std::string(static_cast<size_t>(e.size), 'd');
  bytes += Header({SumsGroup, ReleaseSumsName, static_cast<int32_t>(text.size())}) + text;

  PackageArchive archive;
  int reads = 0;
  auto source = std::make_unique<fakes::MemorySource>(bytes, false, 0, &reads, 0);
  if (archive.Open(std::move(source), PackageArchive::StreamUse::CopyFirst) || archive.Check()) return 0;
  ReleaseChecksums sums;
  const ArchiveFailure got = ReadReleaseChecksums(archive, &sums);
  SumList list;
  const std::string want = Expected(entries, text, &list);
  if (!want.empty()) {
    if (got.kind != ArchiveFailure::Kind::Damaged || got.reason != std::string(ReleaseSumsName) + ": " + want) abort();
    return 0;
  }
  if (got || !sums.Present || sums.Version != list.Version || sums.Lines.size() != list.Lines.size()) abort();
  for (size_t i = 0; i < list.Lines.size(); ++i)
    if (sums.Lines[i].Digest != list.Lines[i].Digest || sums.Lines[i].Size != list.Lines[i].Size) abort();
  return 0;
}
