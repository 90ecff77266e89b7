#include "modes/entry_report.h"

#include <string>

#include "support/plain_output.h"
#include "support/strings.h"

bool ExtractReported(PackageArchive& archive, const char* verb, const platform::Place& dir) {
  const std::string target = dir.Child(archive.CurrentEntry().Name.str()).Joined();
  // The name stands on the screen while its file is written. A name that is
  // refused shows '?' for its control characters; one that is written, as
  // it is.
  const std::string name = archive.CurrentEntry().Name.str();
  const std::string shown = UnsafeEntryName(archive.CurrentEntry().Name).empty() ? name : MaskControls(name);
  WriteText(std::string(verb) + ": " + FitTail(ShortString(dir.Joined() + shown), 62, ' ').str());
  std::string unflushed;
  const ArchiveFailure failure = archive.ExtractEntry(dir, &unflushed);
  if (!failure) {
    WriteLine("OK");
    if (!unflushed.empty()) WriteReason(target, unflushed);
    return true;
  }
  WriteReason(target, failure.reason);
  WriteLine("ERROR");
  WriteLine();
  // Kept on purpose: "occured" as the released program spells it; scripts may match this line.
  WriteLine("Error occured extracting file. Disk full or access denied?");
  WriteLine();
  return false;
}

void FinishWalk(PackageArchive& archive) {
  archive.Close();
  WriteLine();
  WriteLine("Operations complete");
}
