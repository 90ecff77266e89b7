// What a refused rename on Windows means for the operator, and whether to
// wait for it: the judgement alone, on every platform.
#include "platform/publish_reason.h"

#include <gtest/gtest.h>

namespace {

using platform::JudgeRenameFailure;
using platform::TargetProbe;
namespace win_error = platform::win_error;

constexpr int kDiskFull = 112;  // ERROR_DISK_FULL: no holder's doing
using platform::PublishFailure;

}  // namespace

TEST(PublishReason, WaitsOnlyWhereAFileAtTheTargetMayBeHeld) {
  struct Case {
    int error;
    bool exists;
    bool retry;
  };
  const Case cases[] = {
      {win_error::kAccessDenied, true, true},
      {win_error::kSharingViolation, true, true},
      {win_error::kLockViolation, true, true},
      // Nothing is at the target: nothing can hold it.
      {win_error::kAccessDenied, false, false},
      {win_error::kSharingViolation, false, false},
      // Not a refusal a holder causes.
      {kDiskFull, true, false},
      {kDiskFull, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.error) + (c.exists ? ", a file at the target" : ", no file at the target"));
    const platform::RenameVerdict verdict = JudgeRenameFailure(c.error, c.exists, TargetProbe::NotMade);
    EXPECT_EQ(verdict.retry, c.retry);
    if (!verdict.retry) {
      EXPECT_EQ(verdict.error, c.error);  // reported as the system gave it
    }
  }
}

// Past the waits, the probe tells a holder (stop the BBS) from a permission
// this user lacks (the system's own text, no kind of its own), whichever
// refusal the last try met.
TEST(PublishReason, TheProbeTellsAHolderFromAPermission) {
  struct Case {
    TargetProbe probe;
    int reported;
    PublishFailure kind;
  };
  const Case cases[] = {
      {TargetProbe::Held, win_error::kSharingViolation, PublishFailure::InUse},
      {TargetProbe::Opened, win_error::kSharingViolation, PublishFailure::InUse},
      {TargetProbe::Denied, win_error::kAccessDenied, PublishFailure::Other},
  };
  for (const int error : {win_error::kAccessDenied, win_error::kSharingViolation, win_error::kLockViolation}) {
    for (const Case& c : cases) {
      SCOPED_TRACE("rename " + std::to_string(error) + ", probe " + std::to_string(static_cast<int>(c.probe)));
      const platform::RenameVerdict verdict = JudgeRenameFailure(error, true, c.probe);
      EXPECT_FALSE(verdict.retry);
      EXPECT_EQ(verdict.error, c.reported);
      EXPECT_EQ(platform::WindowsPublishFailure(verdict.error), c.kind);
    }
    // A probe that met something else (the target gone meanwhile) leaves the
    // rename's own refusal.
    EXPECT_EQ(JudgeRenameFailure(error, true, TargetProbe::Other).error, error);
  }
}

TEST(PublishReason, AKindOnlyWhereTheSystemsTextWouldMislead) {
  EXPECT_EQ(platform::WindowsPublishFailure(win_error::kFileReadOnly), PublishFailure::ReadOnly);
  EXPECT_EQ(platform::WindowsPublishFailure(win_error::kSharingViolation), PublishFailure::InUse);
  EXPECT_EQ(platform::WindowsPublishFailure(win_error::kAccessDenied), PublishFailure::Other);
  EXPECT_EQ(platform::WindowsPublishFailure(kDiskFull), PublishFailure::Other);
}
