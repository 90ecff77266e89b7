#include "archive/sum_list.h"

#include <map>

namespace {

const char kVersionWord[] = "release ";
constexpr size_t kDigestDigits = 64;
const char kHexDigits[] = "0123456789abcdef";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string ParseDigest(const std::string& text, platform::Sha256Digest* digest) {
  if (text.size() != kDigestDigits) return "the SHA-256 is not 64 hexadecimal digits";
  for (size_t i = 0; i < digest->size(); ++i) {
    const int high = HexValue(text[2 * i]), low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return "the SHA-256 holds a character other than 0-9 and a-f";
    (*digest)[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return std::string();
}

// Decimal digits without a sign or a leading zero (but "0").
std::string ParseSize(const std::string& text, int64_t largest, int64_t* size) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return "the size is not a number of bytes";
  if (text.size() > 1 && text[0] == '0') return "the size has a leading zero";
  int64_t value = 0;
  for (char c : text) {
    if (value > (largest - (c - '0')) / 10) return "the size is above " + std::to_string(largest);
    value = value * 10 + (c - '0');
  }
  *size = value;
  return std::string();
}

// One line after the first: digest, size, path.
std::string ParseLine(const std::string& line, int64_t largest_size,
                      const std::function<std::string(const std::string&)>& path_problem, SumLine* sum) {
  const size_t digest_end = line.find(' ');
  if (digest_end == std::string::npos) return "not three fields (SHA-256, size, path)";
  std::string problem = ParseDigest(line.substr(0, digest_end), &sum->Digest);
  if (!problem.empty()) return problem;
  const size_t size_end = line.find(' ', digest_end + 1);
  if (size_end == std::string::npos) return "not three fields (SHA-256, size, path)";
  problem = ParseSize(line.substr(digest_end + 1, size_end - digest_end - 1), largest_size, &sum->Size);
  if (!problem.empty()) return problem;
  sum->Path = line.substr(size_end + 1);
  if (sum->Path.empty()) return "no path";
  problem = path_problem(sum->Path);
  return problem.empty() ? problem : "the path \"" + sum->Path + "\": " + problem;
}

}  // namespace

std::string DigestHex(const platform::Sha256Digest& digest) {
  std::string hex;
  for (uint8_t byte : digest) {
    hex += kHexDigits[byte >> 4];
    hex += kHexDigits[byte & 15];
  }
  return hex;
}

std::string VersionProblem(const std::string& version) {
  if (version.empty() || version.size() > 8) return "is not 1 to 8 characters long";
  for (unsigned char c : version)
    if (c < 32 || c > 126) return "holds a character other than printable ASCII";
  if (version.front() == ' ' || version.back() == ' ') return "begins or ends with a space";
  return std::string();
}

std::string FormatSumList(const SumList& list) {
  std::string text = kVersionWord + list.Version + "\n";
  for (const SumLine& line : list.Lines)
    text += DigestHex(line.Digest) + " " + std::to_string(line.Size) + " " + line.Path + "\n";
  return text;
}

std::string ParseSumList(const std::string& text, int64_t largest_size,
                         const std::function<std::string(const std::string&)>& path_problem, SumList* list) {
  *list = SumList();
  if (text.empty()) return "line 1: empty: no \"release\" line";
  std::map<std::string, size_t> seen;  // path: its line
  size_t number = 0;
  for (size_t at = 0; at < text.size(); ) {
    ++number;
    const std::string where = "line " + std::to_string(number) + ": ";
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) return where + "no line end (LF) after the last line";
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') return where + "ends in CR LF; lines end with LF alone";
    for (unsigned char c : line)
      if (c < 32) return where + "holds a control character";
    if (number == 1) {
      if (line.compare(0, sizeof kVersionWord - 1, kVersionWord) != 0)
        return where + "does not begin with \"" + kVersionWord + "\" and the release version";
      list->Version = line.substr(sizeof kVersionWord - 1);
      const std::string problem = VersionProblem(list->Version);
      if (!problem.empty()) return where + "the version \"" + list->Version + "\" " + problem;
      continue;
    }
    SumLine sum;
    const std::string problem = ParseLine(line, largest_size, path_problem, &sum);
    if (!problem.empty()) return where + problem;
    const auto listed = seen.emplace(sum.Path, number);
    if (!listed.second)
      return where + "\"" + sum.Path + "\" is listed twice (line " + std::to_string(listed.first->second) + ")";
    list->Lines.push_back(sum);
  }
  return std::string();
}
