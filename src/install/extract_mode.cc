// install extract <mask> [dir]: writes every archive entry whose name matches
// the mask into one directory, whatever its file group.
#include "archive/package_archive.h"
#include "install/entry_report.h"
#include "install/modes.h"
#include "support/files.h"
#include "support/plain_output.h"

void ExtractMode(const ShortString& Mask, const ShortString& DestDir) {
  if (!OpenArchive("install_data", "ALL")) {
    WriteLine("Unable to open install_data.zrv");
    return;
  }
  // An empty destination stays empty: the current directory.
  const ShortString dest = DestDir.empty() ? DestDir : AddPathSeparator(DestDir);
  WriteLine();
  WriteLine("Extracting Mask: \"" + Mask.str() + "\" to \"" + dest.str() + "\"");

  int matches = 0;
  while (FindNextEntry()) {
    if (!MatchWildcard(Mask.str(), CurrentEntry.Name.str(), true)) {
      SkipEntryData();
      continue;
    }
    if (++matches == 1) WriteLine();
    ExtractReported("Extracting", dest);
  }
  FinishWalk();
}
