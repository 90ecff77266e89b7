// The platform's copy between open files (in the kernel on Linux, through the
// buffer elsewhere), positioned reads, and files that appear only when
// complete.
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "test_helpers.h"

namespace {

using platform::kWindows;

using PlatformFiles = ScratchDir;

}  // namespace

// Copies a source chunk by chunk, as extraction and file copies do, and
// records what each call returned.
TEST_F(PlatformFiles, CopyFromGoesChunkByChunkToTheEndOfTheSource) {
  struct Case {
    size_t size, chunk;
    bool from_offset;
    std::vector<int64_t> returns;
  };
  const Case cases[] = {
      {0, 65536, true, {0}},
      {1, 65536, true, {1}},
      {65535, 65536, true, {65535}},
      {65536, 65536, true, {65536, 0}},
      {65537, 65536, true, {65536, 1}},
      {32767, 32768, false, {32767}},
      {32768, 32768, false, {32768, 0}},
      {100000, 32768, false, {32768, 32768, 32768, 1696}},
  };
  std::vector<char> buffer(65536);
  for (const Case& c : cases) {
    const std::string data = Pattern(c.size);
    Put(P("src"), data);
    platform::File in;
    platform::NewFile fresh;
    ASSERT_TRUE(in.OpenRead(P("src")));
    ASSERT_TRUE(fresh.Create(dir_));
    platform::File& out = fresh.file();
    int64_t offset = 0;
    std::vector<int64_t> returns;
    for (;;) {
      const int64_t got = out.CopyFrom(in, c.from_offset ? &offset : nullptr, c.chunk, buffer.data());
      returns.push_back(got);
      if (got != static_cast<int64_t>(c.chunk)) break;
    }
    ASSERT_EQ(fresh.Publish(P("dst")), 0);
    EXPECT_EQ(returns, c.returns) << c.size;
    EXPECT_EQ(Get(P("dst")), data) << c.size;
    if (c.from_offset) {
      EXPECT_EQ(offset, static_cast<int64_t>(c.size));
    }
  }
}

TEST_F(PlatformFiles, CopyFromAnOffsetStopsShortAtTheEnd) {
  Put(P("src"), Pattern(100));
  platform::File in;
  platform::NewFile fresh;
  ASSERT_TRUE(in.OpenRead(P("src")));
  ASSERT_TRUE(fresh.Create(dir_));
  platform::File& out = fresh.file();
  std::vector<char> buffer(64);
  int64_t offset = 90;
  EXPECT_EQ(out.CopyFrom(in, &offset, 64, buffer.data()), 10);
  EXPECT_EQ(offset, 100);
  EXPECT_EQ(out.CopyFrom(in, &offset, 64, buffer.data()), 0);
  offset = 500;  // past the end, as a size field of a short archive may point
  EXPECT_EQ(out.CopyFrom(in, &offset, 64, buffer.data()), 0);
  EXPECT_EQ(out.CopyFrom(in, &offset, 0, buffer.data()), 0);
  ASSERT_EQ(fresh.Publish(P("dst")), 0);
  EXPECT_EQ(Get(P("dst")), Pattern(100).substr(90));
}

TEST_F(PlatformFiles, CopyFromIntoAFileThatTakesNothingFails) {
  Put(P("src"), Pattern(1000));
  Put(P("dst"), "");
  for (bool from_offset : {true, false}) {
    platform::File in, out;
    ASSERT_TRUE(in.OpenRead(P("src")));
    ASSERT_TRUE(out.OpenRead(P("dst")));  // not writable
    std::vector<char> buffer(1000);
    int64_t offset = 0;
    EXPECT_EQ(out.CopyFrom(in, from_offset ? &offset : nullptr, 1000, buffer.data()), -1) << from_offset;
  }
}

// Files whose size the kernel does not know cannot be copied in the kernel;
// the bytes come through the buffer all the same.
TEST_F(PlatformFiles, CopyFromAFileTheKernelCannotCopy) {
  if (kWindows || !std::filesystem::exists("/proc/self/status")) GTEST_SKIP() << "needs /proc";
  platform::File in;
  platform::NewFile fresh;
  ASSERT_TRUE(in.OpenRead("/proc/version"));
  ASSERT_TRUE(fresh.Create(dir_));
  platform::File& out = fresh.file();
  std::vector<char> buffer(32768);
  int64_t total = 0, got = 0;
  while ((got = out.CopyFrom(in, nullptr, buffer.size(), buffer.data())) > 0) total += got;
  EXPECT_EQ(got, 0);
  ASSERT_EQ(fresh.Publish(P("dst")), 0);
  std::ifstream version("/proc/version", std::ios::binary);
  const std::string expected((std::istreambuf_iterator<char>(version)), std::istreambuf_iterator<char>());
  EXPECT_GT(total, 0);
  EXPECT_EQ(Get(P("dst")), expected);
}

