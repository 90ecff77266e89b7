// The console device seam's one fake: a console of a given window size that
// keeps what it shows (requests beyond its edges are clipped, as a real
// console clips them), its cursor, and what it was asked, for the console
// unit tests, the screen tests and the console fuzzer. It reads every cell it
// is handed, so a short cell array shows up under the sanitizers.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/console_device.h"

// The fake is no code under test: a fuzzer leaves it out of its coverage
// feedback (and runs several times faster without it).
#if defined(__clang__)
#define FAKE_NOT_UNDER_TEST __attribute__((no_sanitize("coverage")))
#else
#define FAKE_NOT_UNDER_TEST
#endif

namespace fakes {

constexpr int kDeviceCols = 160, kDeviceRows = 60;

// What a RecordingDevice saw; outlives the console object that owns the device.
struct DeviceLog {
  struct Write {
    int x, y;  // 0-based
    std::string text;
    std::vector<uint8_t> attrs;
  };

  // The window the device reports: last column and row, 0-based; has_window
  // false: the query fails.
  int right = 79, bottom = 24;
  bool has_window = true;

  platform::Cell screen[kDeviceRows][kDeviceCols];  // what the console shows
  int cursor_x = -1, cursor_y = -1;                 // -1: never moved
  bool cursor_visible = false;
  int cursor_percent = 0;
  bool close_enabled = true;
  int calls = 0;    // every request but the window query
  int scrolls = 0;
  int frames = 0;   // ShowFrame requests
  std::vector<Write> writes;  // every WriteCells request, as asked
  bool keep_writes = true;    // false: `writes` stays empty (the console fuzzer runs twice as fast)

  // n characters of row y from column x, 0-based.
  std::string Text(int x, int y, int n) const {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(screen[y][x + i].Ch);
    return s;
  }
};

class RecordingDevice : public platform::ConsoleDevice {
 public:
  explicit RecordingDevice(std::shared_ptr<DeviceLog> log) : log_(std::move(log)) {}

  FAKE_NOT_UNDER_TEST bool QueryWindow(int* right, int* bottom) override {
    *right = log_->right;
    *bottom = log_->bottom;
    return log_->has_window;
  }
  FAKE_NOT_UNDER_TEST void SetCursorShape(bool visible, int percent) override {
    ++log_->calls;
    log_->cursor_visible = visible;
    log_->cursor_percent = percent;
  }
  FAKE_NOT_UNDER_TEST void MoveCursor(int x, int y) override {
    ++log_->calls;
    log_->cursor_x = x;
    log_->cursor_y = y;
  }
  FAKE_NOT_UNDER_TEST void WriteCells(int x, int y, const platform::Cell* cells, int count) override {
    ++log_->calls;
    for (int i = 0; i < count; ++i)
      if (Inside(x + i, y)) log_->screen[y][x + i] = cells[i];
    if (!log_->keep_writes) return;
    DeviceLog::Write w{x, y, {}, {}};
    for (int i = 0; i < count; ++i) {
      w.text += static_cast<char>(cells[i].Ch);
      w.attrs.push_back(cells[i].Attr);
    }
    log_->writes.push_back(std::move(w));
  }
  FAKE_NOT_UNDER_TEST void FillAttribute(int x, int y, int count, uint8_t attr) override {
    ++log_->calls;
    for (int i = 0; i < count; ++i)
      if (Inside(x + i, y)) log_->screen[y][x + i].Attr = attr;
  }
  FAKE_NOT_UNDER_TEST void FillCharacter(int x, int y, int count, uint8_t ch) override {
    ++log_->calls;
    for (int i = 0; i < count; ++i)
      if (Inside(x + i, y)) log_->screen[y][x + i].Ch = ch;
  }
  FAKE_NOT_UNDER_TEST void ScrollUp(int left, int top, int right, int bottom) override {
    ++log_->calls;
    ++log_->scrolls;
    left = std::max(left, 0), top = std::max(top, 0);
    right = std::min(right, LastCol()), bottom = std::min(bottom, LastRow());
    for (int y = top; y < bottom; ++y)
      for (int x = left; x <= right; ++x) log_->screen[y][x] = log_->screen[y + 1][x];
    if (bottom >= top)
      for (int x = left; x <= right; ++x) log_->screen[bottom][x] = {' ', 7};
  }
  FAKE_NOT_UNDER_TEST void SetCloseEnabled(bool enabled) override {
    ++log_->calls;
    log_->close_enabled = enabled;
  }
  FAKE_NOT_UNDER_TEST void ShowFrame() override { ++log_->frames; }

 private:
  FAKE_NOT_UNDER_TEST int LastCol() const { return std::min(log_->right, kDeviceCols - 1); }
  FAKE_NOT_UNDER_TEST int LastRow() const { return std::min(log_->bottom, kDeviceRows - 1); }
  FAKE_NOT_UNDER_TEST bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x <= LastCol() && y <= LastRow(); }

  std::shared_ptr<DeviceLog> log_;
};

}  // namespace fakes
