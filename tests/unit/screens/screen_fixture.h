// The installer's screens over the recording console and the scripted
// keyboard: the console objects run their real logic over them, and the
// tests read the stored screen (Console->ScreenBuf) at chosen moments of a
// script.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "console/console_objects.h"
#include "console/key_codes.h"
#include "console/m_Input.h"
#include "console/m_Output.h"
#include "fakes/recording_device.h"
#include "fakes/scripted_keys.h"

namespace screens_test {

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

inline std::vector<Step> Typed(const std::string& text) {
  std::vector<Step> steps;
  for (char c : text) steps.push_back(Ch(c));
  return steps;
}

// Creates Console and Keyboard over the fakes; frees whatever is left at the
// end of the test.
class ScreenFixture {
 public:
  ScreenFixture()
      : log(std::make_shared<fakes::DeviceLog>()), keys(std::make_shared<fakes::KeyScript>()) {
    Keyboard = new TInput(std::make_unique<fakes::ScriptedKeys>(keys));
    Console = new TOutput(true, std::make_unique<fakes::RecordingDevice>(log));
  }
  ~ScreenFixture() { FreeConsoleThenKeyboard(); }
  ScreenFixture(const ScreenFixture&) = delete;
  ScreenFixture& operator=(const ScreenFixture&) = delete;

  void Keys(std::initializer_list<std::vector<Step>> groups) {
    for (const auto& group : groups) {
      for (const Step& step : group) {
        switch (step.kind) {
          case Step::kChar: keys->Keys({fakes::CharKey(step.code)}); break;
          case Step::kExtended: keys->Keys({fakes::ExtendedKey(step.code)}); break;
          case Step::kSnapshot: keys->Then([this] { shots.push_back(TakeSnapshot(*Console)); }); break;
          case Step::kPrintScreen:
            keys->Then([] {
              for (const std::string& row : TakeSnapshot(*Console).rows)
                std::fprintf(stderr, "|%s|\n", row.c_str());
            });
            break;
        }
      }
    }
  }
  std::shared_ptr<fakes::DeviceLog> log;
  std::shared_ptr<fakes::KeyScript> keys;
  std::vector<Snapshot> shots;  // taken by the script's Shot() steps
};

}  // namespace screens_test
