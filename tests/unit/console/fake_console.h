// Test doubles of the platform console: a device that records every call
// and keeps the screen as the calls would leave it, and a key source that
// hands out scripted key records.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/console_device.h"
#include "platform/key_source.h"

// Writes into a Log that the caller owns, so that a test can still read it once the device has
// been handed over. The Log must outlive the device. Columns and rows count from 0.
class RecordingDevice : public platform::ConsoleDevice {
 public:
  struct Log {
    std::vector<std::string> calls;
    platform::Cell screen[60][160];  // what the console shows, after the calls
    // Stays -1 until the first MoveCursor, which tells no move at all from a move to 0, 0.
    int cursor_x = -1, cursor_y = -1;
    // Reads n cells of one row without a bounds check: x + n may be at most 160 and y at most 59.
    std::string Text(int x, int y, int n) const {
      std::string s;
      for (int i = 0; i < n; ++i) s += static_cast<char>(screen[y][x + i].Ch);
      return s;
    }
  };

  // right/bottom: the visible window's last column and row; has_window false:
  // the query fails.
  RecordingDevice(Log* log, int right = 79, int bottom = 24, bool has_window = true)
      : log_(log), right_(right), bottom_(bottom), has_window_(has_window) {}

  // Fills both values even when it returns false; the result alone tells whether they count.
  bool QueryWindow(int* right, int* bottom) override {
    *right = right_;
    *bottom = bottom_;
    return has_window_;
  }
  void SetCursorShape(bool visible, int percent) override {
    Note("cursor " + std::to_string(visible) + " " + std::to_string(percent));
  }
  void MoveCursor(int x, int y) override {
    Note("move " + std::to_string(x) + " " + std::to_string(y));
    log_->cursor_x = x, log_->cursor_y = y;
  }
  // The note holds the full text, while the screen takes only the cells inside the window. With
  // right at 79, ABC written at column 78 is noted whole, but C is not stored.
  void WriteCells(int x, int y, const platform::Cell* cells, int count) override {
    std::string text;
    for (int i = 0; i < count; ++i) {
      text += static_cast<char>(cells[i].Ch);
      if (Inside(x + i, y)) log_->screen[y][x + i] = cells[i];
    }
    Note("write " + std::to_string(x) + " " + std::to_string(y) + " " + text);
  }
  // Keeps the characters. The run stays on row y, and the note gives attr in decimal, 0x1E as 30.
  void FillAttribute(int x, int y, int count, uint8_t attr) override {
    Note("fillattr " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(count) +
         " " + std::to_string(attr));
    for (int i = 0; i < count; ++i)
      if (Inside(x + i, y)) log_->screen[y][x + i].Attr = attr;
  }
  void FillCharacter(int x, int y, int count, uint8_t ch) override {
    Note("fillchar " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(count) +
         " " + std::to_string(ch));
    for (int i = 0; i < count; ++i)
      if (Inside(x + i, y)) log_->screen[y][x + i].Ch = ch;
  }
  void ScrollUp(int left, int top, int right, int bottom) override {
    Note("scroll " + std::to_string(left) + " " + std::to_string(top) + " " +
         std::to_string(right) + " " + std::to_string(bottom));
    // Goes from the top row down, so each row is copied before it is overwritten. Nothing is
    // clipped: the rectangle must lie within the 60 by 160 cells.
    for (int y = top; y < bottom; ++y)
      for (int x = left; x <= right; ++x) log_->screen[y][x] = log_->screen[y + 1][x];
    for (int x = left; x <= right; ++x) log_->screen[bottom][x] = {' ', 7};
  }
  void SetCloseEnabled(bool enabled) override { Note("close " + std::to_string(enabled)); }

 private:
  // The window may be set larger than the array, so both limits are tested.
  bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x <= right_ && y <= bottom_ && x < 160 && y < 60; }
  void Note(const std::string& call) { log_->calls.push_back(call); }

  Log* log_;
  int right_, bottom_;
  bool has_window_;
};

class ScriptedKeys : public platform::KeySource {
 public:
  explicit ScriptedKeys(std::deque<platform::InputRecord>* records) : records_(records) {}
  void SetRawMode() override { raw = true; }
  // Ignores the timeout: with no records left it returns false at once.
  bool Wait(uint32_t) override { return !records_->empty(); }
  // Needs a record in the queue, as front on an empty deque is undefined.
  platform::InputRecord Read() override {
    platform::InputRecord r = records_->front();
    records_->pop_front();
    return r;
  }
  uint32_t PendingCount() override { return static_cast<uint32_t>(records_->size()); }
  bool raw = false;

 private:
  std::deque<platform::InputRecord>* records_;
};

inline platform::InputRecord KeyRecord(uint16_t vk, uint16_t scan, uint8_t ch, uint32_t state = 0,
                                       bool down = true) {
  platform::InputRecord r;
  r.IsKey = true;
  r.KeyDown = down;
  r.VirtualKey = vk;
  r.ScanCode = scan;
  r.Char = ch;
  r.ControlState = state;
  return r;
}
