// The console as the Windows console: cells are written with the wide-
// character call through the code page 437 table, so frames and shades show
// whatever the console's code page is.
#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/console_device.h"
#include "platform/cp437.h"
#include "platform/win32/os_calls.h"

namespace platform {
namespace {

CHAR_INFO WideCell(uint8_t ch, uint8_t attr) {
  CHAR_INFO ci;
  ci.Char.UnicodeChar = static_cast<WCHAR>(kCp437ToUnicode[ch]);
  ci.Attributes = attr;
  return ci;
}

class WindowsConsoleDevice final : public ConsoleDevice {
 public:
  WindowsConsoleDevice() : out_(os::GetStdHandle(STD_OUTPUT_HANDLE)) {}

  bool QueryWindow(int* right, int* bottom) override {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!os::GetConsoleScreenBufferInfo(out_, &info)) return false;
    *right = info.srWindow.Right;
    *bottom = info.srWindow.Bottom;
    return true;
  }

  void SetCursorShape(bool visible, int percent) override {
    CONSOLE_CURSOR_INFO info;
    info.dwSize = static_cast<DWORD>(percent);
    info.bVisible = visible ? TRUE : FALSE;
    os::SetConsoleCursorInfo(out_, &info);
  }

  void MoveCursor(int x, int y) override {
    os::SetConsoleCursorPosition(out_, Coord(x, y));
  }

  void WriteCells(int x, int y, const Cell* cells, int count) override {
    if (count <= 0) return;
    std::vector<CHAR_INFO> wide(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) wide[i] = WideCell(cells[i].Ch, cells[i].Attr);
    // The console leaves alone what lies beyond its buffer.
    SMALL_RECT target = {static_cast<SHORT>(x), static_cast<SHORT>(y),
                         static_cast<SHORT>(x + count - 1), static_cast<SHORT>(y)};
    os::WriteConsoleOutputW(out_, wide.data(), Coord(count, 1), Coord(0, 0), &target);
  }

  void FillAttribute(int x, int y, int count, uint8_t attr) override {
    DWORD written;
    os::FillConsoleOutputAttribute(out_, attr, static_cast<DWORD>(count), Coord(x, y), &written);
  }

  void FillCharacter(int x, int y, int count, uint8_t ch) override {
    DWORD written;
    os::FillConsoleOutputCharacterW(out_, static_cast<WCHAR>(kCp437ToUnicode[ch]),
                                static_cast<DWORD>(count), Coord(x, y), &written);
  }

  void ScrollUp(int left, int top, int right, int bottom) override {
    // Rows below the top move up onto it; the uncovered bottom row gets the
    // fill. The same as moving the whole rectangle to one row above its top
    // within a clip of the rectangle, but with the destination inside the
    // buffer, which wine's console requires.
    const SMALL_RECT clip = {static_cast<SHORT>(left), static_cast<SHORT>(top),
                             static_cast<SHORT>(right), static_cast<SHORT>(bottom)};
    const SMALL_RECT source = {static_cast<SHORT>(left), static_cast<SHORT>(top + 1),
                               static_cast<SHORT>(right), static_cast<SHORT>(bottom)};
    const CHAR_INFO fill = WideCell(' ', 7);
    os::ScrollConsoleScreenBufferW(out_, &source, &clip, Coord(left, top), &fill);
  }

  void SetCloseEnabled(bool enabled) override {
    HWND window = os::GetConsoleWindow();
    if (!window) return;
    HMENU menu = os::GetSystemMenu(window, FALSE);
    if (menu) os::EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
  }

  void ShowFrame() override {}  // every call above has shown its cells already

 private:
  static COORD Coord(int x, int y) { return COORD{static_cast<SHORT>(x), static_cast<SHORT>(y)}; }

  HANDLE out_;
};

}  // namespace

std::unique_ptr<ConsoleDevice> OpenConsoleDevice() {
  return std::make_unique<WindowsConsoleDevice>();
}

bool HasInteractiveConsole() {
  DWORD mode;
  return os::GetConsoleMode(os::GetStdHandle(STD_INPUT_HANDLE), &mode) &&
         os::GetConsoleMode(os::GetStdHandle(STD_OUTPUT_HANDLE), &mode);
}

bool EnsureConsoleSize(int, int, int* found_cols, int* found_rows) {
  // The screen buffer holds rows beyond the visible window, and the screens
  // clamp their size to 80 x 25 at least: always large enough.
  *found_cols = *found_rows = 0;
  return true;
}

}  // namespace platform
