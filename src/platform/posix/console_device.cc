// The console as a VT terminal: cells become ECMA-48 cursor moves, 16-colour
// SGR and UTF-8 glyphs of code page 437. What the screens draw between two
// waits is one frame: the operations change a copy of the screen and mark
// the cells they touched, and ShowFrame writes those cells, each once, and
// the cursor in one call. The terminal cannot set colours apart from
// characters or read its screen back, so the copy also serves the fills and
// partial scrolls, and a redraw when the window changes size.
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/console_device.h"
#include "platform/cp437.h"
#include "platform/posix/terminal_state.h"
#include "platform/posix/window_resize.h"

namespace platform {
namespace {

constexpr int kMaxCols = 160, kMaxRows = 60;

bool TerminalSize(int fd, int* cols, int* rows) {
  struct winsize ws;
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
  *cols = ws.ws_col;
  *rows = ws.ws_row;
  return true;
}

void WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Windows numbers colours with bit 1 blue and bit 4 red, ANSI the other way round.
int AnsiColour(int c) { return ((c & 1) << 2) | (c & 2) | ((c & 4) >> 2); }

void AppendSgr(std::string& out, uint8_t attr) {
  const int fg = attr & 15, bg = attr >> 4;
  out += "\x1b[0;";
  out += std::to_string((fg & 8 ? 90 : 30) + AnsiColour(fg));
  out += ';';
  out += std::to_string((bg & 8 ? 100 : 40) + AnsiColour(bg));
  out += 'm';
}

void AppendMove(std::string& out, int x, int y) {
  out += "\x1b[";
  out += std::to_string(y + 1);
  out += ';';
  out += std::to_string(x + 1);
  out += 'H';
}

class TerminalDevice final : public ConsoleDevice, public posix::ResizeListener {
 public:
  TerminalDevice() {
    int cols = 80, rows = 25;
    TerminalSize(fd_, &cols, &rows);
    term_cols_ = cols, term_rows_ = rows;
    cols_ = std::min(cols, kMaxCols);
    rows_ = std::min(rows, kMaxRows);
    fits_ = Fits();
    // Until drawn, the screen is taken as blank.
    for (auto& row : shadow_) std::fill(std::begin(row), std::end(row), Cell{' ', 7});
    posix::TakeScreen(fd_);
    // Without line wrap, a write into the last column never moves the
    // terminal on to the next line or scrolls it. It goes with the first frame.
    frame_ = "\x1b[?7l";
    posix::WatchResize(this);
    if (!fits_) ShowTooSmall();
  }

  ~TerminalDevice() override {
    ShowFrame();
    posix::WatchResize(nullptr);
    posix::RestoreScreen();
  }

  bool QueryWindow(int* right, int* bottom) override {
    int cols, rows;
    if (!TerminalSize(fd_, &cols, &rows)) return false;
    *right = cols - 1;
    *bottom = rows - 1;
    return true;
  }

  void SetCursorShape(bool visible, int percent) override {
    posix::ServiceResize();
    cursor_visible_ = visible;
    cursor_percent_ = percent;
    shape_changed_ = true;
  }

  void MoveCursor(int x, int y) override {
    posix::ServiceResize();
    cursor_x_ = x;
    cursor_y_ = y;
    cursor_moved_ = true;
  }

  void WriteCells(int x, int y, const Cell* cells, int count) override {
    posix::ServiceResize();
    if (y < 0 || y >= rows_) return;
    if (x < 0) cells -= x, count += x, x = 0;
    count = std::min(count, cols_ - x);
    if (count <= 0) return;
    std::copy(cells, cells + count, shadow_[y] + x);
    MarkChanged(x, y, count);
  }

  void FillAttribute(int x, int y, int count, uint8_t attr) override {
    posix::ServiceResize();
    if (!ClipRun(&x, y, &count)) return;
    for (int i = 0; i < count; ++i) shadow_[y][x + i].Attr = attr;
    MarkChanged(x, y, count);
  }

