// The screen style of the interactive run: the run's status lines and
// notices (screens/screen_progress.h), and the fatal error screen.
#include <gtest/gtest.h>

#include "engine/install_engine.h"
#include "screens/screen_progress.h"
#include "screens/directory_form.h"
#include "screens/run_install.h"
#include "screens/screen_effects.h"
#include "screens/screen_fixture.h"
#include "support/files.h"

namespace screens_test {
namespace {

TEST(ScreenStyle, StatusLinesFill45ColumnsFromColumn23) {
  ScreenFixture f;
  Console->WriteXY(1, 13, 14, std::string(80, 'x'));
  ShowStatusLine(13, TreeStatusText);
  const Snapshot s = TakeSnapshot(*Console);
  EXPECT_EQ(s.Text(21, 13, 49), "xx[\xFB] Creating directories..." + std::string(18, ' ') + "xx");
  EXPECT_EQ(s.Attr(23, 13), 8);
  EXPECT_EQ(s.Attr(24, 13), 15);
  EXPECT_EQ(s.Attr(27, 13), 7);
  EXPECT_EQ(s.Attr(67, 13), 8);
}

TEST(ScreenStyle, NoticesInLightRedReplaceEachOther) {
  ScreenFixture f;
  const std::string long_path(70, 'p');
  ShowNotice(NoticeRow, "Unable to update: " + long_path);
  Snapshot s = TakeSnapshot(*Console);
  EXPECT_EQ(s.Text(1, 20, 79), ("Unable to update: " + long_path).substr(0, 79));
  EXPECT_EQ(s.Attr(1, 20), 12);
  ShowNotice(NoticeRow, "Unable to update: /x|07y");
  s = TakeSnapshot(*Console);
  EXPECT_EQ(s.Text(1, 20, 79),
            std::string(22, ' ') + "Unable to update: /x|07y" + std::string(33, ' '));
  EXPECT_EQ(s.Attr(23, 20), 12);
  EXPECT_EQ(s.Attr(79, 20), 12);
}

#if GTEST_HAS_DEATH_TEST
// A re-based directory that no longer fits its 80-character field is refused
// on the fatal error screen before anything is created, and the program ends
// with exit code 0.
TEST(ScreenStyleDeathTest, PathTooLongEndsOnTheFatalErrorScreen) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string sep(1, PathSep);
  const std::string data = sep + std::string(39, 'q');
  const std::string system = sep + "zarvek-overlong-test" + std::string(19, 'e');
  const auto run = [&] {
    ScreenFixture f;
    // System "/" (emptied), data "/qqq..." (40), then a 40-character system
    // directory: the data directory grows to 81 characters.
    f.Keys({std::vector<Step>(12, Ch(Key::Backspace)),
            {Ch(Key::Enter)},
            std::vector<Step>(60, Ch(Key::Backspace)),
            Typed(data),
            {Ext(Key::Up)},
            Typed(system.substr(1)),
            {Ext(Key::F2), PrintScreen(), Ch('x')}});
    PathChoice choice;
    if (DirectoryForm(&choice)) RunInstall(choice);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
              "\\|" + std::string(10, ' ') + "ERROR: Path too long: .zarvek-overlong-test");
  EXPECT_FALSE(IsDirectory(system + sep));
}
#endif

}  // namespace
}  // namespace screens_test
