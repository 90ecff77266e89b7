#include "platform/publish_reason.h"

namespace platform {

RenameVerdict JudgeRenameFailure(int error, bool target_exists, TargetProbe probe) {
  // A rename over a file that another process holds open fails, whatever
  // that process shares, with one of these; so does one over a file this
  // user may not delete.
  const bool refused = error == win_error::kAccessDenied || error == win_error::kSharingViolation ||
                       error == win_error::kLockViolation;
  if (!target_exists || !refused) return {false, error};
  switch (probe) {
    case TargetProbe::NotMade:
      return {true, error};
    case TargetProbe::Opened:
    case TargetProbe::Held:
      return {false, win_error::kSharingViolation};
    case TargetProbe::Denied:
      return {false, win_error::kAccessDenied};
    case TargetProbe::Other:
      break;
  }
  return {false, error};
}

PublishFailure WindowsPublishFailure(int error) {
  switch (error) {
    case win_error::kFileReadOnly: return PublishFailure::ReadOnly;
    case win_error::kSharingViolation: return PublishFailure::InUse;
    default: return PublishFailure::Other;
  }
}

}  // namespace platform
