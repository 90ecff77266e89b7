// zrvpack list and verify: the entries of an archive, and where it is
// damaged (the reader's rule), holds a name an installer refuses, or holds
// data other than its release.sum lists.
#include <memory>
#include <string>
#include <vector>

#include "archive/release_sums.h"
#include "platform/sha256.h"
#include "support/plain_output.h"
#include "support/strings.h"
#include "zrvpack.h"
#include "archive_walk.h"

namespace {

// The longest line release.sum can give an entry: a SHA-256, a size of 10
// digits, a group of 6 and a name of 80, two spaces, "/" and LF; and its
// first line, "release ", a version of 8 and LF.
constexpr int64_t kLongestSumLine = 64 + 10 + 6 + 80 + 4, kLongestVersionLine = 8 + 8 + 1;

// The problems of a walk, each one line: the damage after a refused name,
// which comes first in the archive. Returns the exit code.
int Report(const std::string& archive, const ArchiveWalk& walk) {
  if (!walk.failure.empty()) return Fail(archive + ": " + walk.failure);
  if (!walk.refused_name.empty()) Fail(archive + ": " + walk.refused_name);
  if (!walk.damage.empty()) Fail(archive + ": " + walk.damage);
  return walk.refused_name.empty() && walk.damage.empty() ? 0 : 1;
}

struct SeenEntry {
  EntryHeader header;
  int64_t offset = 0;  // of its header
  SumLine sum;         // its data's size and SHA-256, its path in release.sum
  bool digest_ok = false;
};

// Each entry's SHA-256, taken as the walk hands over its data, and the text
// of release.sum while it is no larger than a list of the entries before
// it can be.
class EntryDigests {
 public:
  void Begin(const EntryHeader& header) {
    Finish();
    SeenEntry entry;
    entry.header = header;
    entry.offset = next_offset_;
    entry.sum.Size = header.Size;
    entry.sum.Path = EntrySumPath(header.Group.str(), header.Name.str());
    next_offset_ += static_cast<int64_t>(EntryHeaderSize) + header.Size;
    keep_text_ = header.Group == SumsGroup && header.Name == ReleaseSumsName &&
                 header.Size <= kLongestVersionLine + kLongestSumLine * static_cast<int64_t>(entries_.size());
    if (keep_text_) sums_text_.clear();
    entries_.push_back(entry);
    hash_.reset(new platform::Sha256);
  }

  void Take(const uint8_t* bytes, size_t count) {
    hash_->Update(bytes, count);
    if (keep_text_) sums_text_.append(reinterpret_cast<const char*>(bytes), count);
  }

  // Ends the last entry's digest: after the walk.
  void Finish() {
    if (hash_) entries_.back().digest_ok = hash_->Finish(&entries_.back().sum.Digest);
    hash_.reset();
  }

  const std::vector<SeenEntry>& entries() const { return entries_; }
  const std::string& sums_text() const { return sums_text_; }

 private:
  std::vector<SeenEntry> entries_;
  std::unique_ptr<platform::Sha256> hash_;
  int64_t next_offset_ = ArchiveHeaderSize;
  bool keep_text_ = false;
  std::string sums_text_;
};

std::string Describe(const SeenEntry& entry) {
  return "entry \"" + entry.header.Name.str() + "\" (" + entry.header.Group.str() + ", offset " +
         std::to_string(entry.offset) + ")";
}

std::string Listed(const std::string& path, int64_t size) {
  return path + " (" + std::to_string(size) + " bytes)";
}

// The first way the archive's entries differ from its release.sum, "" when
// they do not; `version` is release.sum's, "" when the archive has none.
std::string CheckSums(const std::vector<SeenEntry>& entries, const std::string& sums_text, std::string* version) {
  size_t sums_at = entries.size();
  for (size_t i = 0; i < entries.size() && sums_at == entries.size(); ++i)
    if (entries[i].header.Group == SumsGroup) sums_at = i;
  if (sums_at == entries.size()) return std::string();
  const SeenEntry& sums = entries[sums_at];
  if (sums.header.Name != ReleaseSumsName)
    return Describe(sums) + ": the group SUMS holds " + ReleaseSumsName + " alone";
  if (sums_at + 1 != entries.size()) return Describe(sums) + ": not the last entry";
  if (static_cast<int64_t>(sums_text.size()) != sums.header.Size)
    return Describe(sums) + ": " + std::to_string(sums.header.Size) + " bytes, more than the checksums of " +
           std::to_string(sums_at) + " entries take";

  SumList list;
  const std::string problem = ParseReleaseSums(sums_text, &list);
  if (!problem.empty()) return std::string(ReleaseSumsName) + " " + problem;
  *version = list.Version;
  for (size_t i = 0; i < list.Lines.size() || i < sums_at; ++i) {
    const std::string line = std::string(ReleaseSumsName) + " line " + std::to_string(i + 2);
    if (i >= sums_at) return line + " lists " + list.Lines[i].Path + ", which the archive does not hold";
    const SeenEntry& entry = entries[i];
    if (i >= list.Lines.size()) return Describe(entry) + ": not listed in " + ReleaseSumsName;
    const SumLine& listed = list.Lines[i];
    if (listed.Path != entry.sum.Path || listed.Size != entry.sum.Size)
      return line + " lists " + Listed(listed.Path, listed.Size) + ", but the entry at offset " +
             std::to_string(entry.offset) + " is " + Listed(entry.sum.Path, entry.sum.Size);
    if (!entry.digest_ok) return Describe(entry) + ": its SHA-256 could not be computed";
    if (listed.Digest != entry.sum.Digest) return Describe(entry) + ": its data differs from " + line;
  }
  return std::string();
}

}  // namespace

int ListCommand(const std::string& archive) {
  return Report(archive, WalkArchive(archive, [](const EntryHeader& entry) {
                  WriteLine(PadRight(entry.Group, 6, ' ').str() + " " +
                            PadLeft(IntToStr(entry.Size), 10, ' ').str() + "  " + entry.Name.str());
                }));
}

int VerifyCommand(const std::string& archive) {
  EntryDigests digests;
  const ArchiveWalk walk =
      WalkArchive(archive, [&](const EntryHeader& entry) { digests.Begin(entry); },
                  [&](const uint8_t* bytes, size_t count) { digests.Take(bytes, count); });
  digests.Finish();
  int code = Report(archive, walk);
  // A damaged archive has no whole list of entries to check.
  if (!walk.failure.empty() || !walk.damage.empty()) return code;
  std::string version;
  const std::string mismatch = CheckSums(digests.entries(), digests.sums_text(), &version);
  if (!mismatch.empty()) return Fail(archive + ": " + mismatch);
  if (code == 0)
    WriteLine(archive + ": " + std::to_string(walk.entries) + " entries, no damage" +
              (version.empty() ? "" : ", every entry's data as release.sum of " + version + " lists it"));
  return code;
}
