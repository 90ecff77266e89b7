// install.sum's places (engine/install_record.h): what a record read from
// an installation may name, and the places that would lead out of the
// installation's directories, refused with their line.
#include "engine/install_record.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/file_system.h"

namespace {

// Hash and size with the space after them, so that appending a place and a newline completes a
// record line.
const std::string kLine = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad 3 ";

TEST(InstallRecord, PlacesItTakes) {
  // The last place has a name of exactly 80 characters, the longest one accepted.
  const std::string places[] = {
      "system/zvd.exe", "data/prompts.dat", "theme/default/theme.ini", "theme/default/text/log off.ans",
      "system/docs/whatsnew.txt", "system/" + std::string(80, 'n'),
  };
  std::string text = "release 1.12 A47\n";
  for (const std::string& place : places) text += kLine + place + "\n";
  // A copied release note may be larger than an archive entry.
  text += "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad 4294967296 system/docs/upgrade.txt\n";
  SumList record;
  // An empty string means success; otherwise the parser returns the message. The asserts here and
  // on the line count stop the test before it indexes Lines.
  ASSERT_EQ(ParseInstallRecord(text, &record), "");
  EXPECT_EQ(record.Version, "1.12 A47");
  ASSERT_EQ(record.Lines.size(), 7u);
  // The path runs to the end of the line, so the space in the name does not cut it.
  EXPECT_EQ(record.Lines[3].Path, "theme/default/text/log off.ans");
  // 4294967296 is 2^32, one more than 32 bits can hold, so the size needs a wider type.
  EXPECT_EQ(record.Lines[6].Size, 4294967296);
  // Formatting must give back the parsed text byte for byte, the release line and the last newline
  // included.
  EXPECT_EQ(FormatSumList(record), text);
}

TEST(InstallRecord, PlacesThatLeaveTheirDirectoryAreRefused) {
  const struct {
    std::string place, reason;
  } cases[] = {
      {"zvd.exe", "does not begin with system/, data/ or theme/"},
      {"system", "does not begin with system/, data/ or theme/"},
      {"logs/x.log", "does not begin with system/, data/ or theme/"},
      {"systems/x", "does not begin with system/, data/ or theme/"},
      {"/etc/passwd", "does not begin with system/, data/ or theme/"},
      {"system/", "holds a name the installer refuses: empty name"},
      {"system/docs//a", "holds a name the installer refuses: empty name"},
      {"system/../zvd.exe", "holds a name the installer refuses: names a directory"},
      {"theme/default/./theme.ini", "holds a name the installer refuses: names a directory"},
      {"data/..\\..\\x", "holds a name the installer refuses: contains a path separator"},
      {"data/c:x", "holds a name the installer refuses: contains a drive or stream colon"},
      {"system/" + std::string(81, 'n'), "holds a name longer than 80 characters"},
      {"system/dddddd/" + std::string(80, 'n') + "/" + std::string(80, 'n') + "/" + std::string(80, 'n'),
       "longer than 255 characters"},  // 256
  };
  for (const auto& c : cases) {
    SumList record;
    // A path is quoted up to its 255th byte.
    const std::string quoted = c.place.size() > 255 ? c.place.substr(0, 255) + "..." : c.place;
    EXPECT_EQ(ParseInstallRecord("release 1\n" + kLine + c.place + "\n", &record),
              "line 2: the path \"" + quoted + "\": " + c.reason)
        << c.place;
  }
}

TEST(InstallRecord, NamesFollowThisPlatformsRule) {
  // What the installer writes on Linux may be a name Windows refuses.
  SumList record;
  // Windows reserves AUX even with an extension, so the same record parses on one platform and is
  // refused on the other.
  EXPECT_EQ(ParseInstallRecord("release 1\n" + kLine + "data/aux.txt\n", &record),
            platform::kWindows ? "line 2: the path \"data/aux.txt\": holds a name the installer refuses: is a device "
                                 "name on Windows"
                               : "");
}

}  // namespace

namespace {

// The copies an upgrade writes beside a file, told from the release's own files.
TEST(InstallRecord, CopiedPlaceNamesTheFileACopyIsBeside) {
  const struct {
    const char* place;
    const char* copied;
  } cases[] = {
      {"theme/default/menus/main.mnu.new", "theme/default/menus/main.mnu"},
      {"theme/default/menus/main.mnu.new2", "theme/default/menus/main.mnu"},
      {"system/zvd.exe.new99", "system/zvd.exe"},
      {"theme/default/menus/main.mnu", ""},
      {"system/zvd.exe.new1", ""},    // the first copy has no number
      {"system/zvd.exe.new02", ""},   // nor a leading zero
      {"system/zvd.exe.new100", ""},  // beyond the names tried
      {"system/zvd.exe.old", ""},     // the operator's copy has no line
      {"system/.new", ""},
      {".new", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CopiedPlace(c.place), c.copied) << c.place;
}

}  // namespace
