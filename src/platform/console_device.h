// The screen as a grid of character cells: what TOutputWindows needs of a
// console. win32/console_device.cc drives the Windows console, posix/ a VT
// terminal; tests hand the console classes a recording device instead.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

// The size the screens are laid out for; a POSIX terminal must show at least
// this much.
constexpr int kLayoutCols = 80, kLayoutRows = 25;

// One screen cell: a code page 437 byte and a colour attribute (foreground in
// bits 0-3, background in bits 4-7, Windows console numbering).
struct Cell {
  uint8_t Ch = 0;
  uint8_t Attr = 0;
};

class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;
  // The visible window's right column and bottom row, 0-based. False when
  // there is no screen to ask.
  virtual bool QueryWindow(int* right, int* bottom) = 0;
  virtual void SetCursorShape(bool visible, int percent) = 0;
  virtual void MoveCursor(int x, int y) = 0;
  // Writes `count` cells on row y from column x without moving the cursor;
  // cells beyond the last screen column are dropped.
  virtual void WriteCells(int x, int y, const Cell* cells, int count) = 0;
  // Sets the attribute, respectively the character, of `count` cells from (x, y).
  virtual void FillAttribute(int x, int y, int count, uint8_t attr) = 0;
  virtual void FillCharacter(int x, int y, int count, uint8_t ch) = 0;
  // Moves the rectangle's content up one row; the uncovered bottom row becomes
  // spaces in attribute 7.
  virtual void ScrollUp(int left, int top, int right, int bottom) = 0;
  virtual void SetCloseEnabled(bool enabled) = 0;
  // Shows what was drawn since the last frame. A terminal assembles a frame
  // and writes it in one call, before the program waits (for a key, or
  // between the frames of an animation); the Windows console shows each
  // call as it is made.
  virtual void ShowFrame() = 0;
};

// The process's console; never null (a device that draws nothing when there
// is no console).
std::unique_ptr<ConsoleDevice> OpenConsoleDevice();

// Whether the process has a terminal to draw on and read keys from: standard
// input and output are both a terminal (POSIX: a tty, and TERM is not "dumb";
// Windows: the console).
bool HasInteractiveConsole();

// Whether the console shows at least cols x rows cells. A terminal that is
// smaller is first asked to resize itself. found_cols/found_rows: the size
// found, 0 when it cannot be asked (then true: the screens' own size is
// assumed). The Windows console always passes: its buffer holds the rows.
bool EnsureConsoleSize(int cols, int rows, int* found_cols, int* found_rows);

}  // namespace platform
