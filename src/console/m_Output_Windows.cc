#include "console/m_Output_Windows.h"

#include <algorithm>

#include "support/strings.h"

namespace {

// The screen size in use from the visible window's last column and row.
uint16_t ClampSize(int last_index, int low, int high) {
  if (last_index > high - 1) return static_cast<uint16_t>(high);
  if (last_index < low - 1) return static_cast<uint16_t>(low);
  return static_cast<uint16_t>(last_index + 1);
}

}  // namespace

TOutputWindows::TOutputWindows(bool active, std::unique_ptr<platform::ConsoleDevice> device)
    : device_(device ? std::move(device) : platform::OpenConsoleDevice()) {
  Active = active;
  ScrollPending = false;
  // Without a screen to ask, the layout's own size.
  int right = 79, bottom = 24;
  if (!device_->QueryWindow(&right, &bottom)) right = 79, bottom = 24;
  ScreenRows = ClampSize(bottom, 25, MaxScreenRows);
  ScreenCols = ClampSize(right, 80, MaxScreenCols);
  device_->SetCursorShape(true, 15);
  SetCloseButton(false);
  Window = {0, 0, static_cast<int16_t>(ScreenCols - 1), static_cast<int16_t>(ScreenRows - 1)};
  TextAttr = 7;
  ClearScreen();
}

TOutputWindows::~TOutputWindows() { SetCloseButton(true); }

void TOutputWindows::ClearScreen() {
  if (Active) {
    const int width = Window.Right - Window.Left + 1;
    for (int row = Window.Top; row <= Window.Bottom; ++row) {
      device_->FillAttribute(Window.Left, row, width, TextAttr);
      device_->FillCharacter(Window.Left, row, width, ' ');
    }
  }
  std::fill(&ScreenBuf[0][0], &ScreenBuf[0][0] + MaxScreenRows * MaxScreenCols, CharInfo{});
  GotoXY(static_cast<uint16_t>(Window.Left + 1), static_cast<uint16_t>(Window.Top + 1));
}

void TOutputWindows::ScrollWindow() {
  ScrollConsole();
  ScrollStoredScreen();
}

void TOutputWindows::ScrollConsole() {
  if (Active) device_->ScrollUp(Window.Left, Window.Top, Window.Right, Window.Bottom);
}

void TOutputWindows::ScrollStoredScreen() {
  // The whole stored screen moves, not only the window; then the window's
  // bottom row is emptied.
  std::copy(&ScreenBuf[1][0], &ScreenBuf[0][0] + MaxScreenRows * MaxScreenCols, &ScreenBuf[0][0]);
  if (Window.Bottom >= 0 && Window.Bottom < MaxScreenRows)
    std::fill(ScreenBuf[Window.Bottom], ScreenBuf[Window.Bottom] + MaxScreenCols, CharInfo{});
}

void TOutputWindows::GotoXY(uint16_t x, uint16_t y) {
  // 16-bit arithmetic as the cursor fields hold it: column 0 becomes -1.
  Cursor.X = static_cast<int16_t>(static_cast<uint16_t>(x - 1));
  Cursor.Y = static_cast<int16_t>(static_cast<uint16_t>(y - 1));
  Cursor.X = std::clamp(Cursor.X, Window.Left, Window.Right);
  Cursor.Y = std::clamp(Cursor.Y, Window.Top, Window.Bottom);
  if (Active) device_->MoveCursor(Cursor.X, Cursor.Y);
}

void TOutputWindows::PutCells(int col, int row, const CharInfo* cells, int count) {
  if (count <= 0) return;
  // The stored screen takes what falls inside its 160 x 60 cells.
  if (row >= 0 && row < MaxScreenRows) {
    for (int i = 0; i < count; ++i) {
      int c = col + i;
      if (c >= 0 && c < MaxScreenCols) ScreenBuf[row][c] = cells[i];
    }
  }
  if (!Active) return;
  // The console write is cut at the last screen column.
  int skip = col < 0 ? -col : 0;
  int n = std::min(count, ScreenCols - col) - skip;
  if (n > 0 && row >= 0 && row < ScreenRows) device_->WriteCells(col + skip, row, cells + skip, n);
}

void TOutputWindows::WriteXY(uint8_t x, uint8_t y, uint8_t attr, const ShortString& text) {
  CharInfo cells[255];
  const int n = static_cast<int>(text.size());
  for (int i = 0; i < n; ++i) cells[i] = {static_cast<uint8_t>(text[i]), attr};
  PutCells(x - 1, y - 1, cells, n);
}

void TOutputWindows::WriteXYPipe(int x, int y, int attr, int width, const ShortString& text) {
  // Wider than the stored screen cannot be shown anywhere.
  width = std::min(width, MaxScreenCols);
  if (width <= 0) return;
  CharInfo cells[MaxScreenCols];
  uint8_t a = static_cast<uint8_t>(attr);
  int made = 0;
  const size_t len = text.size();
  size_t i = 0;
  while (i < len && made < width) {
    const char ch = text[i];
    if (ch == '|') {
      const size_t code_len = std::min<size_t>(2, len - i - 1);
      const ShortString code(text.data() + i + 1, code_len);
      // Kept on purpose: StrToInt reads the number, so "|x1" (hex) and "|%1" (binary) colour
      // while "|$1" and "|&1" are shown as they stand, as in the released program.
      const int64_t n = StrToInt(code);
      const bool is_code =
          code == "00" || (n >= 1 && n <= 31 && code[0] != '$' && code[0] != '&');
      if (is_code) {
        if (n < 16)
          a = static_cast<uint8_t>((a & 0xF0) | n);
        else
          a = static_cast<uint8_t>(((n - 16) << 4) | (a & 0x0F));
        i += 1 + code_len;
        continue;
      }
    }
    cells[made++] = {static_cast<uint8_t>(ch), a};
    ++i;
  }
  while (made < width) cells[made++] = {' ', a};
  PutCells(x - 1, y - 1, cells, width);
}

