#include "screens/screen_effects.h"

#include <gtest/gtest.h>

#include "screens/banner_image.h"
#include "screens/screen_fixture.h"

namespace screens_test {
namespace {

const std::string kRuleLine = "\xC0" + std::string(77, '\xC4') + "\xD9";

TEST(Banner, LayoutOfTheBackground) {
  ScreenFixture f;
  DrawHeader();
  const Snapshot s = TakeSnapshot(*Console);
  const std::string glyphs("\xB0\xB1\xB2\xDB\xDC\xDF ", 7);
  for (int row = 1; row <= 11; ++row)
    EXPECT_EQ(s.rows[row - 1].find_first_not_of(glyphs), std::string::npos) << "logo row " << row;
  // Spaces pass the loop above, so this keeps an empty logo area from passing.
  EXPECT_NE(s.rows[3].find('\xDB'), std::string::npos);
  // Read from ScreenBuf because a snapshot shows an untouched cell (Ch 0) and a written space
  // alike.
  for (int row : {12, 15, 16, 17, 18, 19, 20, 21, 22, 24})
    for (int x = 1; x <= 80; ++x) ASSERT_EQ(Console->ScreenBuf[row - 1][x - 1].Ch, 0) << row;

  // The web-site line is centred: no more than one space of difference.
  const std::string& invite = s.rows[22];
  const size_t first = invite.find_first_not_of(' '), last = invite.find_last_not_of(' ');
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(invite.find("web site"), std::string::npos);
  EXPECT_LE(std::abs(static_cast<int>(first) - static_cast<int>(79 - last)), 1);

  EXPECT_EQ(s.Text(1, 25, 79), kRuleLine);
  EXPECT_EQ(Console->ScreenBuf[24][79].Ch, 0);
  EXPECT_EQ(s.Attr(1, 25), 8);

  // Centred in 79 columns, the odd space on the right; column 80 blank too.
  const std::string title = "Zarvek BBS Installation Utility Version " + std::string(ReleaseVersion);
  // Rounds down: a 44-character title gets 17 spaces before it and 19 after, the last of them in
  // column 80.
  const size_t left = (79 - title.size()) / 2;
  EXPECT_EQ(s.Text(1, 13, 80), std::string(left, ' ') + title + std::string(80 - left - title.size(), ' '));
  EXPECT_EQ(s.Attr(left + 1, 13), 7);
  const std::string notice = NoticeText;
  const size_t before = (79 - notice.size()) / 2;
  EXPECT_EQ(s.Text(1 + before, 14, notice.size()), notice);
  EXPECT_NE(notice.find("All rights reserved"), std::string::npos);
  // The image ends on a line break, its last colour code leaving attribute 8.
  EXPECT_EQ(Console->TextAttr, 8);
}

TEST(Banner, CrunchedDataEndsWithARowCodeAndLightGreyFrameColour) {
  const std::vector<uint8_t>& image = BannerImage();
  ASSERT_FALSE(image.empty());
  EXPECT_EQ(image.back(), 24);
  int rows = 0;
  // The byte after a 25 and the two after a 26 are skipped as operands, so a 24 among them is not
  // counted as a row.
  for (size_t i = 0; i < image.size(); ++i) {
    if (image[i] == 25)
      ++i;
    else if (image[i] == 26)
      i += 2;
    else if (image[i] == 24)
      ++rows;
  }
  EXPECT_EQ(rows, 25);
}

TEST(ClearWorkArea, BlanksColumns1To79OfRows13To24) {
  ScreenFixture f;
  DrawHeader();
  // Markers on both edges of the area: column 80 of row 24 and the whole of row 12 must survive.
  Console->WriteXY(1, 24, 14, std::string(80, 'x'));
  Console->WriteXY(1, 12, 14, std::string(80, 'y'));
  Console->TextAttr = 7;
  ClearWorkArea();
  const Snapshot s = TakeSnapshot(*Console);
  for (int row = 13; row <= 24; ++row) {
    EXPECT_EQ(s.Text(1, row, 79), std::string(79, ' ')) << row;
    EXPECT_EQ(s.Attr(79, row), 7);
  }
  EXPECT_EQ(s.Char(80, 24), 'x');
  EXPECT_EQ(s.Text(1, 12, 80), std::string(80, 'y'));
  EXPECT_EQ(s.Text(1, 25, 79), kRuleLine);
}

TEST(Wipe, ClosesRowByRowThenShrinksTheLine) {
  ScreenFixture f;
  DrawHeader();
  f.log->writes.clear();
  Console->TextAttr = 3;
  const int frames = f.log->frames;
  WipeScreen();
  // Each step is shown before its pause, as a frame of its own.
  EXPECT_EQ(f.log->frames - frames, 13 + 38);
  const std::vector<fakes::DeviceLog::Write>& w = f.log->writes;
  const std::string line = WipeLine();
  ASSERT_EQ(line, "\xFA-" + std::string(75, '\xC4') + "--\xFA");

  // Step 1: the line on rows 1 and 25; step 2 erases them first.
  ASSERT_GE(w.size(), 6u);
  EXPECT_EQ(w[0].y, 0);
  EXPECT_EQ(w[0].text, line);
  EXPECT_EQ(w[0].attrs[0], 8);
  EXPECT_EQ(w[1].y, 24);
  EXPECT_EQ(w[2].y, 0);
  EXPECT_EQ(w[2].text, std::string(80, ' '));
  EXPECT_EQ(w[2].attrs[0], 0);
  EXPECT_EQ(w[3].y, 24);
  EXPECT_EQ(w[4].y, 1);
  EXPECT_EQ(w[5].y, 23);
  // Step 13 erases rows 12 and 14 and draws both lines on row 13.
  const size_t step13 = 2 + 11 * 4;
  EXPECT_EQ(w[step13].y, 11);
  EXPECT_EQ(w[step13 + 1].y, 13);
  EXPECT_EQ(w[step13 + 2].y, 12);
  EXPECT_EQ(w[step13 + 3].y, 12);
  EXPECT_EQ(w[step13 + 3].text, line);

  // 38 frames of the shrinking line on row 13.
  const size_t shrink = step13 + 4;
  ASSERT_EQ(w.size(), shrink + 38);
  EXPECT_EQ(w[shrink].text, "\xFA-" + std::string(74, '\xC4') + "--\xFA ");
  EXPECT_EQ(w[shrink + 37].text, std::string(37, ' ') + "\xFA---\xFA" + std::string(38, ' '));
  for (size_t i = shrink; i < w.size(); ++i) {
    EXPECT_EQ(w[i].y, 12);
    EXPECT_EQ(w[i].text.size(), 80u);
  }

  // A cleared screen in light grey, the cursor at the top-left.
  EXPECT_EQ(Console->TextAttr, 7);
  EXPECT_EQ(Console->Cursor.X, 0);
  EXPECT_EQ(Console->Cursor.Y, 0);
  for (int row = 0; row < 25; ++row)
    for (int x = 0; x < 80; ++x) ASSERT_EQ(Console->ScreenBuf[row][x].Ch, 0);
}

}  // namespace
}  // namespace screens_test
