// A recording screen and a scripted keyboard for the installer's screens:
// the console objects run their real logic over them, and the tests read the
// stored screen (Console->ScreenBuf) at chosen moments of a script.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "console/m_Input.h"
#include "console/m_Output.h"
#include "install/console_objects.h"
#include "platform/console_device.h"
#include "platform/key_source.h"

namespace screens_test {

// One positioned cell write as the console received it.
struct CellWrite {
  int x, y;  // 0-based
  std::string text;
  std::vector<uint8_t> attrs;
};

// What the device saw; outlives the Console, which owns the device.
struct DeviceLog {
  std::vector<CellWrite> writes;
  int clears = 0;  // whole-window fills (ClearScreen)
};

class RecordingDevice : public platform::ConsoleDevice {
 public:
  explicit RecordingDevice(std::shared_ptr<DeviceLog> log) : log_(std::move(log)) {}
  bool QueryWindow(int* right, int* bottom) override {
    *right = 79;
    *bottom = 24;
    return true;
  }
  void SetCursorShape(bool, int) override {}
  void MoveCursor(int, int) override {}
  void WriteCells(int x, int y, const platform::Cell* cells, int count) override {
    CellWrite w{x, y, {}, {}};
    for (int i = 0; i < count; ++i) {
      w.text += static_cast<char>(cells[i].Ch);
      w.attrs.push_back(cells[i].Attr);
    }
    log_->writes.push_back(std::move(w));
  }
  void FillAttribute(int x, int y, int, uint8_t) override {
    if (x == 0 && y == 0) ++log_->clears;
  }
  void FillCharacter(int, int, int, uint8_t) override {}
  void ScrollUp(int, int, int, int) override {}
  void SetCloseEnabled(bool) override {}

 private:
  std::shared_ptr<DeviceLog> log_;
};

// A screen as text rows: row r (1-based) is rows[r - 1], 80 characters, an
// empty cell read as a space; attributes alongside.
struct Snapshot {
  std::vector<std::string> rows;
  std::vector<std::vector<uint8_t>> attrs;
  int cursor_x = 0, cursor_y = 0;  // 1-based
  std::string Text(int x, int y, int n) const { return rows[y - 1].substr(x - 1, n); }
  uint8_t Attr(int x, int y) const { return attrs[y - 1][x - 1]; }
  uint8_t Char(int x, int y) const { return static_cast<uint8_t>(rows[y - 1][x - 1]); }
};

inline Snapshot TakeSnapshot(const TOutputWindows& console) {
  Snapshot s;
  for (int r = 0; r < 25; ++r) {
    std::string row;
    std::vector<uint8_t> attrs;
    for (int c = 0; c < 80; ++c) {
      const platform::Cell& cell = console.ScreenBuf[r][c];
      row += cell.Ch == 0 ? ' ' : static_cast<char>(cell.Ch);
      attrs.push_back(cell.Attr);
    }
    s.rows.push_back(row);
    s.attrs.push_back(attrs);
  }
  s.cursor_x = console.Cursor.X + 1;
  s.cursor_y = console.Cursor.Y + 1;
  return s;
}

// Key steps of a script: a typed character, an extended key, or a request to
// photograph the screen the moment the program next waits for a key.
struct Step {
  enum Kind { kChar, kExtended, kSnapshot, kPrintScreen } kind;
  uint8_t code;
};
inline Step Ch(char c) { return {Step::kChar, static_cast<uint8_t>(c)}; }
inline Step Ext(uint8_t code) { return {Step::kExtended, code}; }
inline Step Shot() { return {Step::kSnapshot, 0}; }
// Writes the screen's rows to standard error: what a test that ends the
// process (the fatal error screen) can still check.
inline Step PrintScreen() { return {Step::kPrintScreen, 0}; }
constexpr uint8_t kEnter = 13, kEsc = 27, kBackspace = 8, kCtrlS = 19;
constexpr uint8_t kF2 = 60, kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75, kRight = 77, kEnd = 79,
                  kDown = 80, kPgDn = 81, kDel = 83;

struct Script {
  std::deque<Step> steps;
  std::vector<Snapshot> shots;
  bool exhausted = false;  // the program read past the script (it then got Esc)
};

inline std::vector<Step> Typed(const std::string& text) {
  std::vector<Step> steps;
  for (char c : text) steps.push_back(Ch(c));
  return steps;
}

// Delivers the script's keys as the key records a Windows console would.
class ScriptedKeys : public platform::KeySource {
 public:
  explicit ScriptedKeys(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  void SetRawMode() override {}
  bool Wait(uint32_t) override { return true; }
  uint32_t PendingCount() override { return 0; }
  platform::InputRecord Read() override {
    while (!script_->steps.empty() && (script_->steps.front().kind == Step::kSnapshot ||
                                       script_->steps.front().kind == Step::kPrintScreen)) {
      const Snapshot shot = TakeSnapshot(*Console);
      if (script_->steps.front().kind == Step::kSnapshot)
        script_->shots.push_back(shot);
      else
        for (const std::string& row : shot.rows) std::fprintf(stderr, "|%s|\n", row.c_str());
      script_->steps.pop_front();
    }
    platform::InputRecord r;
    r.IsKey = true;
    r.KeyDown = true;
    if (script_->steps.empty()) {
      script_->exhausted = true;
      r.VirtualKey = 27;
      r.ScanCode = 1;
      r.Char = 27;
      return r;
    }
    const Step step = script_->steps.front();
    script_->steps.pop_front();
    if (step.kind == Step::kChar) {
      r.VirtualKey = step.code == 13 ? 13 : 65;
      r.ScanCode = 30;
      r.Char = step.code;
      if (step.code == kCtrlS) r.ControlState = platform::kLeftCtrl;
    } else {
      r.VirtualKey = 40;  // any key that is not a modifier
      r.ScanCode = step.code;
      r.ControlState = platform::kEnhancedKey;
    }
    return r;
  }

 private:
  std::shared_ptr<Script> script_;
};

// Creates Console and Keyboard over the fakes; frees whatever is left at the
// end of the test.
class ScreenFixture {
 public:
  ScreenFixture() : log(std::make_shared<DeviceLog>()), script(std::make_shared<Script>()) {
    Keyboard = new TInput(std::make_unique<ScriptedKeys>(script));
    Console = new TOutput(true, std::make_unique<RecordingDevice>(log));
  }
  ~ScreenFixture() { FreeConsoleThenKeyboard(); }
  void Keys(std::initializer_list<std::vector<Step>> groups) {
    for (const auto& g : groups) script->steps.insert(script->steps.end(), g.begin(), g.end());
  }
  std::shared_ptr<DeviceLog> log;
  std::shared_ptr<Script> script;
};

}  // namespace screens_test
