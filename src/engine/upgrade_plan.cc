#include "engine/upgrade_plan.h"

UpgradeAction DecideUpgrade(Installed found, const platform::Sha256Digest& installed,
                            const platform::Sha256Digest* recorded, const platform::Sha256Digest& release,
                            bool always_replaced) {
  if (found == Installed::Missing) {
    // Recorded but gone: the operator deleted it.
    if (recorded == nullptr) return UpgradeAction::Add;
    if (always_replaced) return UpgradeAction::Restore;
    return *recorded == release ? UpgradeAction::LeftOut : UpgradeAction::CopyBeside;
  }
  // Already the new release's: also a file an upgrade that was stopped
  // part-way had replaced.
  if (installed == release) return UpgradeAction::Unchanged;
  if (recorded == nullptr) return always_replaced ? UpgradeAction::Update : UpgradeAction::Keep;
  if (installed == *recorded) return UpgradeAction::Update;
  if (always_replaced) return UpgradeAction::Replace;
  return *recorded == release ? UpgradeAction::Unchanged : UpgradeAction::Keep;
}
