// Who a user id is, from the text of the system's own account files,
// /etc/passwd and /etc/group. The program is linked statically and asks no
// name service: these two files are what it reads. No system call here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct Account {
  uint32_t uid = 0;
  uint32_t gid = 0;
  // The login name, or the number where no line names the user.
  std::string name;
  // The group list the user logs in with: its own group first, then each
  // group whose member list names it, each once.
  std::vector<uint32_t> groups;
};

// The account of `uid` as `passwd` and `group` (the files' text) give it. A
// user that no line of `passwd` has keeps `gid` (the group of what it owns)
// and no other group. Malformed lines are passed over.
Account AccountOf(uint32_t uid, uint32_t gid, const std::string& passwd, const std::string& group);

}  // namespace platform
