// Where each file goes: every file group's destination and record place,
// theme.ini's move, the configuration files (Windows: in any case, as the
// file system compares names), the files replace refreshes (by name, byte
// for byte), and a record's place back to the same placement.
#include <gtest/gtest.h>

#include <string>

#include "engine/install_engine.h"
#include "engine/placement.h"
#include "test_helpers.h"

namespace {

// PlaceEntry and PlacePath are given no directories, so the fixture sets the shared installation
// paths anew before each test.
class PlacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Data and themes get roots outside /s/, so a file placed below the wrong base cannot pass as
    // a subdirectory of the system path. A fatal failure here keeps the test body from running.
    ASSERT_FALSE(SetInstallPaths({Native("/s/"), Native("/d/"), ShortString(), ShortString(), Native("/t/")}));
  }
};

TEST_F(PlacementTest, EachEntryHasItsDirectoryPlaceAndKind) {
  const bool windows = platform::kWindows;
  const struct {
    const char* group;
    const char* name;
    const char* base;     // slashed
    const char* below;    // where it stays
    // Differs from below in one row only: theme.ini of group TEXT is written to default/text/ with
    // its group and then belongs in default/. The theme.ini of MENUS stays where it arrives.
    const char* arrival;  // where its group writes it
    // A record place starts with system/, data/ or theme/ instead of the real directory and has
    // forward slashes on every platform, so it is compared without Native.
    const char* place;
    // 0 is zarvek.dat, 1 mbases.dat, 2 fbases.dat and -1 any other file. The group counts too:
    // zarvek.dat among the DOCS is -1.
    int config;
    // Needs the right group and the exact spelling: zvd.exe is refreshed from ROOT but not from
    // DATA, and ZVD.EXE is not refreshed even on Windows.
    bool refreshed;
  } cases[] = {
      {"ROOT", "zvd.exe", "/s/", "zvd.exe", "zvd.exe", "system/zvd.exe", -1, true},
      {"ROOT", "ZVD.EXE", "/s/", "ZVD.EXE", "ZVD.EXE", "system/ZVD.EXE", -1, false},
      {"ROOT", "zvd.exe.bak", "/s/", "zvd.exe.bak", "zvd.exe.bak", "system/zvd.exe.bak", -1, false},
      {"ROOT", "zarvek.dat", "/s/", "zarvek.dat", "zarvek.dat", "system/zarvek.dat", 0, false},
      {"ROOT", "ZARVEK.DAT", "/s/", "ZARVEK.DAT", "ZARVEK.DAT", windows ? "system/zarvek.dat" : "system/ZARVEK.DAT",
       windows ? 0 : -1, false},
      {"DATA", "prompts.dat", "/d/", "prompts.dat", "prompts.dat", "data/prompts.dat", -1, true},
      {"DATA", "mbases.dat", "/d/", "mbases.dat", "mbases.dat", "data/mbases.dat", 1, false},
      {"DATA", "FBases.Dat", "/d/", "FBases.Dat", "FBases.Dat", windows ? "data/fbases.dat" : "data/FBases.Dat",
       windows ? 2 : -1, false},
      {"DATA", "zvd.exe", "/d/", "zvd.exe", "zvd.exe", "data/zvd.exe", -1, false},
      {"TEXT", "logoff.asc", "/t/", "default/text/logoff.asc", "default/text/logoff.asc",
       "theme/default/text/logoff.asc", -1, false},
      {"TEXT", "theme.ini", "/t/", "default/theme.ini", "default/text/theme.ini", "theme/default/theme.ini", -1,
       false},
      {"MENUS", "theme.ini", "/t/", "default/menus/theme.ini", "default/menus/theme.ini",
       "theme/default/menus/theme.ini", -1, false},
      {"SCRIPT", "a.mps", "/t/", "default/scripts/a.mps", "default/scripts/a.mps", "theme/default/scripts/a.mps", -1,
       false},
      {"DOCS", "prompts.dat", "/s/", "docs/prompts.dat", "docs/prompts.dat", "system/docs/prompts.dat", -1, false},
      {"DOCS", "zarvek.dat", "/s/", "docs/zarvek.dat", "docs/zarvek.dat", "system/docs/zarvek.dat", -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.group) + "/" + c.name);
    const int group = FileGroupIndex(PString<6>(c.group));
    // Stops the test before a negative index could reach PlaceEntry.
    ASSERT_GE(group, 0);
    const Placement p = PlaceEntry(group, c.name);
    EXPECT_EQ(p.BaseDir, Native(c.base));
    EXPECT_EQ(p.Path(), Native(c.base) + Native(c.below));
    EXPECT_EQ(p.FilePlace().base, Native(c.base));
    EXPECT_EQ(p.FilePlace().below, Native(c.below));
    EXPECT_EQ(p.ArrivalFilePlace().below, Native(c.arrival));
    EXPECT_EQ(p.ArrivalPath(), Native(c.base) + Native(c.arrival));
    // Its group writes every file in the one directory it makes once.
    EXPECT_EQ(ArrivalDirectory(group).Child(c.name).Joined(), p.ArrivalFilePlace().Joined());
    EXPECT_EQ(p.Place(), c.place);
    EXPECT_EQ(p.Config, c.config);
    EXPECT_EQ(p.Refreshed, c.refreshed);
    // The record's place leads back to where the file stays.
    const Placement back = PlacePath(p.Place());
    // (A configuration file's place is spelt as the update writes it.)
    if (!p.IsConfig()) {
      // On Windows ZARVEK.DAT has the place system/zarvek.dat, which leads back to a path in lower
      // case; hence the exception for configuration files.
      EXPECT_EQ(back.Path(), p.Path());
    }
    // Turning a place into a placement and back must change nothing. theme/default/theme.ini shows
    // no trace of the text directory it arrived in, yet has to give the same place again.
    EXPECT_EQ(back.Place(), p.Place());
    EXPECT_EQ(back.Config, p.Config);
    EXPECT_EQ(back.Refreshed, p.Refreshed);
  }
}

