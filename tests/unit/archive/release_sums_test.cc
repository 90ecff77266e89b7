// The checksum lists' text (archive/sum_list.h) and release.sum's paths
// (archive/release_sums.h): the bytes written, and every kind of fault a
// list read from an archive can hold, each refused with its line and why.
#include "archive/release_sums.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// SHA-256 of "abc" and of nothing.
const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// Pairs with size 0 in the first test, as the digest of no bytes at all.
const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string kVersion = "release 1.12 A47\n";

// Turns a digest written in hex into its bytes, so the tests can build entries without the parser
// they check. Needs two hex digits for each byte; std::stoi throws where a pair holds none.
platform::Sha256Digest Digest(const std::string& hex) {
  platform::Sha256Digest digest{};
  // Byte i comes from characters 2i and 2i+1: for kAbc, i = 1 reads "78" and stores 0x78.
  for (size_t i = 0; i < digest.size(); ++i)
    digest[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return digest;
}

// Compares the written text with one put together by hand before reading it back, since a mistake
// shared by writer and reader would survive a round trip alone. The second name begins with a
// space and has another inside: the path is all that follows the size's single space, so neither
// may be trimmed or taken as a field break.
TEST(ReleaseSums, WrittenAndReadBack) {
  const SumList list{"1.12 A47", {{Digest(kAbc), 3, "ROOT/zvd.exe"}, {Digest(kEmpty), 0, "DOCS/ read me.txt"}}};
  const std::string text = FormatSumList(list);
  EXPECT_EQ(text, kVersion + kAbc + " 3 ROOT/zvd.exe\n" + kEmpty + " 0 DOCS/ read me.txt\n");
  SumList read;
  // An empty string means the list was taken; anything else is the reason for refusal.
  ASSERT_EQ(ParseReleaseSums(text, &read), "");
  EXPECT_EQ(read.Version, "1.12 A47");
  // Stops the test on a wrong count, because the loop below indexes both entries.
  ASSERT_EQ(read.Lines.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(read.Lines[i].Digest, list.Lines[i].Digest);
    EXPECT_EQ(read.Lines[i].Size, list.Lines[i].Size);
    EXPECT_EQ(read.Lines[i].Path, list.Lines[i].Path);
  }
}

// Inputs at the edge of the rules that must still pass. Each is also written out again and must
// give the same bytes, so the parser may not alter case, spacing or high bytes on the way.
TEST(ReleaseSums, ListsItTakes) {
  const std::string cases[] = {
      "release 1\n",                                       // no entries
      "release ~ A 0.9\n",                                 // 8 printable characters, spaces inside
      kVersion + kAbc + " 2147483647 ROOT/big",            // the largest entry
      kVersion + kAbc + " 0 Extra/a.b.c\n" + kAbc + " 0 ROOT/a.b.c\n",  // one name in two groups
      kVersion + kAbc + " 1 ROOT/caf\xC3\xA9 \x9F\xA0\xFF.txt",       // bytes above 127 are no control
      kVersion + kAbc + " 1 ROOT/Lpt.txt\n" + kAbc + " 1 ROOT/nul1",    // near a device's name
  };
  // Taken by value, as the next line may append to it and the cases are const.
  for (std::string text : cases) {
    // The "ROOT/big" case has no final LF, which the parser would refuse. back() needs a non-empty
    // string, which each case is.
    if (text.back() != '\n') text += '\n';
    SumList list;
    EXPECT_EQ(ParseReleaseSums(text, &list), "") << text;
    EXPECT_EQ(FormatSumList(list), text);
  }
}

TEST(ReleaseSums, FaultsNameTheirLine) {
  // A valid entry up to its path, so that in the cases using it only the path can be at fault.
  const std::string line = kAbc + " 3 ";
  const struct {
    std::string text, reason;
  } cases[] = {
      {"", "line 1: empty: no \"release\" line"},
      {"release 1.12 A47", "line 1: no line end (LF) after the last line"},
      {kVersion + line + "ROOT/a", "line 2: no line end (LF) after the last line"},
      {"release 1.12 A47\r\n", "line 1: ends in CR LF; lines end with LF alone"},
      {"version 1.12\n", "line 1: does not begin with \"release \" and the release version"},
      {"release\n", "line 1: does not begin with \"release \" and the release version"},
      {"release \n", "line 1: the version \"\" is not 1 to 8 characters long"},
      {"release 1.12 A470\n", "line 1: the version \"1.12 A470\" is not 1 to 8 characters long"},
      {"release  1.12\n", "line 1: the version \" 1.12\" begins or ends with a space"},
      {"release 1.12\t\n", "line 1: holds a control character"},
      {"release 1.12 \xC3\xA9\n", "line 1: the version \"1.12 \xC3\xA9\" holds a character other than printable ASCII"},
      {kVersion + "\n", "line 2: not three fields (SHA-256, size, path)"},
      {kVersion + kAbc + " 3\n", "line 2: not three fields (SHA-256, size, path)"},
      {kVersion + kAbc.substr(1) + " 3 ROOT/a\n", "line 2: the SHA-256 is not 64 hexadecimal digits"},
      {kVersion + "BA" + kAbc.substr(2) + " 3 ROOT/a\n",
       "line 2: the SHA-256 holds a character other than 0-9 and a-f"},
      {kVersion + kAbc + "  ROOT/a\n", "line 2: the size is not a number of bytes"},
      {kVersion + kAbc + " -3 ROOT/a\n", "line 2: the size is not a number of bytes"},
      {kVersion + kAbc + " 03 ROOT/a\n", "line 2: the size has a leading zero"},
      {kVersion + kAbc + " 2147483648 ROOT/a\n", "line 2: the size is above 2147483647"},
      {kVersion + kAbc + " 99999999999999999999 ROOT/a\n", "line 2: the size is above 2147483647"},
      {kVersion + line + "\n", "line 2: no path"},
      {kVersion + line + "ROOT\n", "line 2: the path \"ROOT\": not GROUP/name"},
      {kVersion + line + "/a\n", "line 2: the path \"/a\": the group name empty name"},
      {kVersion + line + "GROUPS7/a\n", "line 2: the path \"GROUPS7/a\": the group name longer than 6 characters"},
      {kVersion + line + "ROOT/\n", "line 2: the path \"ROOT/\": the name empty name"},
      {kVersion + line + "ROOT/..\n", "line 2: the path \"ROOT/..\": the name names a directory"},
      {kVersion + line + "ROOT/a/b\n", "line 2: the path \"ROOT/a/b\": the name contains a path separator"},
      {kVersion + line + "ROOT/a\\b\n", "line 2: the path \"ROOT/a\\b\": the name contains a path separator"},
      {kVersion + line + "ROOT/c:x\n", "line 2: the path \"ROOT/c:x\": the name contains a drive or stream colon"},
      {kVersion + line + "ROOT/Con.txt\n", "line 2: the path \"ROOT/Con.txt\": the name is a device name on Windows"},
      {kVersion + line + "ROOT/a \n",
       "line 2: the path \"ROOT/a \": the name ends with a dot or a space, which Windows drops"},
      {kVersion + line + "ROOT/" + std::string(81, 'n') + "\n",
       "line 2: the path \"ROOT/" + std::string(81, 'n') + "\": the name longer than 80 characters"},
      {kVersion + line + "ROOT/a\x7f\x01\n", "line 2: holds a control character"},
      {kVersion + "\x1f" + kAbc.substr(1) + " 3 ROOT/a\n", "line 2: holds a control character"},
      {kVersion + line + "ROOT/abc\tdefgh.txt\n", "line 2: holds a control character"},
      {kVersion + line + "ROOT/abcdefgh\x1f\n", "line 2: holds a control character"},
      {kVersion + line + "ROOT/lpt1.log\n", "line 2: the path \"ROOT/lpt1.log\": the name is a device name on Windows"},
      {kVersion + line + "ROOT/a\n" + line + "RO|T/b\n",
       "line 3: the path \"RO|T/b\": the group name holds a character Windows refuses (< > \" | ? *)"},
      {kVersion + line + "ROOT/a\n" + line + "DATA/a\n" + line + "ROOT/a\n",
       "line 4: \"ROOT/a\" is listed twice (line 2)"},
  };
  for (const auto& c : cases) {
    // A new list for each case, so no entries carry over from the one before.
    SumList list;
    // The input is printed on failure because several cases expect the same reason, which alone
    // would not tell them apart.
    EXPECT_EQ(ParseReleaseSums(c.text, &list), c.reason) << c.text;
  }
}

}  // namespace