void TOutputWindows::WriteChar(uint8_t ch) {
  if (ScrollPending) {
    ScrollPending = false;
    // The stored screen scrolled when the bottom-right cell was written.
    ScrollConsole();
  }
  switch (ch) {
    case 8:
      if (Cursor.X > Window.Left) {
        --Cursor.X;
        if (Active) device_->MoveCursor(Cursor.X, Cursor.Y);
      }
      return;
    case 10:
      if (Cursor.Y == Window.Bottom) {
        ScrollWindow();
      } else {
        ++Cursor.Y;
        Cursor.X = Window.Left;
      }
      if (Active) device_->MoveCursor(Cursor.X, Cursor.Y);
      return;
    case 13:
      // The console cursor follows with the next output.
      Cursor.X = Window.Left;
      return;
    default:
      break;
  }
  const CharInfo cell{ch, TextAttr};
  PutCells(Cursor.X, Cursor.Y, &cell, 1);
  if (Cursor.X < Window.Right) {
    ++Cursor.X;
  } else if (Cursor.Y < Window.Bottom) {
    Cursor.X = Window.Left;
    ++Cursor.Y;
  } else {
    // Bottom-right cell: only the stored screen scrolls now, so a full
    // screen stays whole on the console until more teletype output follows.
    Cursor.X = Window.Left;
    ScrollStoredScreen();
    ScrollPending = true;
    return;
  }
  if (Active) device_->MoveCursor(Cursor.X, Cursor.Y);
}

void TOutputWindows::WriteStr(const ShortString& text) {
  for (size_t i = 0; i < text.size(); ++i) WriteChar(static_cast<uint8_t>(text[i]));
}

void TOutputWindows::WriteLine(const ShortString& text) {
  ShortString line = text;
  line += '\r';
  line += '\n';
  WriteStr(line);
}

void TOutputWindows::WriteRow(uint8_t row, const ScreenRow& cells) {
  device_->WriteCells(0, row - 1, cells, ScreenCols);
  // ShowImage hands over the stored row itself, which then holds the cells
  // already (and std::copy may not copy a range onto itself).
  if (row >= 1 && row <= MaxScreenRows && &cells != &ScreenBuf[row - 1])
    std::copy(cells, cells + MaxScreenCols, ScreenBuf[row - 1]);
}

void TOutputWindows::ShowImage(const ScreenImage& image) {
  const int last_row = std::min<int>(image.Y2, MaxScreenRows);
  const int first_col = std::max<int>(image.X1, 1);
  const int last_col = std::min<int>(image.X2, MaxScreenCols);
  for (int r = std::max<int>(image.Y1, 1); r <= last_row; ++r) {
    for (int c = first_col; c <= last_col; ++c) ScreenBuf[r - 1][c - 1] = image.Cells[r - 1][c - 1];
    WriteRow(static_cast<uint8_t>(r), ScreenBuf[r - 1]);
  }
  TextAttr = image.TextAttr;
  device_->MoveCursor(image.CursorX - 1, image.CursorY - 1);
}

void TOutputWindows::ShowCrunched(const uint8_t* data, int count, uint8_t last_col,
                                  uint8_t first_col, uint8_t first_row) {
  auto image = std::make_unique<ScreenImage>();
  int col = 1, row = 1;
  uint8_t attr = 7;
  auto put = [&](uint8_t ch) {
    // Data that runs past the stored screen is dropped.
    if (row <= MaxScreenRows && col <= MaxScreenCols) image->Cells[row - 1][col - 1] = {ch, attr};
    ++col;
  };
  for (int i = 0; i < count; ++i) {
    const uint8_t b = data[i];
    if (b <= 15) {
      attr = static_cast<uint8_t>((attr & 0xF0) | b);
    } else if (b <= 23) {
      attr = static_cast<uint8_t>(((b - 16) << 4) | (attr & 0x0F));
    } else if (b == 24) {
      ++row;
      col = 1;
    } else if (b == 25) {
      if (i + 1 >= count) break;  // a run cut off at the end puts nothing
      for (int n = data[++i]; n >= 0; --n) put(' ');
    } else if (b == 26) {
      if (i + 2 >= count) break;
      const int n = data[++i];
      const uint8_t ch = data[++i];
      for (int k = n; k >= 0; --k) put(ch);
    } else if (b >= 32) {
      put(b);
    }
  }
  image->CursorX = static_cast<uint8_t>(col);
  image->CursorY = static_cast<uint8_t>(row);
  image->TextAttr = attr;
  image->X1 = first_col;
  image->X2 = last_col;
  image->Y1 = first_row;
  image->Y2 = static_cast<uint8_t>(std::min(row, MaxScreenRows));
  ShowImage(*image);
}

void TOutputWindows::SetCloseButton(bool enabled) { device_->SetCloseEnabled(enabled); }

void TOutputWindows::ShowFrame() { device_->ShowFrame(); }

void TOutputWindows::Pause(uint16_t milliseconds) {
  ShowFrame();
  Delay(milliseconds);
}
