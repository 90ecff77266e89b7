#include "platform/identity.h"

#include <windows.h>

namespace platform {

// An administrator's run keeps its rights: Windows has no identity of a
// folder's owner that a program takes as simply as setuid. What such a run
// trusts is written in docs/reliability.md.
bool RunsAsRoot() { return false; }

int OwnerOf(const std::string&, bool, uint32_t*, uint32_t*) { return ERROR_NOT_SUPPORTED; }

Account LookUpAccount(uint32_t uid, uint32_t gid) { return AccountOf(uid, gid, std::string(), std::string()); }

int TakeIdentity(const Account&) { return ERROR_NOT_SUPPORTED; }

}  // namespace platform
