// zrvpack list and verify: the entries of an archive, and where it is
// damaged (the reader's rule) or holds a name an installer refuses.
#include <string>

#include "support/plain_output.h"
#include "support/strings.h"
#include "zrvpack.h"
#include "archive_walk.h"

namespace {

// The problems of a walk, each one line: the damage after a refused name,
// which comes first in the archive. Returns the exit code.
int Report(const std::string& archive, const ArchiveWalk& walk) {
  if (!walk.failure.empty()) return Fail(archive + ": " + walk.failure);
  if (!walk.refused_name.empty()) Fail(archive + ": " + walk.refused_name);
  if (!walk.damage.empty()) Fail(archive + ": " + walk.damage);
  return walk.refused_name.empty() && walk.damage.empty() ? 0 : 1;
}

}  // namespace

int ListCommand(const std::string& archive) {
  return Report(archive, WalkArchive(archive, [](const EntryHeader& entry) {
                  WriteLine(PadRight(entry.Group, 6, ' ').str() + " " +
                            PadLeft(IntToStr(entry.Size), 10, ' ').str() + "  " + entry.Name.str());
                }));
}

int VerifyCommand(const std::string& archive) {
  const ArchiveWalk walk = WalkArchive(archive, [](const EntryHeader&) {});
  const int code = Report(archive, walk);
  if (code == 0) WriteLine(archive + ": " + std::to_string(walk.entries) + " entries, no damage");
  return code;
}
