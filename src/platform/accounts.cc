/*
 * Works out a user's name and groups from two texts in a single call, keeping no state between
 * calls. The passwd pass runs first because the group pass searches member lists for the name it
 * found. Both passes split lines into fields and skip a line whose ids do not parse.
 */
#include "platform/accounts.h"

#include <algorithm>

namespace platform {

namespace {

// The fields of one "a:b:c" line.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t colon = line.find(':', start);
    // For the last field colon is npos, and substr cuts the oversized count at the line's end.
    fields.push_back(line.substr(start, colon - start));
    if (colon == std::string::npos) return fields;
    start = colon + 1;
  }
}

// A decimal id that fits 32 bits, nothing else.
bool ParseId(const std::string& text, uint32_t* id) {
  // Ten digits cannot overflow the 64-bit value; 4294967296 gets past this check and fails the
  // range check below.
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > UINT32_MAX) return false;
  *id = static_cast<uint32_t>(value);
  return true;
}

// Calls `take` with the fields of each line of `text`.
template <typename Take>
void EachLine(const std::string& text, Take take) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    take(Fields(text.substr(start, end - start)));
    start = end + 1;
  }
}

bool Names(const std::string& members, const std::string& name) {
  size_t start = 0;
  for (;;) {
    size_t end = members.find(',', start);
    if (end == std::string::npos) end = members.size();
    // Compares the whole entry, so "ann" does not match "anna".
    if (members.compare(start, end - start, name) == 0) return true;
    if (end == members.size()) return false;
    start = end + 1;
  }
}

}  // namespace

Account AccountOf(uint32_t uid, uint32_t gid, const std::string& passwd, const std::string& group) {
  Account account;
  account.uid = uid;
  account.gid = gid;
  bool named = false;
  // The first line of a user id is the one the system logs in with.
  EachLine(passwd, [&](const std::vector<std::string>& f) {
    uint32_t id, primary;
    // The size test must come before any indexing. A line with a bad group id leaves named false,
    // so a later line can still match.
    if (named || f.size() < 4 || f[0].empty() || !ParseId(f[2], &id) || id != uid || !ParseId(f[3], &primary))
      return;
    account.name = f[0];
    account.gid = primary;
    named = true;
  });
  account.groups.push_back(account.gid);
  // Returning here keeps the number from being looked up as a member name.
  if (!named) {
    account.name = std::to_string(uid);
    return account;
  }
  EachLine(group, [&](const std::vector<std::string>& f) {
    uint32_t id;
    if (f.size() < 4 || !ParseId(f[2], &id) || !Names(f[3], account.name)) return;
    if (std::find(account.groups.begin(), account.groups.end(), id) == account.groups.end())
      account.groups.push_back(id);
  });
  return account;
}

}  // namespace platform