TEST_F(PlacementTest, ReplaceRefreshesByNameAlone) {
  const struct {
    const char* name;
    const char* base;  // "" when nothing is refreshed
    const char* place;
  } cases[] = {
      {"zvd.exe", "/root/", "system/zvd.exe"},       {"zide.exe", "/root/", "system/zide.exe"},
      {"prompts.dat", "/data/", "data/prompts.dat"}, {"ZVD.EXE", "", ""},
      {"zvd.ex", "", ""},                            {"Prompts.dat", "", ""},
      {"zarvek.dat", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The directories come in as arguments, and they differ from the fixture's /s/ and /d/, so a
    // result built from InstallPaths would fail.
    const auto p = RefreshPlacement(c.name, Native("/root/"), Native("/data/"));
    // An empty base stands for no placement. The whole name has to match: zvd.ex, one letter
    // short, gives none, and neither does the configuration file zarvek.dat.
    ASSERT_EQ(p.has_value(), *c.base != '\0');
    if (!p) continue;
    EXPECT_EQ(p->Path(), Native(c.base) + c.name);
    EXPECT_EQ(p->Place(), c.place);
    EXPECT_TRUE(p->Refreshed);
  }
}

TEST_F(PlacementTest, ReleaseNotesGoWithTheDocumentation) {
  // The same directory that PlaceEntry gives the DOCS group.
  EXPECT_EQ(ReleaseNoteCopy("whatsnew.txt").Path(), Native("/s/docs/whatsnew.txt"));
}

TEST_F(PlacementTest, GroupsKeepTheirNamesAndRows) {
  // The order matters because a group's index selects its row in FileGroups. If FileGroupCount
  // grew without a name added here, the last pointer would be null and the comparison below would
  // fail.
  const char* groups[FileGroupCount] = {"ROOT", "DATA", "TEXT", "MENUS", "SCRIPT", "DOCS"};
  for (int i = 0; i < FileGroupCount; ++i) {
    EXPECT_STREQ(FileGroups[i].Group, groups[i]);
    // Screen rows follow the index without gaps, from 14 for ROOT to 19 for DOCS.
    EXPECT_EQ(FileGroups[i].ScreenRow, 14 + i);
  }
}

}  // namespace
