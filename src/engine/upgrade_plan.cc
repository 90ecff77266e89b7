#include "engine/upgrade_plan.h"

UpgradeAction DecideUpgrade(Installed found, const platform::Sha256Digest& installed,
                            const platform::Sha256Digest* recorded, const platform::Sha256Digest& release,
                            bool replaced_unrecorded) {
  if (found == Installed::Missing) return UpgradeAction::Add;
  // Already the new release's: also a file an upgrade that was stopped
  // part-way had replaced.
  if (installed == release) return UpgradeAction::Unchanged;
  if (recorded == nullptr) return replaced_unrecorded ? UpgradeAction::Update : UpgradeAction::Keep;
  if (installed == *recorded) return UpgradeAction::Update;
  return *recorded == release ? UpgradeAction::Unchanged : UpgradeAction::Keep;
}
