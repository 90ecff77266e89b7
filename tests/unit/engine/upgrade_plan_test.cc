// The upgrade's decision for one file: every combination of what is
// installed, what the record says, and what the new release brings.
#include "engine/upgrade_plan.h"

#include <gtest/gtest.h>

namespace {

// The remaining bytes are zero, so two of these digests are equal exactly when their first bytes
// are.
platform::Sha256Digest Digest(uint8_t first) {
  platform::Sha256Digest d{};
  d[0] = first;
  return d;
}

const platform::Sha256Digest kOld = Digest(1), kNew = Digest(2), kOperators = Digest(3);

struct Case {
  const char* what;
  Installed found;
  // Left as {} in the Missing rows, where there is no file to hash.
  platform::Sha256Digest installed;
  // Null when the record has no line for the file, which is not the same as a digest that differs.
  // An installed kOld is updated if kOld is recorded, but kept without a record, since nothing
  // then shows it is unedited.
  const platform::Sha256Digest* recorded;
  platform::Sha256Digest release;
  // Overrules the operator's changes: an edited file is replaced instead of kept, and a deleted
  // one is restored instead of left out.
  bool always_replaced;
  UpgradeAction expected;
};

// An edited file is kept only if the release changed it too; when release and record agree there
// is nothing new to offer, and the result is Unchanged.
TEST(UpgradePlan, DecidesFromInstalledRecordedAndReleased) {
  const Case cases[] = {
      {"deleted, release changed it", Installed::Missing, {}, &kOld, kNew, false, UpgradeAction::CopyBeside},
      {"deleted, release did not", Installed::Missing, {}, &kOld, kOld, false, UpgradeAction::LeftOut},
      {"deleted program", Installed::Missing, {}, &kOld, kOld, true, UpgradeAction::Restore},
      {"not installed, no record", Installed::Missing, {}, nullptr, kNew, false, UpgradeAction::Add},
      {"as recorded", Installed::File, kOld, &kOld, kNew, false, UpgradeAction::Update},
      {"already the new one", Installed::File, kNew, &kOld, kNew, false, UpgradeAction::Unchanged},
      {"operator's, release changed it", Installed::File, kOperators, &kOld, kNew, false, UpgradeAction::Keep},
      {"operator's, release did not", Installed::File, kOperators, &kOld, kOld, false, UpgradeAction::Unchanged},
      {"no record, same as release", Installed::File, kNew, nullptr, kNew, false, UpgradeAction::Unchanged},
      {"no record, differs", Installed::File, kOld, nullptr, kNew, false, UpgradeAction::Keep},
      {"no record, a program", Installed::File, kOld, nullptr, kNew, true, UpgradeAction::Update},
      {"record, a program changed", Installed::File, kOperators, &kOld, kNew, true, UpgradeAction::Replace},
      {"record, a program changed, release did not", Installed::File, kOperators, &kOld, kOld, true,
       UpgradeAction::Replace},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DecideUpgrade(c.found, c.installed, c.recorded, c.release, c.always_replaced), c.expected)
        << c.what;
}

}  // namespace
