// Giving a file its name while another process holds the target open (a
// virus scanner, a backup client, a running program), and the forms a
// target's path may take.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "test_helpers.h"

namespace {

// The target held open by another thread, as another process would hold it,
// from the start until `hold_ms` have passed; made read-only after
// `read_only_after_ms` when that is not negative.
class Holder {
 public:
  Holder(const std::string& path, DWORD share, int hold_ms, int read_only_after_ms) {
    handle_ = ::CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(handle_, INVALID_HANDLE_VALUE) << path;
    thread_ = std::thread([=] {
      if (read_only_after_ms >= 0) {
        ::Sleep(static_cast<DWORD>(read_only_after_ms));
        ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
      }
      ::Sleep(static_cast<DWORD>(hold_ms - std::max(read_only_after_ms, 0)));
      ::CloseHandle(handle_);
    });
  }
  ~Holder() { thread_.join(); }

 private:
  HANDLE handle_;
  std::thread thread_;
};

class HeldTargets : public ScratchDir {
 protected:
  Names InScratch() { return Listing(root_.string()); }
  // Gives `target` the content (by NewFile, or by RenameOver from "source").
  int Give(bool by_rename, const std::string& target, const std::string& content = "new") {
    if (by_rename) {
      Put(P("source"), content);
      return platform::RenameOver(P("source"), target);
    }
    platform::NewFile fresh;
    EXPECT_TRUE(fresh.Create(dir_));
    EXPECT_EQ(fresh.file().Write(content.data(), content.size()), static_cast<int64_t>(content.size()));
    return fresh.Publish(target);
  }
  // Each form names the scratch directory (ends with a separator, or is
  // empty or a drive for the current directory): a file published or moved
  // there, new and then replacing, is found through the plain path, and no
  // temporary file stays.
  void ExpectEveryFormNamesTheTarget(const std::vector<std::pair<const char*, std::string>>& forms) {
    std::vector<std::string> names;
    for (size_t i = 0; i < forms.size(); ++i) {
      SCOPED_TRACE(std::string(forms[i].first) + ": " + forms[i].second);
      for (bool by_rename : {false, true}) {
        const std::string name = "t" + std::to_string(i) + (by_rename ? "-moved" : "-published");
        EXPECT_EQ(Give(by_rename, forms[i].second + name, "first"), 0);
        EXPECT_EQ(Give(by_rename, forms[i].second + name, "second"), 0);
        EXPECT_EQ(Get(P(name)), "second");
        names.push_back(name);
      }
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(InScratch(), names);
  }
};

}  // namespace

// A moment's hold is waited out; a hold past the waits fails after about a
// second as a file in use, leaving the old target and no temporary file; a
// target that is, or becomes while waited for, read-only is refused. A
// holder that shares deletion does not hold the file back where the system
// offers the rename with POSIX semantics (Windows 10 1607 and later, on
// NTFS); where it does not (wine), it reads as in use too.
TEST_F(HeldTargets, ReplacingWaitsForAMomentsHoldOnly) {
  const DWORD kAllShared = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  struct Case {
    const char* what;
    DWORD share;
    int hold_ms;  // 0: not held
    int read_only_after_ms;
    int error;  // -1: 0 at once, or ERROR_SHARING_VIOLATION past the waits, as the system allows
  };
  const Case cases[] = {
      {"held a moment, shared for reading", FILE_SHARE_READ, 150, -1, 0},
      {"held a moment, shared for everything", kAllShared, 150, -1, 0},
      {"held past the waits", FILE_SHARE_READ, 2500, -1, ERROR_SHARING_VIOLATION},
      {"held past the waits, shared for everything", kAllShared, 2500, -1, -1},
      {"read-only from the start", kAllShared, 0, 0, ERROR_FILE_READ_ONLY},
      {"read-only while held", kAllShared, 600, 100, ERROR_FILE_READ_ONLY},
  };
  for (bool by_rename : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (by_rename ? ", moved" : ", published"));
      Put(P("target"), "old");
      if (c.hold_ms == 0 && c.read_only_after_ms == 0)
        ::SetFileAttributesA(P("target").c_str(), FILE_ATTRIBUTE_READONLY);
      int error = -1;
      {
        std::unique_ptr<Holder> holder;
        if (c.hold_ms > 0) holder.reset(new Holder(P("target"), c.share, c.hold_ms, c.read_only_after_ms));
        error = Give(by_rename, P("target"));
      }
      if (c.error == -1) {
        EXPECT_TRUE(error == 0 || error == ERROR_SHARING_VIOLATION) << error;
      } else {
        EXPECT_EQ(error, c.error);
      }
      EXPECT_EQ(Get(P("target")), error == 0 ? "new" : "old");
      const std::vector<std::string> left = {"source", "target"};
      EXPECT_EQ(InScratch(), by_rename && error != 0 ? left : std::vector<std::string>{"target"});
      ::SetFileAttributesA(P("target").c_str(), FILE_ATTRIBUTE_NORMAL);
      platform::RemoveFile(P("source"));
    }
  }
}

// The target's path as the program may be given it: drive-absolute, with
// forward slashes, relative to the current directory (of the process, or of
// a drive), and in the \\?\ and \\.\ forms.
TEST_F(HeldTargets, EveryLocalPathFormNamesTheTarget) {
  ASSERT_EQ(dir_[1], ':') << dir_;
  char cwd[MAX_PATH];
  ASSERT_NE(::GetCurrentDirectoryA(MAX_PATH, cwd), 0u);
  ASSERT_EQ(platform::ChangeDirectory(dir_), 0);
  std::string slashes = dir_;
  std::replace(slashes.begin(), slashes.end(), '\\', '/');
  ExpectEveryFormNamesTheTarget({{"drive-absolute", dir_},
                                 {"forward slashes", slashes},
                                 {"relative", ""},
                                 {"relative to the drive", dir_.substr(0, 2)},
                                 {"dot-dot", "..\\" + root_.filename().string() + "\\"},
                                 {"\\\\?\\", "\\\\?\\" + dir_},
                                 {"\\\\.\\", "\\\\.\\" + dir_}});
  platform::ChangeDirectory(cwd);
}

// A network path, through the drive's administrative share on this machine.
TEST_F(HeldTargets, EveryNetworkPathFormNamesTheTarget) {
  ASSERT_EQ(dir_[1], ':') << dir_;
  const std::string share = std::string("localhost\\") + dir_[0] + "$" + dir_.substr(2);
  if (!platform::IsDirectoryPath("\\\\" + share))
    GTEST_SKIP() << "no share \\\\" << share << " (under wine: a link dosdevices/unc/localhost/c$ to drive_c)";
  ExpectEveryFormNamesTheTarget({{"UNC", "\\\\" + share}, {"\\\\?\\UNC", "\\\\?\\UNC\\" + share}});
}
