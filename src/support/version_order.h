// The order of release versions ("1.12 A47" before "1.12 A48", "1.9" before
// "1.12"): a natural comparison of the version texts. Both texts are cut
// into runs of digits and runs of anything else; runs are compared in turn,
// digit runs by their numeric value (leading zeros aside), other runs byte
// by byte, a digit run before any other run; where one text is a prefix of
// the other, the shorter comes first.
#pragma once

#include <string>

// Below 0 when `a` is the older version, 0 when they are the same, above 0
// when `a` is the newer.
int CompareVersions(const std::string& a, const std::string& b);
