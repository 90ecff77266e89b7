#include "screens/main_menu.h"

#include <gtest/gtest.h>

#include "screens/screen_fixture.h"

namespace screens_test {
namespace {

// The number of the highlighted item on a snapshot (0 when none or several).
int Highlighted(const Snapshot& s) {
  int found = 0;
  for (int k = 1; k <= 4; ++k) {
    const uint8_t attr = s.Attr(25, 16 + k);
    EXPECT_TRUE(attr == 31 || attr == 7);
    if (attr == 31) found = found ? -1 : k;
  }
  return found < 0 ? 0 : found;
}

TEST(MainMenu, ItemsAndTheSelectionRules) {
  ScreenFixture f;
  // Every snapshot is taken while the menu waits for the key after it.
  f.Keys({{Shot(), Ext(Key::Up), Shot(), Ext(Key::Up), Shot(), Ch('2'), Ch(' '), Shot()},
          {Ext(Key::Down), Ext(Key::Down), Ext(Key::Down), Shot(), Ext(Key::Down), Shot()},
          // Extended keys other than Up and Down are consumed whole: an
          // extended code 13 must not act as Enter on the last item.
          {Ext(Key::Left), Ext(59), Ext(13), Shot(), Ch(Key::Esc)}});
  RunMainMenu();
  EXPECT_EQ(Console, nullptr);
  EXPECT_EQ(Keyboard, nullptr);
  EXPECT_FALSE(f.keys->exhausted);

  const std::vector<Snapshot>& s = f.shots;
  ASSERT_EQ(s.size(), 7u);
  EXPECT_EQ(s[0].Text(25, 17, 31), "     %  INSTALL ZARVEK BBS     ");
  EXPECT_EQ(s[0].Text(25, 18, 31), "     %  READ WHATS NEW         ");
  EXPECT_EQ(s[0].Text(25, 19, 31), "     %  UPGRADE INFORMATION    ");
  EXPECT_EQ(s[0].Text(25, 20, 31), "     %  ABORT INSTALLATION     ");
  EXPECT_EQ(s[0].Char(30, 17), '%');
  EXPECT_EQ(s[0].Attr(55, 18), 31);
  EXPECT_EQ(s[0].Attr(56, 18), 0);
  const int expected[] = {2, 1, 1, 1, 4, 4, 4};
  for (size_t i = 0; i < s.size(); ++i) EXPECT_EQ(Highlighted(s[i]), expected[i]) << "shot " << i;
}

TEST(MainMenu, EnterOnTheLastItemLeavesWithTheWipe) {
  ScreenFixture f;
  f.Keys({{Ext(Key::Down), Ext(Key::Down), Ch(Key::Enter)}});
  RunMainMenu();
  EXPECT_EQ(Console, nullptr);
  EXPECT_FALSE(f.keys->exhausted);
  // The last thing drawn is the final frame of the wipe.
  ASSERT_FALSE(f.log->writes.empty());
  EXPECT_EQ(f.log->writes.back().text, std::string(37, ' ') + "\xFA---\xFA" + std::string(38, ' '));
}

TEST(MainMenu, QuittingTheFormBringsBackTheBackgroundWithItemOneHighlighted) {
  ScreenFixture f;
  f.Keys(
      {{Ext(Key::Up), Ch(Key::Enter), Shot(), Ch(Key::Esc), Shot(), Ch(Key::Enter), Shot(), Ch(Key::Esc), Ch(Key::Esc)}});
  RunMainMenu();
  const std::vector<Snapshot>& s = f.shots;
  ASSERT_EQ(s.size(), 3u);
  EXPECT_NE(s[0].rows[12].find("Enter the directories"), std::string::npos);
  EXPECT_NE(s[1].rows[12].find("Zarvek BBS Installation Utility"), std::string::npos);
  EXPECT_NE(s[1].rows[22].find("web site"), std::string::npos);
  EXPECT_EQ(Highlighted(s[1]), 1);
  EXPECT_NE(s[2].rows[12].find("Enter the directories"), std::string::npos);
}

TEST(MainMenu, AMissingDocumentChangesNothing) {
  ScreenFixture f;
  f.Keys({{Shot(), Ext(Key::Down), Ch(Key::Enter), Shot(), Ext(Key::Up), Shot(), Ch(Key::Esc)}});
  RunMainMenu();
  const std::vector<Snapshot>& s = f.shots;
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(Highlighted(s[1]), 3);
  EXPECT_EQ(s[2].rows, s[0].rows);
}

}  // namespace
}  // namespace screens_test