  void FillCharacter(int x, int y, int count, uint8_t ch) override {
    posix::ServiceResize();
    if (!ClipRun(&x, y, &count)) return;
    for (int i = 0; i < count; ++i) shadow_[y][x + i].Ch = ch;
    MarkChanged(x, y, count);
  }

  void ScrollUp(int left, int top, int right, int bottom) override {
    posix::ServiceResize();
    left = std::max(left, 0), top = std::max(top, 0);
    right = std::min(right, cols_ - 1), bottom = std::min(bottom, rows_ - 1);
    if (left > right || top > bottom) return;
    const bool whole_lines = left == 0 && right == term_cols_ - 1 && bottom < term_rows_;
    // The terminal's own scroll moves what it shows: the cells changed
    // before it go first, as they stand before the scroll.
    if (whole_lines) AppendChanged(frame_);
    for (int y = top; y < bottom; ++y)
      std::copy(shadow_[y + 1] + left, shadow_[y + 1] + right + 1, shadow_[y] + left);
    std::fill(shadow_[bottom] + left, shadow_[bottom] + right + 1, Cell{' ', 7});
    if (whole_lines) {
      // Whole lines: the terminal scrolls its own region, a line feed on the
      // region's bottom line, the new line in attribute 7's background.
      frame_ += "\x1b[" + std::to_string(top + 1) + ';' + std::to_string(bottom + 1) + 'r';
      AppendSgr(frame_, 7);
      AppendMove(frame_, 0, bottom);
      frame_ += '\n';
      frame_ += "\x1b[r";
      cursor_moved_ = true;
    } else {
      for (int y = top; y <= bottom; ++y) MarkChanged(left, y, right - left + 1);
    }
  }

  // Everything drawn since the last frame, in one write: the changed cells,
  // each once, then the cursor's shape and place where they changed. While
  // the window is too small nothing is written: the resize that makes room
  // redraws the whole screen from the copy.
  void ShowFrame() override {
    if (!fits_) {
      frame_.clear();
      return;
    }
    AppendChanged(frame_);
    if (shape_changed_) AppendCursorShape(frame_);
    if (cursor_moved_ || !frame_.empty()) AppendCursor(frame_);
    shape_changed_ = cursor_moved_ = false;
    WriteAll(fd_, frame_);
    frame_.clear();
  }

  void SetCloseEnabled(bool) override {}  // a terminal has no close control to grey out

  // A new window size: the whole screen again from the copy, or, while the
  // window is smaller than the screens' layout, one line asking for more.
  void OnResize() override {
    if (!TerminalSize(fd_, &term_cols_, &term_rows_)) return;
    fits_ = Fits();
    if (!fits_) {
      ShowTooSmall();
      return;
    }
    // What the frame held is in the copy: the whole screen replaces it.
    frame_ += "\x1b[0m\x1b[2J";
    for (int y = 0; y < rows_; ++y) AppendCells(frame_, 0, y, cols_);
    for (auto& row : changed_) std::fill(std::begin(row), std::end(row), false);
    shape_changed_ = true;
    ShowFrame();
  }

  bool Usable() const override { return fits_; }

 private:
  bool Fits() const { return term_cols_ >= kLayoutCols && term_rows_ >= kLayoutRows; }

  // Written at once, with what the frame held before (its modes; its cells
  // are cleared away and drawn again when the window has room).
  void ShowTooSmall() {
    frame_ += "\x1b[0m\x1b[2J\x1b[H";
    frame_ += "Please enlarge the window to at least " + std::to_string(kLayoutCols) + "x" +
              std::to_string(kLayoutRows) + "; it is " + std::to_string(term_cols_) + "x" +
              std::to_string(term_rows_) + ".";
    WriteAll(fd_, frame_);
    frame_.clear();
  }

