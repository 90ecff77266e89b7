// Below an open directory no link is followed, on the kernel's resolution
// and on the walk alike.
#include "platform/posix/beneath.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using platform::OpenBeneath;
using platform::Resolver;

// base/ holds a/b/file, a link to a directory (a/up -> ..), a link to a
// file (a/link -> b/file), a link outside (out -> /), and a FIFO.
class Beneath : public ::testing::TestWithParam<Resolver> {
 protected:
  void SetUp() override {
    std::string dir = (fs::temp_directory_path() / "zunit-beneath-XXXXXX").string();
    ASSERT_NE(::mkdtemp(&dir[0]), nullptr);
    dir_ = dir;
    fs::create_directories(dir_ + "/base/a/b");
    std::ofstream(dir_ + "/base/a/b/file") << "inside";
    fs::create_directory_symlink("..", dir_ + "/base/a/up");
    fs::create_symlink("b/file", dir_ + "/base/a/link");
    fs::create_directory_symlink("/", dir_ + "/base/out");
    ASSERT_EQ(::mkfifo((dir_ + "/base/fifo").c_str(), 0600), 0);
    base_ = ::open((dir_ + "/base").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(base_, 0);
  }
  void TearDown() override {
    ::close(base_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // 0 when `relative` opens, else its errno.
  int Opened(const std::string& relative, int flags = O_RDONLY) {
    const int fd = OpenBeneath(base_, relative, flags, 0, GetParam());
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
  }

  std::string dir_;
  int base_ = -1;
};

TEST_P(Beneath, FollowsNoLinkAndLeavesNoBase) {
  struct Case {
    const char* relative;
    int error;
  };
  const Case cases[] = {
      {"a/b/file", 0},
      {"a/b", 0},
      {"", 0},
      {"a/./b//file", 0},
      {"a/link", ELOOP},          // a link at the last component
      {"a/up/a/b/file", ELOOP},   // a link to a directory on the way
      {"out/etc/passwd", ELOOP},  // a link leading out
      {"../base/a/b/file", EXDEV},
      {"a/missing", ENOENT},
      {"a/b/file/x", ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    EXPECT_EQ(Opened(c.relative), c.error);
  }
}

TEST_P(Beneath, OpensWhatItIsAskedToOnly) {
  // A directory where a directory is asked for; a FIFO opened without
  // waiting for a writer.
  EXPECT_EQ(Opened("a/b/file", O_RDONLY | O_DIRECTORY), ENOTDIR);
  EXPECT_EQ(Opened("fifo", O_RDONLY | O_NONBLOCK), 0);
  // A new nameless file in a directory below the base.
  const int fd = OpenBeneath(base_, "a/b", O_WRONLY | O_TMPFILE, 0600, GetParam());
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ::close(fd);
  EXPECT_EQ(Opened("a/link/", O_RDONLY | O_DIRECTORY), ELOOP);
}

INSTANTIATE_TEST_SUITE_P(Resolvers, Beneath, ::testing::Values(Resolver::Kernel, Resolver::Walk),
                         [](const auto& info) { return info.param == Resolver::Kernel ? "Kernel" : "Walk"; });

}  // namespace
