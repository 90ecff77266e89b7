// What `install upgrade` does with one file of the new release, decided
// from what is installed, what the installation's record says the
// installer wrote there, and the new release's checksum. The configuration
// files are not decided here: they are the operator's.
#pragma once

#include "platform/sha256.h"

enum class UpgradeAction {
  Unchanged,  // as the new release has it, or the operator's change of a
              // file the release did not change: nothing to write
  Add,        // not installed: written
  Update,     // as the installer wrote it: replaced by the new release's
  Keep,       // the operator's change of a file the release changed too: it
              // stays, the release's copy goes beside it as <name>.new
};

// What stands at the file's place.
enum class Installed { Missing, File };

// `installed` is the file's digest when `found` is File; `recorded` the
// record's checksum of the place, or null when the installation has no
// record of it; `replaced_unrecorded` whether the file is one that replace
// refreshes, which is replaced where no record tells of a change.
UpgradeAction DecideUpgrade(Installed found, const platform::Sha256Digest& installed,
                            const platform::Sha256Digest* recorded, const platform::Sha256Digest& release,
                            bool replaced_unrecorded);
