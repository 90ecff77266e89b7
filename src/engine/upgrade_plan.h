// What `install upgrade` does with one file of the new release, decided
// from what is installed, what the installation's record says the
// installer wrote there, and the new release's checksum. The configuration
// files are not decided here: they are the operator's.
#pragma once

#include "platform/sha256.h"

enum class UpgradeAction {
  Unchanged,  // as the new release has it, or the operator's change of a
              // file the release did not change: nothing to write
  Add,        // not installed, and not in the record: written
  Update,     // as the installer wrote it: replaced by the new release's
  Keep,       // the operator's change of a file the release changed too: it
              // stays, the release's copy goes beside it (<name>.new)
  Replace,    // the operator's change of a file that is always brought up to
              // the release (a program, prompts.dat): the release's goes in
              // its place, the operator's copy beside it (<name>.old)
  Restore,    // such a file, deleted: written again
  LeftOut,    // deleted by the operator, unchanged by the release: stays deleted
  CopyBeside, // deleted by the operator, changed by the release: stays
              // deleted, the release's copy goes beside the missing name
};

// What stands at the file's place.
enum class Installed { Missing, File };

// `installed` is the file's digest when `found` is File; `recorded` the
// record's checksum of the place, or null when the installation has no
// record of it; `always_replaced` whether the file is one that replace
// refreshes: a program or prompts.dat, which the upgrade always brings up
// to the release.
UpgradeAction DecideUpgrade(Installed found, const platform::Sha256Digest& installed,
                            const platform::Sha256Digest* recorded, const platform::Sha256Digest& release,
                            bool always_replaced);
