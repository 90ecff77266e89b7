// Whose rights the program uses. Run as root over an installation that
// belongs to another user, it takes that user's identity (POSIX), so that
// what the user planted leads only where the user could go anyway. Windows
// gives a program no lesser identity to take as simply: there the program
// never counts as root, reads no owner and takes no identity.
#pragma once

#include <cstdint>
#include <string>

#include "platform/accounts.h"

namespace platform {

// True when the effective user is root (POSIX uid 0); false on Windows.
bool RunsAsRoot();
// The owner and group of the directory or file at `path`, read from the
// file opened without opening what it is (no FIFO waited for, no device
// woken); a link at the last component is followed only when `follow` (else
// the link's own owner). 0 or the system's code.
int OwnerOf(const std::string& path, bool follow, uint32_t* uid, uint32_t* gid);
// The account of `uid` from /etc/passwd and /etc/group (AccountOf), with
// `gid` where no line names the user, or where the files cannot be read.
Account LookUpAccount(uint32_t uid, uint32_t gid);
// Takes the account's group list, group and user for the rest of the
// process, which cannot take root's rights back: 0 or the system's code.
int TakeIdentity(const Account& account);

}  // namespace platform
