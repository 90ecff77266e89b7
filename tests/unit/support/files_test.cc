#include "support/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "test_helpers.h"

namespace {

using platform::kWindows;

}  // namespace

TEST(PathText, AddPathSeparator) {
  const std::string long_path(255, 'x');
  struct Case {
    std::string in, out;
  } cases[] = {
      {"zarvek", Native("zarvek/")},
      {"c:\\zarvek\\", "c:\\zarvek\\"},  // either separator ends a path
      {"c:\\zarvek/", "c:\\zarvek/"},
      {"", Native("/")},
      {long_path, long_path},  // no room for the separator
  };
  for (const Case& c : cases) EXPECT_EQ(AddPathSeparator(c.in).str(), c.out) << "path: " << c.in;
}

TEST(PathText, NormalizeDirPath) {
  struct Case {
    std::string in, out;  // out in "/" notation
  } cases[] = {
      {"d:/bbs/zarvek", "d:/bbs/zarvek/"},
      {"d:\\bbs\\zarvek", "d:/bbs/zarvek/"},  // the other separator becomes the native one
      {"c:\\zarvek/", "c:/zarvek/"},
      {"/opt/zarvek", "/opt/zarvek/"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeDirPath(c.in), Native(c.out)) << "path: " << c.in;
  // The separator that is not native becomes the native one.
  EXPECT_EQ(NormalizeDirPath(std::string(300, 'y')).size(), 301u);
}

TEST(Wildcards, MatchTable) {
  struct Case {
    const char* mask;
    const char* name;
    bool ignore_case, match;
  } cases[] = {
      {"msg_index*", "MSG_INDEX.ASC", true, true},
      {"*b", "abb", true, true},
      {"a*b", "abb", true, true},
      {"a?c", "abc", true, true},
      {"a?c", "ac", true, false},
      {"*?", "ab", true, true},
      {"*?", "", true, false},
      {"*", "", true, true},
      {"***", "", true, true},
      {"", "", true, true},
      {"", "a", true, false},
      {"*.*", "a.b", true, true},
      {"*.*", "abc", true, false},
      {"userchat*", "userchat.ans", true, true},
      {"USERCHAT*", "userchat.ans", true, true},
      {"USERCHAT*", "userchat.ans", false, false},
      {"zvd.exe", "zvd.exe", false, true},
      {"a*b*c", "aXbYbZc", true, true},
      {"a*b*c", "aXbYbZ", true, false},
      {"\xC9*", "\xE9x", true, false},  // only ASCII letters fold
      {"*x", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxy", true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchWildcard(c.mask, c.name, c.ignore_case), c.match)
        << "mask '" << c.mask << "' name '" << c.name << "' ignore case " << c.ignore_case;
}

using Files = ScratchDir;

TEST_F(Files, IsDirectory) {
  std::filesystem::create_directory(P("d"));
  Put(P("f"), "x");
  struct Case {
    std::string path;
    bool dir;
  } cases[] = {
      {P("d"), true},
      {P("d/"), true},
      {P("d///"), true},  // several final separators count as one
      {P("f"), false},
      {P("f/"), false},
      {P("missing"), false},
      {"", false},
      {dir_, true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsDirectory(c.path), c.dir) << "path: " << c.path;
  if (kWindows) {
    // Drive prefixes exist only on Windows: the bare drive and its root.
    EXPECT_TRUE(IsDirectory("c:"));
    EXPECT_TRUE(IsDirectory("c:\\"));
    EXPECT_TRUE(IsDirectory("C:\\\\"));
  } else {
    EXPECT_TRUE(IsDirectory(P("d/.")));
    EXPECT_TRUE(IsDirectory("/"));
  }
}

TEST_F(Files, CreateDirectoryPathMakesEveryLevel) {
  ASSERT_TRUE(CreateDirectoryPath(P("a/")));
  std::vector<std::string> made;
  EXPECT_TRUE(CreateDirectoryPath(P("a/b/c"), &made));
  EXPECT_TRUE(IsDirectory(P("a/b/c")));
  // The levels it created, outermost first; none that was there.
  EXPECT_EQ(made, (std::vector<std::string>{P("a/b/"), P("a/b/c/")}));
  made.clear();
  EXPECT_TRUE(CreateDirectoryPath(P("a/b/c/"), &made));  // exists already
  EXPECT_TRUE(made.empty());
  // A final separator that is not native still names a level to create.
  const std::string other = P("x") + platform::kOtherSep;
  EXPECT_TRUE(CreateDirectoryPath(other));
  EXPECT_TRUE(IsDirectory(other));
}

TEST_F(Files, CreateDirectoryPathStopsAtAPlainFile) {
  Put(P("a"), "file");
  EXPECT_FALSE(CreateDirectoryPath(P("a/b/c")));
  EXPECT_EQ(Get(P("a")), "file");
  // 255 characters leave no room for the final separator: refused.
  std::string long_path = dir_;
  while (long_path.size() < 255) long_path += 'q';
  EXPECT_FALSE(CreateDirectoryPath(long_path));
}

TEST_F(Files, EraseFileReportsTheError) {
  Put(P("f"), "x");
  EXPECT_TRUE(EraseFile(P("f")));
  EXPECT_FALSE(Exists(P("f")));
  LastFileError = 0;
  EXPECT_FALSE(EraseFile(P("f")));
  EXPECT_NE(LastFileError, 0);
}

TEST_F(Files, CopyFileContentsCopiesEveryBlock) {
  std::string data;
  for (int i = 0; i < 100000; ++i) data += static_cast<char>(i * 7);  // three full blocks and a part
  Put(P("src"), data);
  Put(P("dst"), std::string(200000, 'z'));  // an existing target is truncated
  EXPECT_TRUE(CopyFileContents(P("src"), P("dst"), false));
  EXPECT_EQ(LastFileError, 0);
  EXPECT_EQ(Get(P("dst")), data);
  Put(P("empty"), "");
  EXPECT_TRUE(CopyFileContents(P("empty"), P("empty2"), false));
  EXPECT_EQ(Get(P("empty2")), "");
}

TEST_F(Files, CopyFileContentsRoundsTheTimeToTwoSeconds) {
  Put(P("src"), "notes");
  std::tm local = {};
  local.tm_year = 2024 - 1900;
  local.tm_mon = 5;
  local.tm_mday = 3;
  local.tm_hour = 10;
  local.tm_min = 15;
  local.tm_sec = 37;
  local.tm_isdst = -1;
  const std::time_t when = std::mktime(&local);
  // The file clock and the system clock differ by a whole number of seconds.
  using namespace std::chrono;
  const auto file_now = std::filesystem::file_time_type::clock::now();
  const auto sys_now = system_clock::now();
  auto stamp = file_now + duration_cast<std::filesystem::file_time_type::duration>(
                              system_clock::from_time_t(when) - sys_now);
  stamp = floor<seconds>(stamp + milliseconds(500));
  std::filesystem::last_write_time(P("src"), stamp);

  ASSERT_TRUE(CopyFileContents(P("src"), P("dst"), true));
  EXPECT_EQ(std::filesystem::last_write_time(P("dst")), stamp - seconds(1));
  platform::File copy;
  int error = 0;
  ASSERT_TRUE(copy.OpenRead(P("dst"), &error));
  uint32_t dos = 0;
  ASSERT_TRUE(copy.GetDosTime(&dos));
  EXPECT_EQ(dos >> 16, (44u << 9) | (6u << 5) | 3u);
  EXPECT_EQ(dos & 0xFFFF, (10u << 11) | (15u << 5) | 18u);  // 10:15:36
  // Without KeepTime the copy is stamped now.
  ASSERT_TRUE(CopyFileContents(P("src"), P("now"), false));
  EXPECT_GT(std::filesystem::last_write_time(P("now")), stamp + hours(24));
}

TEST_F(Files, CopyFileContentsFailures) {
  LastFileError = 0;
  EXPECT_FALSE(CopyFileContents(P("missing"), P("dst"), false));
  EXPECT_NE(LastFileError, 0);
  EXPECT_FALSE(Exists(P("dst")));

  Put(P("src"), "keep");
  LastFileError = 0;
  EXPECT_FALSE(CopyFileContents(P("src"), P("no/such/dir/dst"), false));
  EXPECT_NE(LastFileError, 0);

  // Onto itself, also spelled another way: refused, the file untouched.
  EXPECT_FALSE(CopyFileContents(P("src"), P("src"), true));
  EXPECT_FALSE(CopyFileContents(P("src"), P("./src"), true));
  EXPECT_EQ(Get(P("src")), "keep");

  // A source that breaks off (a directory opens on POSIX but cannot be read):
  // the old target stays whole.
  std::filesystem::create_directory(P("folder"));
  Put(P("old"), "old target");
  EXPECT_FALSE(CopyFileContents(P("folder"), P("old"), true));
  EXPECT_EQ(Get(P("old")), "old target");

  // A read-only source is read, not refused.
  std::filesystem::permissions(P("src"), std::filesystem::perms::owner_read);
  EXPECT_TRUE(CopyFileContents(P("src"), P("copy"), false));
  EXPECT_EQ(Get(P("copy")), "keep");
  std::filesystem::permissions(P("src"), std::filesystem::perms::owner_all);
}

TEST_F(Files, RenameReplacing) {
  Put(P("a"), "new");
  Put(P("b"), "old");
  const auto mode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                    std::filesystem::perms::group_read;
  std::filesystem::permissions(P("b"), mode);
  EXPECT_EQ(RenameReplacing(P("a"), P("b")), 0);
  EXPECT_FALSE(Exists(P("a")));
  EXPECT_EQ(Get(P("b")), "new");
  if (!kWindows) {  // the file that takes the target's place takes its bits
    EXPECT_EQ(std::filesystem::status(P("b")).permissions(), mode);
  }

  // An absent source leaves the target alone.
  EXPECT_NE(RenameReplacing(P("a"), P("b")), 0);
  EXPECT_EQ(Get(P("b")), "new");

  // Onto itself: refused, the file kept.
  EXPECT_NE(RenameReplacing(P("b"), P("./b")), 0);
  EXPECT_EQ(Get(P("b")), "new");
}

TEST_F(Files, MoveFileOrCopy) {
  Put(P("a"), "data");
  Put(P("b"), "old");
  EXPECT_EQ(MoveFileOrCopy(P("a"), P("b")), 0);
  EXPECT_FALSE(Exists(P("a")));
  EXPECT_EQ(Get(P("b")), "data");

  EXPECT_NE(MoveFileOrCopy(P("a"), P("b")), 0);
  EXPECT_EQ(Get(P("b")), "data");

  EXPECT_NE(MoveFileOrCopy(P("b"), P("b")), 0);
  EXPECT_EQ(Get(P("b")), "data");
}

// A link the rename refuses to move is not copied instead: what it leads to
// is neither read nor changed.
TEST_F(Files, MoveFileOrCopyLeavesALinkAndWhatItLeadsTo) {
  if (kWindows) GTEST_SKIP() << "symbolic links are made on POSIX";
  Put(P("secret"), "private");
  std::filesystem::permissions(P("secret"), std::filesystem::perms::owner_read);
  std::filesystem::create_symlink(P("secret"), P("a"));
  Put(P("b"), "old");
  EXPECT_NE(MoveFileOrCopy(P("a"), P("b")), 0);
  EXPECT_EQ(Get(P("b")), "old");
  EXPECT_TRUE(std::filesystem::is_symlink(P("a")));
  EXPECT_EQ(std::filesystem::status(P("secret")).permissions(), std::filesystem::perms::owner_read);
}

TEST_F(Files, MoveFileOrCopyAcrossVolumesCopiesWithTheTime) {
  // A memory file system is another volume than the scratch directory.
  const std::string other = kWindows ? "Z:\\dev\\shm\\" : "/dev/shm/";
  if (!IsDirectory(other) || platform::MakeDirectory(other + "zarvek-unit-move") != 0)
    GTEST_SKIP() << "no second volume at " << other;
  const std::string target = other + "zarvek-unit-move" + PathSep + "moved";
  Put(P("a"), "across");
  const auto stamp = std::filesystem::last_write_time(P("a")) - std::chrono::hours(48);
  std::filesystem::last_write_time(P("a"), stamp);
  EXPECT_EQ(MoveFileOrCopy(P("a"), target), 0);
  EXPECT_FALSE(Exists(P("a")));
  EXPECT_EQ(Get(target), "across");
  const auto moved = std::filesystem::last_write_time(target);
  EXPECT_LE(moved, stamp);
  EXPECT_GT(moved, stamp - std::chrono::seconds(3));
  std::filesystem::remove_all(other + "zarvek-unit-move");
}
