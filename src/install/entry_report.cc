#include "install/entry_report.h"

#include <string>

#include "archive/package_archive.h"
#include "support/plain_output.h"
#include "support/strings.h"

void ExtractReported(const char* verb, const ShortString& dir) {
  // The name stands on the screen while its file is written. A name that is
  // refused shows '?' for its control characters; one that is written, as
  // it is.
  const std::string name = CurrentEntry.Name.str();
  const std::string shown = UnsafeEntryName(CurrentEntry.Name).empty() ? name : MaskControls(name);
  WriteText(std::string(verb) + ": " + FitTail(dir + shown, 62, ' ').str());
  if (ExtractEntry(dir)) {
    WriteLine("OK");
    return;
  }
  WriteReason((dir + CurrentEntry.Name).str(), ReaderFailure());
  WriteLine("ERROR");
  WriteLine();
  // Kept on purpose: "occured" as the released program spells it; scripts may match this line.
  WriteLine("Error occured extracting file. Disk full or access denied?");
  WriteLine();
}

void FinishWalk() {
  CloseArchive();
  WriteLine();
  WriteLine("Operations complete");
}
