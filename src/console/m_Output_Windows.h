// Screen output of the full-screen interface: positioned writes, teletype
// output with a deferred scroll, and whole screen images. Every write also
// lands in ScreenBuf, the object's own copy of the screen.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/console_device.h"
#include "support/short_string.h"

constexpr int MaxScreenRows = 60;
constexpr int MaxScreenCols = 160;

using CharInfo = platform::Cell;
using ScreenRow = CharInfo[MaxScreenCols];

struct Coord {
  int16_t X = 0;
  int16_t Y = 0;
};

struct SmallRect {
  int16_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

struct ScreenImage {
  CharInfo Cells[MaxScreenRows][MaxScreenCols];
  uint8_t CursorX = 1, CursorY = 1, TextAttr = 7;
  uint8_t X1 = 1, X2 = 1, Y1 = 1, Y2 = 0;
};

class TOutputWindows {
 public:
  // Takes the process's console when `device` is null.
  explicit TOutputWindows(bool active, std::unique_ptr<platform::ConsoleDevice> device = nullptr);
  virtual ~TOutputWindows();
  TOutputWindows(const TOutputWindows&) = delete;
  TOutputWindows& operator=(const TOutputWindows&) = delete;

  virtual void ClearScreen();
  virtual void ScrollWindow();

  void GotoXY(uint16_t x, uint16_t y);
  void WriteXY(uint8_t x, uint8_t y, uint8_t attr, const ShortString& text);
  void WriteXYPipe(int x, int y, int attr, int width, const ShortString& text);
  void WriteChar(uint8_t ch);
  void WriteStr(const ShortString& text);
  void WriteLine(const ShortString& text);
  void WriteRow(uint8_t row, const ScreenRow& cells);
  void ShowImage(const ScreenImage& image);
  void ShowCrunched(const uint8_t* data, int count, uint8_t last_col, uint8_t first_col,
                    uint8_t first_row);
  void SetCloseButton(bool enabled);
  // Shows what was drawn since the last frame (the POSIX terminal writes a
  // frame in one call; a key wait shows it too), then, for Pause, waits:
  // the step of an animation.
  void ShowFrame();
  void Pause(uint16_t milliseconds);

  Coord Cursor;  // 0-based, always inside Window
  uint16_t ScreenRows = 25;
  uint16_t ScreenCols = 80;
  bool Active = true;
  uint8_t TextAttr = 7;
  CharInfo ScreenBuf[MaxScreenRows][MaxScreenCols];
  SmallRect Window;
  bool ScrollPending = false;

 protected:
  // Stores cells at a 0-based position (clipped to the stored screen) and,
  // when Active, writes them to the console in one call, cut at its last column.
  void PutCells(int col, int row, const CharInfo* cells, int count);
  // The two halves of ScrollWindow: the console's window (when Active) and
  // the stored screen. Teletype output at the bottom-right cell scrolls the
  // stored screen at once and owes the console its scroll (ScrollPending).
  void ScrollConsole();
  void ScrollStoredScreen();

  std::unique_ptr<platform::ConsoleDevice> device_;
};
