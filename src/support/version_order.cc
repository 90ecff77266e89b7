#include "support/version_order.h"

#include <cstddef>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The run of `text` starting at `at` (digits, or anything else), and where it ends.
size_t RunEnd(const std::string& text, size_t at) {
  const bool digits = IsDigit(text[at]);
  while (at < text.size() && IsDigit(text[at]) == digits) ++at;
  return at;
}

// Two digit runs by value: the one with more digits (leading zeros
// skipped) is larger, else the first digit that differs tells.
int CompareNumbers(const std::string& a, size_t a_at, size_t a_end, const std::string& b, size_t b_at,
                   size_t b_end) {
  while (a_at < a_end && a[a_at] == '0') ++a_at;
  while (b_at < b_end && b[b_at] == '0') ++b_at;
  if (a_end - a_at != b_end - b_at) return a_end - a_at < b_end - b_at ? -1 : 1;
  const int order = a.compare(a_at, a_end - a_at, b, b_at, b_end - b_at);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace

int CompareVersions(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const size_t i_end = RunEnd(a, i), j_end = RunEnd(b, j);
    const bool a_digits = IsDigit(a[i]), b_digits = IsDigit(b[j]);
    int order = 0;
    if (a_digits != b_digits)
      order = a_digits ? -1 : 1;
    else if (a_digits)
      order = CompareNumbers(a, i, i_end, b, j, j_end);
    else
      order = a.compare(i, i_end - i, b, j, j_end - j);
    if (order != 0) return order < 0 ? -1 : 1;
    i = i_end;
    j = j_end;
  }
  if (i < a.size()) return 1;
  return j < b.size() ? -1 : 0;
}
