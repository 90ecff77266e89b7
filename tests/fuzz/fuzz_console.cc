// Pipe-coded text and crunched screen images from arbitrary bytes: must not
// crash, read or write outside the stored screen or the cells it hands the
// console, and must keep its cursor inside the output window.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "console/m_Output.h"

namespace {

// The checking device is no code under test: left out of the coverage feedback.
#define NOT_UNDER_TEST __attribute__((no_sanitize("coverage")))

constexpr int kCols = 80, kRows = 25;

// An 80 x 25 console that, like a real one, takes requests beyond its edges
// and keeps the part that falls on the screen; it reads every cell it is
// handed, so a short cell array shows up as an overflow.
class ShadowDevice : public platform::ConsoleDevice {
 public:
  bool QueryWindow(int* right, int* bottom) override {
    *right = kCols - 1;
    *bottom = kRows - 1;
    return true;
  }
  void SetCursorShape(bool, int) override {}
  void MoveCursor(int, int) override {}
  NOT_UNDER_TEST void WriteCells(int x, int y, const platform::Cell* cells, int count) override {
    for (int i = 0; i < count; ++i) Put(x + i, y, cells[i]);
  }
  NOT_UNDER_TEST void FillAttribute(int x, int y, int count, uint8_t attr) override {
    for (int i = 0; i < count; ++i) Put(x + i, y, {' ', attr});
  }
  NOT_UNDER_TEST void FillCharacter(int x, int y, int count, uint8_t ch) override {
    for (int i = 0; i < count; ++i) Put(x + i, y, {ch, 7});
  }
  NOT_UNDER_TEST void ScrollUp(int left, int top, int right, int bottom) override {
    left = std::max(left, 0), top = std::max(top, 0);
    right = std::min(right, kCols - 1), bottom = std::min(bottom, kRows - 1);
    for (int y = top; y < bottom; ++y)
      for (int x = left; x <= right; ++x) screen_[y][x] = screen_[y + 1][x];
  }
  void SetCloseEnabled(bool) override {}

 private:
  NOT_UNDER_TEST void Put(int x, int y, platform::Cell cell) {
    if (x >= 0 && x < kCols && y >= 0 && y < kRows) screen_[y][x] = cell;
  }
  platform::Cell screen_[kRows][kCols];
};

void CheckCursor(const TOutput& out) {
  const SmallRect& w = out.Window;
  if (out.Cursor.X < w.Left || out.Cursor.X > w.Right || out.Cursor.Y < w.Top || out.Cursor.Y > w.Bottom)
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // One console for every run: building it clears the whole stored screen,
  // which would cost more than the run. The state a run depends on is reset.
  static TOutput out(true, std::make_unique<ShadowDevice>());
  out.TextAttr = 7;
  out.ScrollPending = false;
  out.GotoXY(1, 1);
  const uint8_t x = data[0], y = data[1], attr = data[2];
  const int width = data[3] % 160 + 1;
  data += 4;
  size -= 4;
  out.WriteXYPipe(x, y, attr, width, ShortString(reinterpret_cast<const char*>(data), size));
  out.ShowCrunched(data, static_cast<int>(size), x, y % 80 + 1, attr % 25 + 1);
  CheckCursor(out);
  for (size_t i = 0; i < size && i < 600; ++i) {
    out.WriteChar(data[i]);
    CheckCursor(out);
  }
  return 0;
}