  void MarkChanged(int x, int y, int count) { std::fill(changed_[y] + x, changed_[y] + x + count, true); }

  // The cells marked changed, a run at a time, as the copy holds them now.
  void AppendChanged(std::string& out) {
    for (int y = 0; y < rows_; ++y) {
      for (int x = 0; x < cols_;) {
        if (!changed_[y][x]) {
          ++x;
          continue;
        }
        int end = x;
        while (end < cols_ && changed_[y][end]) changed_[y][end++] = false;
        AppendCells(out, x, y, end - x);
        x = end;
      }
    }
  }

  bool ClipRun(int* x, int y, int* count) const {
    if (y < 0 || y >= rows_) return false;
    if (*x < 0) *count += *x, *x = 0;
    *count = std::min(*count, cols_ - *x);
    return *count > 0;
  }

  // Cells of the copy, cut to what the window shows: a move past its edge
  // would land on its last row or column.
  void AppendCells(std::string& out, int x, int y, int count) const {
    count = std::min(count, term_cols_ - x);
    if (y >= term_rows_ || count <= 0) return;
    AppendMove(out, x, y);
    int attr = -1;
    for (int i = 0; i < count; ++i) {
      const Cell& c = shadow_[y][x + i];
      if (c.Attr != attr) AppendSgr(out, c.Attr), attr = c.Attr;
      char glyph[4];
      out.append(glyph, AppendCp437Utf8(glyph, c.Ch));
    }
  }

  void AppendCursor(std::string& out) const {
    AppendMove(out, std::clamp(cursor_x_, 0, std::min(cols_, term_cols_) - 1),
               std::clamp(cursor_y_, 0, std::min(rows_, term_rows_) - 1));
  }

  void AppendCursorShape(std::string& out) const {
    // A small cursor is an underline, a large one a block, both blinking.
    out += cursor_visible_ ? "\x1b[?25h" : "\x1b[?25l";
    out += cursor_percent_ > 50 ? "\x1b[1 q" : "\x1b[3 q";
  }

  const int fd_ = STDOUT_FILENO;
  int term_cols_ = 80, term_rows_ = 25;  // the window's own size, which may differ from the copy's
  int cols_ = 80, rows_ = 25;
  bool fits_ = true;
  int cursor_x_ = 0, cursor_y_ = 0;
  bool cursor_visible_ = true;
  int cursor_percent_ = 15;
  Cell shadow_[kMaxRows][kMaxCols];
  bool changed_[kMaxRows][kMaxCols] = {};  // cells drawn since the last frame
  bool shape_changed_ = false, cursor_moved_ = false;
  std::string frame_;  // what the frame writes before the changed cells
};

}  // namespace

std::unique_ptr<ConsoleDevice> OpenConsoleDevice() { return std::make_unique<TerminalDevice>(); }

bool HasInteractiveConsole() {
  const char* term = getenv("TERM");
  return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) && !(term && strcmp(term, "dumb") == 0);
}

bool EnsureConsoleSize(int cols, int rows, int* found_cols, int* found_rows) {
  *found_cols = *found_rows = 0;
  int c, r;
  if (!TerminalSize(STDOUT_FILENO, &c, &r)) return true;  // nothing to ask: the layout's size
  if (c < cols || r < rows) {
    // The xterm window operation; terminals that do not resize ignore it.
    WriteAll(STDOUT_FILENO, "\x1b[8;" + std::to_string(std::max(r, rows)) + ';' +
                                std::to_string(std::max(c, cols)) + 't');
    const struct timespec step = {0, 20 * 1000 * 1000};
    for (int i = 0; i < 15 && TerminalSize(STDOUT_FILENO, &c, &r) && (c < cols || r < rows); ++i)
      nanosleep(&step, nullptr);
  }
  *found_cols = c;
  *found_rows = r;
  return c >= cols && r >= rows;
}

}  // namespace platform
