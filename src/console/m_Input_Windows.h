// Keyboard input of the full-screen interface: console key records turned
// into key bytes, 0 and an extended code for keys without a character.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/key_source.h"

class TInputWindows {
 public:
  // Takes the process's keyboard when `source` is null.
  explicit TInputWindows(std::unique_ptr<platform::KeySource> source = nullptr);
  virtual ~TInputWindows();
  TInputWindows(const TInputWindows&) = delete;
  TInputWindows& operator=(const TInputWindows&) = delete;

  uint8_t ReadKey();
  bool WaitForKey(uint32_t timeout_ms);
  bool ProcessEvents();
  uint8_t TranslateKey(uint16_t scan, uint32_t state, uint16_t vk);
  void PushKey(uint8_t b);

  uint8_t KeyBuf[129] = {};  // positions 1 to 128
  uint8_t KeyHead = 0;
  uint8_t KeyTail = 0;
  bool AltNumActive = false;
  uint8_t AltNumCode = 0;

 protected:
  std::unique_ptr<platform::KeySource> source_;
};
