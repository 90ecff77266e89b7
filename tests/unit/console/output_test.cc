/*
 * Checks the text screen object TOutput against a recording device that keeps both the requests
 * made and the screen they leave. TOutput holds a stored screen of its own, ScreenBuf, and passes
 * changes on to the console, and the tests compare the two because they may differ on purpose:
 * after a deferred scroll, beyond the window's edge or when the object is inactive. Calls such as
 * GotoXY and WriteXY count columns and rows from 1, while ScreenBuf, Cursor and the log count from
 * 0. The fixture drops the requests made by construction, so each test counts only its own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "console/m_Output.h"
#include "fakes/recording_device.h"

namespace {

using fakes::DeviceLog;
using fakes::RecordingDevice;

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override { Make(true); }
  // The old object is freed before the log is replaced, so what its destructor asks of the console
  // does not end up in the new log.
  void Make(bool active) {
    out.reset();
    log = std::make_shared<DeviceLog>();
    out = std::make_unique<TOutput>(active, std::make_unique<RecordingDevice>(log));
    Forget();
  }
  // Forgets the requests so far; the console keeps what it shows.
  void Forget() {
    log->calls = log->scrolls = 0;
    log->writes.clear();
  }
  // The cell writes the console was asked for, as "x y text".
  std::vector<std::string> Writes() const {
    std::vector<std::string> w;
    for (const DeviceLog::Write& write : log->writes)
      w.push_back(std::to_string(write.x) + " " + std::to_string(write.y) + " " + write.text);
    return w;
  }
  // The console's cursor, which can differ from the object's own Cursor, for instance after a CR.
  void ExpectConsoleCursor(int x, int y) const {
    EXPECT_EQ(log->cursor_x, x);
    EXPECT_EQ(log->cursor_y, y);
  }
  // Reads the stored screen, not the console. A cell that was emptied by a scroll holds character
  // 0, not a space. x + n must not go beyond 160.
  std::string Stored(int x, int y, int n) const {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(out->ScreenBuf[y][x + i].Ch);
    return s;
  }

  std::shared_ptr<DeviceLog> log;
  std::unique_ptr<TOutput> out;
};

// The size is the last column and row plus one, held within 80 to 160 columns and 25 to 60 rows:
// 119 gives 120, 39 gives 80 and 199 gives 160. When the query fails, the values it left are
// ignored and 80 by 25 is used.
TEST(OutputConstruction, ScreenSizeComesFromTheWindowWithinClamps) {
  struct Case {
    int right, bottom;
    bool has_window;
    int cols, rows;
  } cases[] = {
      {119, 29, true, 120, 30}, {39, 9, true, 80, 25},   {199, 79, true, 160, 60},
      {79, 24, true, 80, 25},   {159, 59, true, 160, 60}, {119, 29, false, 80, 25},
  };
  for (const Case& c : cases) {
    auto log = std::make_shared<DeviceLog>();
    log->right = c.right;
    log->bottom = c.bottom;
    log->has_window = c.has_window;
    TOutput out(true, std::make_unique<RecordingDevice>(log));
    EXPECT_EQ(out.ScreenCols, c.cols) << c.right;
    EXPECT_EQ(out.ScreenRows, c.rows) << c.bottom;
    EXPECT_EQ(out.Window.Right, c.cols - 1);
    EXPECT_EQ(out.Window.Bottom, c.rows - 1);
  }
}

TEST(OutputConstruction, ShowsCursorGreysCloseAndClearsEveryWindowRow) {
  auto log = std::make_shared<DeviceLog>();
  // Fills the console with something other than blanks, so that a cell the constructor missed
  // would show.
  for (auto& row : log->screen) std::fill(std::begin(row), std::end(row), platform::Cell{'#', 0x4F});
  {
    // The inner block ends the object's life before the last check, which looks at what the
    // destructor did.
    TOutput out(true, std::make_unique<RecordingDevice>(log));
    EXPECT_EQ(out.TextAttr, 7);
    EXPECT_FALSE(out.ScrollPending);
    EXPECT_TRUE(log->cursor_visible);
    EXPECT_EQ(log->cursor_percent, 15);
    EXPECT_FALSE(log->close_enabled);
    // Counts the bad cells, so that a failure is reported once instead of up to 2000 times.
    int uncleared = 0;
    for (int y = 0; y < 25; ++y)
      for (int x = 0; x < 80; ++x) uncleared += log->screen[y][x].Ch != ' ' || log->screen[y][x].Attr != 7;
    EXPECT_EQ(uncleared, 0);
    EXPECT_EQ(log->cursor_x, 0);
    EXPECT_EQ(log->cursor_y, 0);
  }
  // Freeing the object enables the Close item again.
  EXPECT_TRUE(log->close_enabled);
}

// One is taken off and the result clamped to the window: 200 becomes 199 and then 79, while 0
// becomes -1 and then 0. The subtraction is in signed 16 bits, so 65535 ends at the left edge and
// not at the right one.
TEST_F(OutputTest, GotoXYClampsIntoTheWindow) {
  struct Case {
    uint16_t x, y;
    int cx, cy;
  } cases[] = {{1, 1, 0, 0}, {0, 0, 0, 0}, {200, 100, 79, 24}, {5, 3, 4, 2}, {80, 25, 79, 24},
               {65535, 65535, 0, 0}};  // 16-bit: column 65535 - 1 is -2
  for (const Case& c : cases) {
    out->GotoXY(c.x, c.y);
    EXPECT_EQ(out->Cursor.X, c.cx) << c.x;
    EXPECT_EQ(out->Cursor.Y, c.cy) << c.y;
    ExpectConsoleCursor(c.cx, c.cy);
  }
}

TEST_F(OutputTest, InactiveObjectOnlyKeepsTheStoredScreen) {
  Make(false);
  out->GotoXY(3, 3);
  out->WriteXY(1, 1, 14, "Hi");
  out->WriteXYPipe(1, 2, 7, 3, "|12ab");
  out->WriteChar('x');
  out->ClearScreen();
  EXPECT_EQ(log->calls, 0);
  // Written again after ClearScreen, so the check does not depend on what the clear does to the
  // stored text.
  out->WriteXY(1, 1, 14, "Hi");
  EXPECT_EQ(Stored(0, 0, 2), "Hi");
}

// Column 78 is index 77, which leaves three cells up to index 79. The console gets ABC, while the
// stored screen takes all five characters, up to index 81. An empty text makes no request at all.
TEST_F(OutputTest, WriteXYStoresCellsAndWritesOnceCutAtTheLastColumn) {
  out->GotoXY(10, 10);
  Forget();
  out->WriteXY(78, 25, 0x1E, "ABCDE");
  EXPECT_EQ(Writes(), std::vector<std::string>{"77 24 ABC"});
  EXPECT_EQ(log->calls, 1);
  EXPECT_EQ(Stored(77, 24, 5), "ABCDE");  // the stored screen is 160 columns wide
  EXPECT_EQ(out->ScreenBuf[24][81].Attr, 0x1E);
  EXPECT_EQ(out->Cursor.X, 9);  // cursor unchanged, nothing scrolled
  EXPECT_EQ(out->Cursor.Y, 9);
  out->WriteXY(1, 1, 7, "");
  EXPECT_EQ(log->calls, 1);
}

// X and Y take the last two cells of the last stored row and Z is dropped. The width of 500 in the
// pipe call is likewise cut at the row's end.
TEST_F(OutputTest, WritesOutsideTheStoredScreenAreClipped) {
  out->WriteXY(159, 60, 7, "XYZ");
  EXPECT_EQ(Stored(158, 59, 2), "XY");
  out->WriteXY(1, 61, 7, "lost");  // beyond the stored screen: nothing, no crash
  out->WriteXYPipe(150, 1, 7, 500, "abc");
  EXPECT_EQ(Stored(149, 0, 3), "abc");
}

// Both chars and attrs must cover the full width, as the loop checks one attribute for each cell.
struct PipeCase {
  const char* text;
  int width, attr;
  const char* chars;
  std::vector<int> attrs;  // one per cell
};

// A bar with two digits from 00 to 31 sets a colour and takes no cell; other text after a bar is
// shown as it is. Up to 15 the number is the foreground, from 16 the background: |17 on 0x0E gives
// 0x1E, and |31 after |00 gives 0xF0. The fill takes the last colour set, even by a code at the
// very end of the text.
TEST_F(OutputTest, WriteXYPipeAppliesColourCodesAndFillsTheWidth) {
  const PipeCase cases[] = {
      {"|15AB|08CD", 10, 7, "ABCD      ", {15, 15, 8, 8, 8, 8, 8, 8, 8, 8}},
      {"|32x", 4, 7, "|32x", {7, 7, 7, 7}},
      {"|7Ax", 5, 7, "|7Ax ", {7, 7, 7, 7, 7}},
      {"|$1x", 4, 7, "|$1x", {7, 7, 7, 7}},
      {"|&1x", 4, 7, "|&1x", {7, 7, 7, 7}},
      {"|00a|31b", 2, 7, "ab", {0x00, 0xF0}},
      {"|17ab", 3, 0x0E, "ab ", {0x1E, 0x1E, 0x1E}},
      {"ab|", 4, 7, "ab| ", {7, 7, 7, 7}},
      {"abcdef|12", 3, 7, "abc", {7, 7, 7}},
      {"", 3, 0x1F, "   ", {0x1F, 0x1F, 0x1F}},
      {"ab|12", 4, 7, "ab  ", {7, 7, 12, 12}},
      {"|5", 2, 7, "  ", {5, 5}},  // one character left after the bar still counts
  };
  for (const PipeCase& c : cases) {
    Forget();
    out->WriteXYPipe(2, 3, c.attr, c.width, c.text);
    EXPECT_EQ(Stored(1, 2, c.width), c.chars) << c.text;
    for (int i = 0; i < c.width; ++i)
      EXPECT_EQ(out->ScreenBuf[2][1 + i].Attr, c.attrs[i]) << c.text << " cell " << i;
    // Text and fill must reach the console as one write of the full width.
    EXPECT_EQ(Writes(), std::vector<std::string>{"1 2 " + std::string(c.chars)});
  }
  // The colour codes apply to the one call and leave TextAttr alone.
  EXPECT_EQ(out->TextAttr, 7);
}

TEST_F(OutputTest, TeletypeAdvancesWrapsAndHonoursControlCharacters) {
  out->TextAttr = 0x0A;
  out->WriteStr("ab");
  EXPECT_EQ(Stored(0, 0, 2), "ab");
  EXPECT_EQ(out->ScreenBuf[0][1].Attr, 0x0A);
  ExpectConsoleCursor(2, 0);
  out->WriteChar(8);  // backspace moves back, erases nothing
  EXPECT_EQ(out->Cursor.X, 1);
  EXPECT_EQ(Stored(0, 0, 2), "ab");
  out->WriteChar(13);  // CR: the object's cursor only
  EXPECT_EQ(out->Cursor.X, 0);
  ExpectConsoleCursor(1, 0);
  out->WriteChar(8);  // at the left edge: nothing
  EXPECT_EQ(out->Cursor.X, 0);
  out->GotoXY(5, 3);
  out->WriteChar(10);  // LF on a middle row: left edge of the next row
  EXPECT_EQ(out->Cursor.X, 0);
  EXPECT_EQ(out->Cursor.Y, 3);
  out->WriteChar(7);  // other control bytes are shown
  EXPECT_EQ(out->ScreenBuf[3][0].Ch, 7);
  // Index 79 of row 4. The character fills that cell, and only then does the cursor go to column 0
  // of row 5.
  out->GotoXY(80, 5);
  out->WriteChar('z');  // right edge: on to the next row
  EXPECT_EQ(out->Cursor.X, 0);
  EXPECT_EQ(out->Cursor.Y, 5);
}

// On the bottom row a line feed keeps column 6 and moves the text up instead, unlike on a middle
// row, where the cursor goes to the left edge.
TEST_F(OutputTest, LineFeedOnTheBottomRowScrollsAndKeepsTheColumn) {
  out->WriteXY(1, 2, 7, "second");
  out->GotoXY(7, 25);
  Forget();
  out->WriteChar(10);
  EXPECT_EQ(log->scrolls, 1);
  EXPECT_EQ(log->Text(0, 0, 6), "second");
  ExpectConsoleCursor(6, 24);
  EXPECT_EQ(Stored(0, 0, 6), "second");
  EXPECT_EQ(out->Cursor.X, 6);
}

// Scrolling the console at once would push the top row out of sight as soon as the last cell is
// filled, so a full screen could not be shown. The stored screen scrolls right away, and
// ScrollPending records that the console still has to follow.
TEST_F(OutputTest, BottomRightCellScrollsTheStoredScreenAndDefersTheConsole) {
  out->WriteXY(1, 2, 7, "top");
  out->GotoXY(80, 25);
  Forget();
  out->WriteChar('X');
  // The console shows the whole screen, X in its last cell; not scrolled
  // yet, and its cursor stays.
  EXPECT_EQ(Writes(), std::vector<std::string>{"79 24 X"});
  // One request, the write itself: neither a scroll nor a cursor move may go with it.
  EXPECT_EQ(log->calls, 1);
  EXPECT_EQ(log->Text(0, 1, 3), "top");
  EXPECT_EQ(log->screen[24][79].Ch, 'X');
  // The stored screen has scrolled already.
  EXPECT_TRUE(out->ScrollPending);
  EXPECT_EQ(Stored(0, 0, 3), "top");
  EXPECT_EQ(out->ScreenBuf[23][79].Ch, 'X');
  EXPECT_EQ(out->ScreenBuf[24][79].Ch, 0);
  EXPECT_EQ(out->Cursor.X, 0);
  EXPECT_EQ(out->Cursor.Y, 24);
  // The next character scrolls the console first.
  Forget();
  // The console has to scroll before Y is written, or Y would overwrite the first cell of the row
  // that still holds X at its end.
  out->WriteChar('Y');
  EXPECT_FALSE(out->ScrollPending);
  EXPECT_EQ(log->scrolls, 1);
  EXPECT_EQ(log->Text(0, 0, 3), "top");
  EXPECT_EQ(log->screen[23][79].Ch, 'X');
  EXPECT_EQ(log->screen[24][0].Ch, 'Y');
  ExpectConsoleCursor(1, 24);
  EXPECT_EQ(Stored(0, 24, 1), "Y");
}

// Rows below the window move up too: index 29 goes to 28. Index 24 is emptied rather than filled
// from index 25, so nothing from below slides into view.
TEST_F(OutputTest, ScrollMovesTheWholeStoredScreenAndEmptiesTheWindowBottom) {
  out->WriteXY(1, 25, 7, "bottom");
  out->WriteXY(1, 30, 7, "below");  // beyond the window, still in the stored screen
  out->ScrollWindow();
  EXPECT_EQ(Stored(0, 23, 6), "bottom");
  EXPECT_EQ(out->ScreenBuf[24][0].Ch, 0);
  EXPECT_EQ(Stored(0, 28, 5), "below");
  EXPECT_EQ(log->screen[24][0].Ch, ' ');
  EXPECT_EQ(log->screen[24][0].Attr, 7);  // the new row in attribute 7
}

// The text and its CR LF share the 255 characters of a ShortString. After 254 only CR fits: three
// full rows of 80 and 14 more characters leave the cursor on row index 3, and CR takes it to
// column 0. After 255 nothing fits, and it stays at column 15.
TEST_F(OutputTest, WriteLineAppendsCrLfWithinTheLengthLimit) {
  struct Case {
    size_t length;
    int cursor_y;  // from row 1: a line end moves to row 2
  } cases[] = {{10, 1}, {254, 3}, {255, 3}};
  for (const Case& c : cases) {
    Make(true);
    out->WriteLine(ShortString(std::string(c.length, 'a')));
    EXPECT_EQ(out->Cursor.Y, c.cursor_y) << c.length;
  }
  // 254 characters: CR only; 255: neither.
  Make(true);
  out->WriteLine(ShortString(std::string(254, 'a')));
  EXPECT_EQ(out->Cursor.X, 0);
  Make(true);
  out->WriteLine(ShortString(std::string(255, 'a')));
  EXPECT_EQ(out->Cursor.X, 255 - 240);
}

TEST_F(OutputTest, ShowCrunchedDecodesRunsColoursAndRows) {
  // The bytes decode as follows: 25 and 3 make four spaces, one more than the count; 26, 0 and 'A'
  // make one A; 12 sets the foreground, 16 and 17 the background; 24 starts a new row; 26, 2 and
  // 0xDB make three blocks.
  const uint8_t data[] = {25, 3, 26, 0, 'A', 12, 16, 'r', 17, 'b', 24, 15, 26, 2, 0xDB, 24};
  out->GotoXY(5, 5);
  Forget();
  out->ShowCrunched(data, sizeof data, 80, 1, 1);
  EXPECT_EQ(Stored(0, 0, 7), "    Arb");
  EXPECT_EQ(out->ScreenBuf[0][0].Attr, 7);
  EXPECT_EQ(out->ScreenBuf[0][5].Attr, 12);    // 16 after 12 keeps light red on black
  EXPECT_EQ(out->ScreenBuf[0][6].Attr, 0x1C);  // 17: blue background
  EXPECT_EQ(Stored(0, 1, 3), "\xDB\xDB\xDB");
  EXPECT_EQ(out->ScreenBuf[1][0].Attr, 0x1F);
  // Rows 1 to 3 reach the console (the trailing 24 makes Y2 row 3), whole rows.
  std::vector<int> rows;
  for (const DeviceLog::Write& w : log->writes) {
    EXPECT_EQ(w.x, 0);
    EXPECT_EQ(w.text.size(), 80u);
    rows.push_back(w.y);
  }
  // The order of the row writes is left open, so they are sorted before comparing.
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(log->Text(0, 0, 7), "    Arb");
  // The image's cursor (column 1, row 3) on the console; the object's stays.
  ExpectConsoleCursor(0, 2);
  EXPECT_EQ(out->Cursor.X, 4);
  EXPECT_EQ(out->Cursor.Y, 4);
  // The image's last colour stays in TextAttr, although the cursor is kept.
  EXPECT_EQ(out->TextAttr, 0x1F);
}

// The limits are last column 3, first column 2 and first row 2, counted in the image. Cells
// outside them still take up their place: a to c fill row 1 unseen, d takes column 1, and g falls
// beyond column 3.
TEST_F(OutputTest, ShowCrunchedShowsOnlyTheChosenRegion) {
  out->WriteXY(1, 1, 7, "keep");
  out->WriteXY(1, 2, 7, "xxxxxx");
  const uint8_t data[] = {'a', 'b', 'c', 24, 'd', 'e', 'f', 'g'};
  out->ShowCrunched(data, sizeof data, 3, 2, 2);
  EXPECT_EQ(Stored(0, 0, 4), "keep");      // row 1 before the first row: untouched
  EXPECT_EQ(Stored(0, 1, 6), "xefxxx");    // columns 2 to 3 of row 2 only
  EXPECT_EQ(log->Text(0, 1, 6), "xefxxx");  // the whole stored row reaches the console
}

TEST_F(OutputTest, WriteRowTakesAnyRowAndItsOwnStoredRow) {
  ScreenRow cells{};
  for (int c = 0; c < MaxScreenCols; ++c) cells[c] = {static_cast<uint8_t>('a' + c % 26), 9};
  out->WriteRow(3, cells);
  EXPECT_EQ(Stored(0, 2, 4), "abcd");
  EXPECT_EQ(out->ScreenBuf[2][159].Ch, 'a' + 159 % 26);
  Forget();
  // Source and target are the same row here, so the copy must leave the cells intact.
  out->WriteRow(3, out->ScreenBuf[2]);  // as ShowImage does
  EXPECT_EQ(Stored(0, 2, 4), "abcd");
  EXPECT_EQ(out->ScreenBuf[2][0].Attr, 9);
  EXPECT_EQ(Writes(), std::vector<std::string>{"0 2 " + Stored(0, 2, 80)});  // ScreenCols cells
}

// Unlike the text calls, an image goes to the console of an inactive object too, cursor included.
TEST_F(OutputTest, ImagesReachTheConsoleEvenWhenInactive) {
  Make(false);
  const uint8_t data[] = {'h', 'i'};
  out->ShowCrunched(data, sizeof data, 80, 1, 1);
  EXPECT_EQ(log->Text(0, 0, 2), "hi");
  ExpectConsoleCursor(2, 0);
}

TEST_F(OutputTest, CrunchedDataCutShortOrRunningPastTheScreenIsSafe) {
  const uint8_t cut_run[] = {'a', 26, 5};
  out->ShowCrunched(cut_run, sizeof cut_run, 80, 1, 1);
  // The run has a count but no character, so decoding ends with nothing drawn after the a. The
  // length is given because the text would otherwise stop at the zero byte.
  EXPECT_EQ(Stored(0, 0, 2), std::string("a\0", 2));
  // 200 row breaks lead far beyond the 60 stored rows before the z arrives.
  std::vector<uint8_t> long_rows(200, 24);
  long_rows.push_back('z');
  out->ShowCrunched(long_rows.data(), static_cast<int>(long_rows.size()), 200, 1, 1);
  std::vector<uint8_t> wide(3, 0);
  // Two runs of 256 w, 512 in all, on a stored row of 160 cells: the last cell is filled and the
  // rest has to be dropped.
  wide = {26, 255, 'w', 26, 255, 'w'};
  out->ShowCrunched(wide.data(), static_cast<int>(wide.size()), 255, 1, 1);
  EXPECT_EQ(out->ScreenBuf[0][159].Ch, 'w');
}

}  // namespace
