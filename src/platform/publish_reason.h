// Why a file could not take its target's name on Windows, and whether to
// try again: a judgement from what the system answered, with no system call
// in it, so that its tests run on every platform. The Windows file layer
// (win32/file_system.cc) asks it after each failed rename.
#pragma once

#include <string>

#include "platform/file_system.h"

namespace platform {

// The Windows error codes the judgement knows (the values of winerror.h).
namespace win_error {
constexpr int kAccessDenied = 5;
constexpr int kSharingViolation = 32;
constexpr int kLockViolation = 33;
constexpr int kFileReadOnly = 6009;
}  // namespace win_error

// What opening the target asking for delete access, sharing everything,
// answered once the waits were spent.
enum class TargetProbe {
  NotMade,  // not yet: the waits are not spent
  Opened,   // nobody refuses its deletion, yet the rename was refused: a
            // holder that shares deletion, or a running program's image
  Held,     // a sharing violation: another process holds it
  Denied,   // access denied: this user may not delete it (a permission)
  Other,    // anything else (it is gone meanwhile, ...)
};

struct RenameVerdict {
  bool retry;  // wait, then try the rename again
  int error;   // when not retrying: the code Publish reports
};

// The verdict on a rename that failed with `error` (a Windows code).
// `target_exists`: a file was at the target's name before the try; where
// none was, nothing can hold it, and waiting cannot help.
RenameVerdict JudgeRenameFailure(int error, bool target_exists, TargetProbe probe);

// The kind of a code Publish reported (KindOfPublishFailure) on Windows.
PublishFailure WindowsPublishFailure(int error);

}  // namespace platform
