/*
 * Reads and writes checksum lists as text. SumListReader cuts its input at each LF and hands the
 * lines to TakeLine, which takes the version from the first and sends the others through ParseLine
 * to the caller's taker. Problems travel as strings, empty for success, and the first one stays in
 * fault_ and stops the reading. Finish has to follow the last Read, because only there do an empty
 * text and a last line without LF show. ParseSumList runs the reader over a whole text and adds
 * the test for repeated paths.
 */
#include "archive/sum_list.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <tuple>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "support/strings.h"

namespace {

const char kVersionWord[] = "release ";
constexpr size_t kDigestDigits = 64;
constexpr char kHexDigits[] = "0123456789abcdef";

// The value of each lowercase hexadecimal digit, kNotHex for any other byte.
constexpr uint8_t kNotHex = 0x80;
// Digits give 0 to 15, so the 0x80 bit can come only from a byte that is no digit: 'a' gives 10,
// 'A' gives kNotHex.
constexpr std::array<uint8_t, 256> kHexValues = [] {
  std::array<uint8_t, 256> values{};
  for (int c = 0; c < 256; ++c)
    values[c] = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : kNotHex;
  return values;
}();

// The cast keeps the index within 0 to 255 where char is signed.
unsigned HexValue(char c) { return kHexValues[static_cast<unsigned char>(c)]; }

// The length test comes first because the loop reads two characters per digest byte without
// looking at the end. "9f" becomes 9 << 4 | 15 = 159. The digest is written even when the text is
// refused, so it counts only after an empty return.
std::string ParseDigest(std::string_view text, platform::Sha256Digest* digest) {
  if (text.size() != kDigestDigits) return "the SHA-256 is not 64 hexadecimal digits";
  // Any digit not lowercase hexadecimal sets kNotHex in `refused`: one
  // test per line rather than one per digit.
  unsigned refused = 0;
  for (size_t i = 0; i < digest->size(); ++i) {
    const unsigned high = HexValue(text[2 * i]), low = HexValue(text[2 * i + 1]);
    refused |= high | low;
    (*digest)[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return (refused & kNotHex) != 0 ? "the SHA-256 holds a character other than 0-9 and a-f" : std::string();
}

// Whether a byte of `text` is below 32, told eight bytes at a time: a
// byte below 32 is the one kind whose subtraction of 32 borrows while its
// own top bit is clear.
bool HoldsControl(std::string_view text) {
  constexpr uint64_t kEach = 0x0101010101010101ull, kTops = 0x8080808080808080ull;
  size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    // 31 - 32 wraps to 255, whose top bit is set while that of 31 is clear: a hit. 32 gives 0, and
    // a byte of 128 or more is masked out by ~word. A borrow can spoil the byte above it, but it
    // starts only at a byte below 32, so the answer is already true.
    if ((word - 32 * kEach) & ~word & kTops) return true;
  }
  for (; at < text.size(); ++at)
    if (static_cast<unsigned char>(text[at]) < 32) return true;
  return false;
}

// Decimal digits without a sign or a leading zero (but "0").
std::string ParseSize(std::string_view text, int64_t largest, int64_t* size) {
  const auto not_digit = [](char c) { return c < '0' || c > '9'; };
  // Two spaces in a row after the digest arrive here as an empty size and are refused, as is a
  // sign.
  if (text.empty() || std::any_of(text.begin(), text.end(), not_digit)) return "the size is not a number of bytes";
  if (text.size() > 1 && text[0] == '0') return "the size has a leading zero";
  int64_t value = 0;
  for (char c : text) {
    // Tested before multiplying, so value never passes the limit or overflows. With largest
    // 2147483647 and value 214748364, a digit 7 compares with 214748364 and is taken; a digit 8
    // compares with 214748363 and is refused.
    if (value > (largest - (c - '0')) / 10) return "the size is above " + std::to_string(largest);
    value = value * 10 + (c - '0');
  }
  *size = value;
  return std::string();
}

// One line after the first: digest, size, path.
std::string ParseLine(std::string_view line, int64_t largest_size, const PathProblem& path_problem,
                      SumLineView* sum) {
  const size_t digest_end = line.find(' ');
  if (digest_end == std::string_view::npos) return "not three fields (SHA-256, size, path)";
  std::string problem = ParseDigest(line.substr(0, digest_end), &sum->Digest);
  if (!problem.empty()) return problem;
  const size_t size_end = line.find(' ', digest_end + 1);
  if (size_end == std::string_view::npos) return "not three fields (SHA-256, size, path)";
  problem = ParseSize(line.substr(digest_end + 1, size_end - digest_end - 1), largest_size, &sum->Size);
  if (!problem.empty()) return problem;
  // No further space is searched for, so a path keeps its spaces. The view points into `line` and
  // lives no longer than its text.
  sum->Path = line.substr(size_end + 1);
  if (sum->Path.empty()) return "no path";
  problem = path_problem(sum->Path);
  return problem.empty() ? problem : "the path \"" + CutForReason(std::string(sum->Path)) + "\": " + problem;
}

}  // namespace

namespace {

// Each byte's two lowercase hexadecimal digits.
constexpr std::array<std::array<char, 2>, 256> kHexPairs = [] {
  // 175 (0xaf) gives 'a' from the upper four bits and 'f' from the lower four.
  std::array<std::array<char, 2>, 256> pairs{};
  for (int b = 0; b < 256; ++b) pairs[b] = {kHexDigits[b >> 4], kHexDigits[b & 15]};
  return pairs;
}();

void AppendHex(const platform::Sha256Digest& digest, std::string* text) {
  char hex[2 * std::tuple_size<platform::Sha256Digest>::value];
  for (size_t i = 0; i < digest.size(); ++i) std::memcpy(hex + 2 * i, kHexPairs[digest[i]].data(), 2);
  text->append(hex, sizeof hex);
}

}  // namespace

std::string DigestHex(const platform::Sha256Digest& digest) {
  std::string hex;
  AppendHex(digest, &hex);
  return hex;
}

std::string VersionProblem(const std::string& version) {
  if (version.empty() || version.size() > 8) return "is not 1 to 8 characters long";
  for (unsigned char c : version)
    if (c < 32 || c > 126) return "holds a character other than printable ASCII";
  // front and back need a character, which the length test above has ensured.
  if (version.front() == ' ' || version.back() == ' ') return "begins or ends with a space";
  return std::string();
}

std::string VersionLine(const std::string& version) { return kVersionWord + version + "\n"; }

void AppendLineStart(const platform::Sha256Digest& digest, int64_t size, std::string* text) {
  // Made whole, then appended once: a tenth less work for install.sum's
  // 20,000 lines than four appends.
  char start[2 * std::tuple_size<platform::Sha256Digest>::value + 24];
  char* at = start;
  for (const uint8_t byte : digest) {
    std::memcpy(at, kHexPairs[byte].data(), 2);
    at += 2;
  }
  *at++ = ' ';
  // The 24 spare bytes hold two spaces and at most 20 characters of a 64-bit number, sign
  // included, so to_chars cannot run out of room.
  at = std::to_chars(at, start + sizeof start, size).ptr;
  *at++ = ' ';
  text->append(start, static_cast<size_t>(at - start));
}

std::string FormatSumList(const SumList& list) {
  std::string text = VersionLine(list.Version);
  // A line takes 67 bytes besides its size and path, so 100 leaves 33 for those two. Longer paths
  // only make the string grow.
  text.reserve(text.size() + list.Lines.size() * 100);
  for (const SumLine& line : list.Lines) {
    AppendLineStart(line.Digest, line.Size, &text);
    text += line.Path;
    text += '\n';
  }
  return text;
}

std::string ListedTwice(std::string_view path, size_t first) {
  return "\"" + CutForReason(std::string(path)) + "\" is listed twice (line " + std::to_string(first) + ")";
}

SumListReader::SumListReader(int64_t largest_size, PathProblem path_problem, LineTaker take)
    : largest_size_(largest_size), path_problem_(std::move(path_problem)), take_(std::move(take)) {}

std::string SumListReader::Read(const char* data, size_t count) {
  any_ = any_ || count > 0;
  while (fault_.empty() && count > 0) {
    const char* end = static_cast<const char*>(std::memchr(data, '\n', count));
    if (end == nullptr) {
      partial_.append(data, count);
      break;
    }
    const size_t length = static_cast<size_t>(end - data);
    std::string_view line(data, length);
    // Joins the piece's part to the start kept earlier: "rel" and then "ease 1.0" are taken as one
    // line. The view then lies in partial_, which may be cleared only after TakeLine returns.
    if (!partial_.empty()) line = partial_.append(data, length);
    fault_ = TakeLine(line);
    partial_.clear();
    data = end + 1;
    count -= length + 1;
  }
  return fault_;
}

std::string SumListReader::Finish() {
  if (!fault_.empty()) return fault_;
  if (!any_) fault_ = "line 1: empty: no \"release\" line";
  if (!partial_.empty())
    fault_ = "line " + std::to_string(number_ + 1) + ": no line end (LF) after the last line";
  return fault_;
}

std::string SumListReader::TakeLine(std::string_view line) {
  // Counted before any test, so the reasons and the taker see numbers that start at 1.
  ++number_;
  const auto where = [this] { return "line " + std::to_string(number_) + ": "; };
  // Goes before the control character test, which would also refuse CR (13) but with a less
  // helpful reason.
  if (!line.empty() && line.back() == '\r') return where() + "ends in CR LF; lines end with LF alone";
  if (HoldsControl(line)) return where() + "holds a control character";
  if (number_ == 1) {
    if (line.compare(0, sizeof kVersionWord - 1, kVersionWord) != 0)
      return where() + "does not begin with \"" + kVersionWord + "\" and the release version";
    // Stored before it is checked, so Version() can return a version that was refused.
    version_.assign(line.substr(sizeof kVersionWord - 1));
    const std::string problem = VersionProblem(version_);
    return problem.empty() ? problem : where() + "the version \"" + CutForReason(version_) + "\" " + problem;
  }
  SumLineView sum;
  std::string problem = ParseLine(line, largest_size_, path_problem_, &sum);
  // The taker sees only lines whose digest, size and path were all accepted.
  if (problem.empty()) problem = take_(number_, sum);
  return problem.empty() ? problem : where() + problem;
}

std::string ParseSumList(const std::string& text, int64_t largest_size, const PathProblem& path_problem,
                         SumList* list) {
  *list = SumList();
  // At most this many lines: each after the first holds a SHA-256, a size
  // and a path, each after a space, and its line end.
  const size_t line_count = text.size() / (kDigestDigits + 5) + 1;
  // 69 bytes is the shortest line: 64 digits, two spaces, one digit of size, one character of path
  // and LF. A text of 690 bytes reserves 11.
  list->Lines.reserve(line_count);
  // path: its line. The text is read in one piece, so the paths are looked
  // at where they stand in `text`.
  std::unordered_map<std::string_view, size_t> seen;
  seen.reserve(line_count);
  // The reader keeps its own copy of path_problem, so state that a check gathers over the lines
  // does not reach the caller's object.
  SumListReader reader(largest_size, path_problem, [&](size_t number, const SumLineView& line) {
    // emplace leaves an existing key alone, so `second` is false for a repeated path and the
    // stored number is still that of its first line. The return comes before push_back, which
    // keeps the repeated line out of the list.
    const auto listed = seen.emplace(line.Path, number);
    if (!listed.second) return ListedTwice(line.Path, listed.first->second);
    list->Lines.push_back({line.Digest, line.Size, std::string(line.Path)});
    return std::string();
  });
  std::string reason = reader.Read(text.data(), text.size());
  if (reason.empty()) reason = reader.Finish();
  // Set after a fault too, with as much of the version as was read.
  list->Version = reader.Version();
  return reason;
}
