/*
 * Runs the document viewer on temporary files with scripted keys and checks the text rows, the
 * percentage and the shade bar in the footer. View writes the file, queues the keys, runs the
 * viewer until a key ends it and returns the snapshots taken by Shot() steps; Row, Percent and
 * Level read the parts of a snapshot. The fixture lives as long as one test, so shots and device
 * writes pile up over several calls of View within it.
 */
#include "screens/document_viewer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "screens/screen_fixture.h"

namespace screens_test {
namespace {

class ViewerTest : public ::testing::Test {
 protected:
  // Writes a document of `count` lines "line N" (or the given text) and runs
  // the viewer on it with the keys; returns the snapshots.
  std::vector<Snapshot> View(const std::string& content,
                             std::initializer_list<std::vector<Step>> keys) {
    const std::string name = ::testing::TempDir() + "viewer_doc.txt";
    // Binary mode keeps "\r\n" and "\n" as given on every platform. The unnamed stream closes at
    // the end of the statement, so the content is on file before the viewer opens it.
    std::ofstream(name, std::ios::binary) << content;
    f_.Keys(keys);
    ViewDocument(name);
    std::remove(name.c_str());
    EXPECT_FALSE(f_.keys->exhausted);
    return f_.shots;
  }
  static std::string Numbered(int count) {
    std::string s;
    for (int n = 1; n <= count; ++n) s += "line " + std::to_string(n) + "\n";
    return s;
  }
  // The line number shown on text row 11 + k.
  static std::string Row(const Snapshot& s, int k) {
    // Rows are stored from index 0, so text row 11 is index 10. On a blank row the search finds
    // nothing, and npos + 1 wraps to 0, which gives an empty string.
    const std::string& r = s.rows[10 + k];
    return r.substr(0, r.find_last_not_of(' ') + 1);
  }
  static std::string Percent(const Snapshot& s) { return s.Text(53, 25, 8); }
  // The number of lit cells of the shade bar (-1 when the bar is malformed).
  static int Level(const Snapshot& s) {
    static const uint8_t glyph[10] = {178, 176, 177, 178, 219, 176, 177, 178, 219, 219};
    static const uint8_t attr[10] = {1, 25, 25, 25, 25, 27, 27, 27, 11, 15};
    if (s.Text(64, 25, 2) != " [" || s.Text(76, 25, 2) != "] ") return -1;
    int lit = 0;
    // Counts matching cells from the left and stops at the first that differs. Glyph and colour
    // are both compared, because some lit cells use the same glyph 176 as unlit ones.
    while (lit < 10 && s.Char(66 + lit, 25) == glyph[lit] && s.Attr(66 + lit, 25) == attr[lit])
      ++lit;
    // Every cell after the lit run must be unlit; a lit cell behind a gap makes the bar malformed
    // instead of adding to the level.
    for (int c = lit; c < 10; ++c)
      if (s.Char(66 + c, 25) != 176 || s.Attr(66 + c, 25) != 8) return -1;
    return lit;
  }
  ScreenFixture f_;
};

TEST_F(ViewerTest, FirstAndLastPageOfA112LineDocument) {
  const auto s = View(Numbered(112), {{Shot(), Ext(Key::End), Shot(), Ch(Key::Esc)}});
  ASSERT_EQ(s.size(), 2u);
  for (int k = 0; k < 13; ++k) EXPECT_EQ(Row(s[0], k), "line " + std::to_string(1 + k));
  EXPECT_EQ(Percent(s[0]), " [  1%] ");
  EXPECT_EQ(Level(s[0]), 0);
  // A page has 13 rows, so the last page of 112 lines starts at 112 - 13 + 1 = 100.
  for (int k = 0; k < 13; ++k) EXPECT_EQ(Row(s[1], k), "line " + std::to_string(100 + k));
  EXPECT_EQ(Percent(s[1]), " [100%] ");
  EXPECT_EQ(Level(s[1]), 10);

  // The banner above, the footer below.
  EXPECT_NE(s[0].rows[3].find('\xDB'), std::string::npos);
  EXPECT_EQ(s[0].Char(1, 25), 220);
  EXPECT_EQ(s[0].Attr(1, 25), 8);
  EXPECT_EQ(s[0].Attr(3, 25), 7);
  // The temporary directory differs between machines, so only the first character of the shown
  // path is compared.
  EXPECT_EQ(s[0].Text(2, 25, 2), " " + ::testing::TempDir().substr(0, 1));
  EXPECT_EQ(s[0].Attr(53, 25), 8);
  EXPECT_EQ(s[0].Attr(1, 11), 7);
}

TEST_F(ViewerTest, PagingAndClamping) {
  const auto s =
      View(Numbered(112),
           {{Shot(),     Ext(Key::Home),  Shot(),     Ext(Key::Up),  Shot(),     Ext(Key::PgUp), Shot(),
             Ext(Key::Left), Shot(),      Ext(Key::Down), Shot(),    Ext(Key::PgDn), Shot(),     Ext(Key::Right),
             Shot(),     Ext(Key::Left),  Shot(),     Ext(Key::End), Ext(Key::Down), Shot(),     Ext(Key::PgDn),
             Shot(),     Ext(Key::Right), Shot(),     Ch('a'),   Ext(59),    Ch(Key::Enter), Shot(),
             Ext(Key::PgUp), Shot(),      Ch(Key::Esc)}});
  // The top line at each shot. A page step is 12 lines, one less than the page, so a line of the
  // old page stays in view: 2, 14, 26. Left and Right act as PgUp and PgDn, the top stays within 1
  // and 100, and unassigned keys leave it alone.
  const int tops[] = {1, 1, 1, 1, 1, 2, 14, 26, 14, 100, 100, 100, 100, 88};
  ASSERT_EQ(s.size(), std::size(tops));
  for (size_t i = 0; i < s.size(); ++i) {
    EXPECT_EQ(Row(s[i], 0), "line " + std::to_string(tops[i])) << "shot " << i;
    EXPECT_EQ(Row(s[i], 12), "line " + std::to_string(tops[i] + 12)) << "shot " << i;
  }
}

TEST_F(ViewerTest, PercentagesRoundHalfToEven) {
  const auto s =
      View(Numbered(52),
           {{Shot(), Ext(Key::Down), Shot(), Ext(Key::Down), Shot(), Ext(Key::End), Shot(), Ch(Key::Esc)}});
  // 52 lines have 52 - 13 + 1 = 40 possible top lines, and the percentage is the top line over
  // that: 1/40 is 2.5 and rounds down to 2, 3/40 is 7.5 and rounds up to 8.
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(Percent(s[0]), " [  2%] ");  // 2.5
  EXPECT_EQ(Percent(s[1]), " [  5%] ");
  EXPECT_EQ(Percent(s[2]), " [  8%] ");  // 7.5
  EXPECT_EQ(Level(s[2]), 0);
  EXPECT_EQ(Percent(s[3]), " [100%] ");
}

TEST_F(ViewerTest, TheBarIsRedrawnOnlyWhenItsLevelChanges) {
  const auto s =
      View(Numbered(112),
           {{Ext(Key::Down), Ext(Key::Down), Ext(Key::PgDn), Shot(), Ext(Key::Down), Ext(Key::Home), Ch(Key::Esc)}});
  int bar_draws = 0;
  // The log counts cells from 0, so this is column 64 of row 25, where the bar's opening bracket
  // begins.
  for (const fakes::DeviceLog::Write& w : f_.log->writes)
    if (w.y == 24 && w.x == 63) ++bar_draws;
  // The tops are 1, 2, 3, 15, 16 and 1. The step from 15 to 16 stays on level 1 and draws no bar.
  EXPECT_EQ(bar_draws, 3);  // level 0, then 1 at line 15, then 0 again
  EXPECT_EQ(Percent(s[0]), " [ 15%] ");
  EXPECT_EQ(Level(s[0]), 1);
}

TEST_F(ViewerTest, LineKindsAndLongLines) {
  // 100 characters: the y part lies wholly beyond the 79 columns that are shown.
  const std::string long_line = std::string(79, 'x') + std::string(21, 'y');
  const auto s = View("12 <ALPHA 1.12\n12 <STABLE 1.11\n12 <stable 1.10\nab<ALPH\nabc<ALPHA\n" +
                          long_line + "\r\nafter the long line\r\n" + Numbered(10),
                      {{Shot(), Ch(Key::Esc)}});
  ASSERT_EQ(s.size(), 1u);
  // The tag colours its whole row, up to column 80. It must be complete and in capitals: "<stable"
  // and "<ALPH" keep the plain colour, while the text before the tag need not be a number.
  EXPECT_EQ(s[0].Attr(1, 11), 9);
  EXPECT_EQ(s[0].Attr(80, 11), 9);
  EXPECT_EQ(s[0].Attr(1, 12), 10);
  EXPECT_EQ(s[0].Attr(1, 13), 7);
  EXPECT_EQ(s[0].Attr(1, 14), 7);
  EXPECT_EQ(s[0].Attr(1, 15), 9);
  // The long line is cut, not wrapped: column 80 stays blank and the next row holds the next line,
  // without its carriage return.
  EXPECT_EQ(s[0].rows[15], std::string(79, 'x') + " ");
  EXPECT_EQ(Row(s[0], 6), "after the long line");
  EXPECT_EQ(Row(s[0], 7), "line 1");
}

TEST_F(ViewerTest, ShortDocumentsShowBlankRowsAtOneHundredPercent) {
  // An empty file, a part page and an exact page: none has anywhere to scroll, so the shots before
  // and after the moving keys must agree.
  for (int count : {0, 5, 13}) {
    f_.shots.clear();
    const auto s =
        View(Numbered(count), {{Shot(), Ext(Key::Down), Ext(Key::End), Ext(Key::PgDn), Shot(), Ch(Key::Esc)}});
    ASSERT_EQ(s.size() % 2, 0u);
    for (const Snapshot& shot : {s[s.size() - 2], s[s.size() - 1]}) {
      for (int k = 0; k < 13; ++k)
        EXPECT_EQ(Row(shot, k), k < count ? "line " + std::to_string(k + 1) : "") << count;
      EXPECT_EQ(Percent(shot), " [100%] ") << count;
      EXPECT_EQ(Level(shot), 10) << count;
    }
  }
}

TEST_F(ViewerTest, AtMost10000LinesAreRead) {
  const auto s = View(Numbered(10005), {{Ext(Key::End), Shot(), Ch(Key::Esc)}});
  EXPECT_EQ(Row(s[0], 12), "line 10000");
}

TEST_F(ViewerTest, AMissingFileDrawsNothing) {
  // Drops anything logged before the call, so that the check below sees only what the viewer
  // itself writes.
  f_.log->writes.clear();
  f_.Keys({{Ch('x')}});
  ViewDocument(::testing::TempDir() + "no_such_document.txt");
  EXPECT_TRUE(f_.log->writes.empty());
  // The queued key is still there, so the viewer returned at once instead of waiting on a blank
  // page.
  EXPECT_EQ(f_.keys->steps.size(), 1u);  // no key was read
}

}  // namespace
}  // namespace screens_test
