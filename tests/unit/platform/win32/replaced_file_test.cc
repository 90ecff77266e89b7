// A file that replaces another keeps what writing in place kept: the old
// file's access list and attributes. Wine (8.0) derives a file's access list
// from its POSIX mode and does not store one that is set, so there the
// access list compares equal either way and only the attributes show.
#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "test_helpers.h"

namespace {

// The file's access list in the system's text form, "" when it cannot be read.
std::string Dacl(const std::string& path) {
  DWORD needed = 0;
  ::GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  std::vector<char> descriptor(needed);
  if (needed == 0 ||
      !::GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), needed, &needed))
    return std::string();
  char* text = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor.data(), SDDL_REVISION_1,
                                                              DACL_SECURITY_INFORMATION, &text, nullptr))
    return std::string();
  std::string result = text;
  ::LocalFree(text);
  return result;
}

bool SetDacl(const std::string& path, const char* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor, nullptr))
    return false;
  const bool set = ::SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, descriptor) != 0;
  ::LocalFree(descriptor);
  return set;
}

using ReplacedFiles = ScratchDir;

}  // namespace

TEST_F(ReplacedFiles, KeepTheAccessListAndAttributesOfTheFileTheyReplace) {
  // Protected from inheritance, everyone may read, the builtin users may do
  // everything: unlike anything a new file inherits.
  const char* kOwn = "D:P(A;;FR;;;WD)(A;;FA;;;BU)";
  for (bool by_rename : {false, true}) {
    SCOPED_TRACE(by_rename ? "moved" : "published");
    Put(P("target"), "old");
    ASSERT_TRUE(SetDacl(P("target"), kOwn));
    ASSERT_TRUE(::SetFileAttributesA(P("target").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    const std::string kept = Dacl(P("target"));
    ASSERT_FALSE(kept.empty());
    int error = -1;
    if (by_rename) {
      Put(P("source"), "new");
      error = platform::RenameOver(P("source"), P("target"));
    } else {
      platform::NewFile fresh;
      ASSERT_TRUE(fresh.Create(dir_));
      ASSERT_EQ(fresh.file().Write("new", 3), 3);
      error = fresh.Publish(P("target"));
    }
    ASSERT_EQ(error, 0);
    EXPECT_EQ(Get(P("target")), "new");
    EXPECT_EQ(Dacl(P("target")), kept);
    const DWORD attributes = ::GetFileAttributesA(P("target").c_str());
    EXPECT_EQ(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE),
              static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));
    ::SetFileAttributesA(P("target").c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(Listing(dir_), Names{"target"});
  }
}
