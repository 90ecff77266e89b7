// The key source seam's one fake: hands out the key records of a script, and
// runs a script's actions (a look at the screen, say) the moment the program
// next reads a key. Past the end of the script every read is Esc, as at the
// end of a terminal's input, so a screen under test ends instead of hanging.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>

#include "console/key_codes.h"
#include "platform/key_source.h"

namespace fakes {

using platform::KeyRecord;
// A typed character (Ctrl held for the control codes the screens use).
inline platform::InputRecord CharKey(uint8_t ch) {
  return KeyRecord(ch == Key::Enter ? 13 : 65, 30, ch, ch == Key::CtrlS ? platform::kLeftCtrl : 0);
}
// A key without a character, by its extended code (the scan code).
inline platform::InputRecord ExtendedKey(uint8_t code) {
  return KeyRecord(40, code, 0, platform::kEnhancedKey);  // 40: any key that is not a modifier
}

struct KeyScript {
  struct Step {
    platform::InputRecord record;
    std::function<void()> action;  // when set, run instead of delivering a record
  };
  std::deque<Step> steps;
  bool raw = false;        // the source was switched to raw mode
  bool exhausted = false;  // the program read past the script (it then got Esc)

  void Keys(std::initializer_list<platform::InputRecord> records) {
    for (const platform::InputRecord& r : records) steps.push_back({r, nullptr});
  }
  void Then(std::function<void()> action) { steps.push_back({{}, std::move(action)}); }
  uint32_t PendingKeys() const {
    uint32_t n = 0;
    for (const Step& s : steps) n += s.action ? 0 : 1;
    return n;
  }
};

class ScriptedKeys : public platform::KeySource {
 public:
  explicit ScriptedKeys(std::shared_ptr<KeyScript> script) : script_(std::move(script)) {}
  void SetRawMode() override { script_->raw = true; }
  // Without a time limit a read always comes (Esc past the end).
  bool Wait(uint32_t timeout_ms) override {
    return script_->PendingKeys() > 0 || timeout_ms == 0xFFFFFFFF;
  }
  uint32_t PendingCount() override { return script_->PendingKeys(); }
  platform::InputRecord Read() override {
    while (!script_->steps.empty() && script_->steps.front().action) {
      const std::function<void()> action = std::move(script_->steps.front().action);
      script_->steps.pop_front();
      action();
    }
    if (script_->steps.empty()) {
      script_->exhausted = true;
      return platform::EscRecord();
    }
    const platform::InputRecord r = script_->steps.front().record;
    script_->steps.pop_front();
    return r;
  }

 private:
  std::shared_ptr<KeyScript> script_;
};

}  // namespace fakes
