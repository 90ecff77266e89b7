// The order of release versions, on a table of pairs.
#include "support/version_order.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* older;
  const char* newer;
};

TEST(VersionOrder, OrdersNaturally) {
  const Case cases[] = {
      {"1.12 A47", "1.12 A48"},
      {"1.12 A49", "1.12 A100"},  // numbers by value, not by text
      {"1.9 A99", "1.12 A01"},
      {"1.12 A48", "1.13 A01"},
      {"1.12 A48", "1.12 B01"},
      {"1.12", "1.12 A01"},  // a prefix comes first
      {"1.12 A48", "1.12 A48a"},
      {"2", "10"},
      {"1.2", "1.10"},
      {"a", "b"},
      {"9.0", "10.0"},
  };
  for (const Case& c : cases) {
    EXPECT_LT(CompareVersions(c.older, c.newer), 0) << c.older << " < " << c.newer;
    EXPECT_GT(CompareVersions(c.newer, c.older), 0) << c.newer << " > " << c.older;
  }
}

TEST(VersionOrder, SameVersionsCompareEqual) {
  for (const char* version : {"1.12 A47", "", "007", "1.2.3"}) EXPECT_EQ(CompareVersions(version, version), 0) << version;
  // Leading zeros do not count.
  EXPECT_EQ(CompareVersions("1.12 A07", "1.12 A7"), 0);
}

}  // namespace
