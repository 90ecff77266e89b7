// Who a user id is, from the account files' text alone.
#include "platform/accounts.h"

#include <gtest/gtest.h>

namespace {

using platform::Account;
using platform::AccountOf;

const std::string kPasswd =
    "root:x:0:0:root:/root:/bin/sh\n"
    "# not a line of an account\n"
    "broken:x:70\n"
    "bbs:x:1001:1001:The BBS:/srv/bbs:/bin/sh\n"
    "twin:x:1001:9:second line of the same id:/:/bin/sh\n"
    "big:x:4294967295:7::/:\n"
    "over:x:4294967296:7::/:\n"
    "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin";  // no final line end
const std::string kGroup =
    "root:x:0:\n"
    "bbs:x:1001:\n"
    "uucp:x:10:news,bbs\n"
    "dialout:x:20:bbsx,xbbs\n"
    "modem:x:30:bbs\n"
    "again:x:30:bbs\n"
    "bad:x:zz:bbs\n"
    "nogroup:x:65534:";

}  // namespace

TEST(Accounts, NameGroupAndGroupListFromTheFiles) {
  struct Case {
    uint32_t uid;
    const char* name;
    uint32_t gid;
    std::vector<uint32_t> groups;
  };
  const Case cases[] = {
      // Its own group, then each group naming it once; a member whose name
      // only contains it is not it, and the first line of an id counts.
      {1001, "bbs", 1001, {1001, 10, 30}},
      {65534, "nobody", 65534, {65534}},
      {4294967295u, "big", 7, {7}},
      // No line names it (one line's id is beyond 32 bits, one is cut
      // short): the number, and the group it was found with.
      {70, "70", 555, {555}},
      {1234, "1234", 555, {555}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Account account = AccountOf(c.uid, 555, kPasswd, kGroup);
    EXPECT_EQ(account.uid, c.uid);
    EXPECT_EQ(account.name, c.name);
    EXPECT_EQ(account.gid, c.gid);
    EXPECT_EQ(account.groups, c.groups);
  }
}

TEST(Accounts, NoFilesGiveTheNumber) {
  const Account account = AccountOf(42, 43, "", "");
  EXPECT_EQ(account.name, "42");
  EXPECT_EQ(account.gid, 43u);
  EXPECT_EQ(account.groups, std::vector<uint32_t>{43});
}