TEST_F(PlatformFiles, ReadAtIgnoresThePosition) {
  Put(P("src"), "0123456789");
  platform::File in;
  ASSERT_TRUE(in.OpenRead(P("src")));
  char bytes[8] = {};
  EXPECT_EQ(in.Read(bytes, 2), 2);
  EXPECT_EQ(in.ReadAt(bytes, 4, 5), 4);
  EXPECT_EQ(std::string(bytes, 4), "5678");
  EXPECT_EQ(in.ReadAt(bytes, 8, 7), 3);  // short at the end
  EXPECT_EQ(std::string(bytes, 3), "789");
  EXPECT_EQ(in.ReadAt(bytes, 8, 10), 0);
  EXPECT_EQ(in.ReadAt(bytes, 8, 99), 0);
}

TEST_F(PlatformFiles, NewFileAppearsOnlyWhenPublished) {
  platform::NewFile fresh;
  ASSERT_TRUE(fresh.Create(dir_));
  const std::string data = Pattern(70000);
  ASSERT_EQ(fresh.file().Write(data.data(), data.size()), static_cast<int64_t>(data.size()));
  EXPECT_FALSE(Exists(P("target")));
  EXPECT_EQ(fresh.Publish(P("target")), 0);
  EXPECT_EQ(Get(P("target")), data);
  EXPECT_EQ(Listing(dir_), Names{"target"});
}

TEST_F(PlatformFiles, NewFileReplacesAnExistingFileKeepingItsMode) {
  Put(P("target"), "old contents, longer than the new ones");
  std::filesystem::permissions(P("target"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                                std::filesystem::perms::group_read);
  const auto mode = std::filesystem::status(P("target")).permissions();
  platform::NewFile fresh;
  ASSERT_TRUE(fresh.Create(dir_));
  ASSERT_EQ(fresh.file().Write("new", 3), 3);
  EXPECT_EQ(fresh.Publish(P("target")), 0);
  EXPECT_EQ(Get(P("target")), "new");
  if (!kWindows) {
    EXPECT_EQ(std::filesystem::status(P("target")).permissions(), mode);
  }
  EXPECT_EQ(Listing(dir_), Names{"target"});  // no temporary name stays behind
}

TEST_F(PlatformFiles, NewFileDiscardedOrUnpublishableLeavesNothing) {
  Put(P("keep"), "kept");
  {
    platform::NewFile fresh;
    ASSERT_TRUE(fresh.Create(dir_));
    ASSERT_EQ(fresh.file().Write("partial", 7), 7);
    fresh.Discard();
  }
  {
    platform::NewFile fresh;  // dropped without a word
    ASSERT_TRUE(fresh.Create(dir_));
    ASSERT_EQ(fresh.file().Write("partial", 7), 7);
  }
  {
    platform::NewFile fresh;  // its target's directory is gone
    ASSERT_TRUE(fresh.Create(dir_));
    EXPECT_NE(fresh.Publish(P("missing/target")), 0);
  }
  EXPECT_EQ(Listing(dir_), Names{"keep"});

  platform::NewFile fresh;
  int error = 0;
  EXPECT_FALSE(fresh.Create(P("missing") + PathSep, &error));
  EXPECT_NE(error, 0);
}

// A file the user may not write is not replaced (root may write it on POSIX,
// as it may in place).
TEST_F(PlatformFiles, NewFileLeavesAProtectedTargetAsItWas) {
  Put(P("target"), "old");
  std::filesystem::permissions(P("target"), std::filesystem::perms::owner_read);
  if (std::ofstream(P("target"), std::ios::app)) GTEST_SKIP() << "this user may write every file";
  platform::NewFile fresh;
  ASSERT_TRUE(fresh.Create(dir_));
  ASSERT_EQ(fresh.file().Write("new", 3), 3);
  EXPECT_NE(fresh.Publish(P("target")), 0);
  EXPECT_EQ(Get(P("target")), "old");
  EXPECT_EQ(Listing(dir_), Names{"target"});
  std::filesystem::permissions(P("target"), std::filesystem::perms::owner_all);
}

// A temporary name left by a dead run goes when the next new file is made in
// its directory; names that only look alike stay.
TEST_F(PlatformFiles, NewFileRemovesWhatADeadRunLeft) {
  const std::string leftover = kWindows ? "~0bad" : ".zrvtmp-0badcafe";
  const std::vector<std::string> kept = {"~0bad.txt", "~0bag", "zrvtmp-1", "target"};
  Put(P(leftover), "half");
  for (const std::string& name : kept) Put(P(name), name);
  platform::NewFile fresh;
  ASSERT_TRUE(fresh.Create(dir_));
  ASSERT_EQ(fresh.file().Write("new", 3), 3);
  EXPECT_EQ(fresh.Publish(P("target")), 0);
  EXPECT_EQ(Listing(dir_), (Names{"target", "zrvtmp-1", "~0bad.txt", "~0bag"}));
  EXPECT_EQ(Get(P("target")), "new");
}

TEST_F(PlatformFiles, NotFoundIsToldFromOtherFailures) {
  Put(P("plain"), "x");
  for (const std::string& missing : {P("none"), P("nodir/none"), P("plain/none")}) {
    platform::File file;
    int error = 0;
    EXPECT_FALSE(file.OpenRead(missing, &error)) << missing;
    EXPECT_TRUE(platform::IsNotFoundError(error)) << missing;
  }
  EXPECT_FALSE(platform::IsNotFoundError(0));
  EXPECT_FALSE(platform::IsNotFoundError(platform::RefusedError()));
}
