// install extract <mask> [dir]: writes every archive entry whose name matches
// the mask into one directory, whatever its file group; the checksums of
// group SUMS are no file of the release and are passed over.
#include "archive/package_archive.h"
#include "archive/release_sums.h"
#include "engine/install_engine.h"
#include "engine/owner_identity.h"
#include "modes/entry_report.h"
#include "modes/modes.h"
#include "modes/run_guard.h"
#include "support/files.h"
#include "support/plain_output.h"

void ExtractMode(const ShortString& Mask, const ShortString& DestDir) {
  PackageArchive archive;
  const ArchiveFailure opened = archive.Open(ArchiveFileName, PackageArchive::StreamUse::InOrder);
  if (opened) {
    ReportFailure(ArchiveRefusal(opened, "Unable to open install_data.zrv"));
    return;
  }
  // An empty destination stays empty: the current directory.
  const ShortString dest = DestDir.empty() ? DestDir : AddPathSeparator(DestDir);
  WriteLine();
  WriteLine("Extracting Mask: \"" + Mask.str() + "\" to \"" + dest.str() + "\"");
  platform::RunLock lock;
  if (!LockForRun(dest.str(), &lock)) return;
  if (const StepResult refused = WorkAsOwner({{NearestExisting(dest.str()), true}})) {
    ReportFailure(*refused);
    return;
  }

  // No pass before the walk: extracting one file reads only the headers up
  // to it, and a stream is read once, in order. Damage, or a failed read, is
  // reported where the walk meets it, after the entries before it; an entry
  // whose data runs past the end is that damage, and its ERROR lines say so
  // already when it was to be extracted.
  int matches = 0;
  bool took_last = false;
  while (archive.FindNextEntry()) {
    took_last = archive.CurrentEntry().Group != SumsGroup &&
                MatchWildcard(Mask.str(), archive.CurrentEntry().Name.str(), true);
    if (!took_last) {
      archive.SkipEntryData();
      continue;
    }
    if (++matches == 1) WriteLine();
    ExtractReported(archive, "Extracting", platform::Place{dest.str(), ""});
  }
  const ArchiveFailure end = archive.WalkEnd();
  if (end && !(took_last && archive.CurrentEntryDamaged()))
    ReportFailure(ArchiveRefusal(end, "Unable to open install_data.zrv"));
  FinishWalk(archive);
}
