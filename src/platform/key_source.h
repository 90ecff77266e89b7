// Keyboard input as console key records: what TInputWindows needs of a
// keyboard. win32/key_source.cc reads the Windows console, posix/ decodes a
// terminal's byte stream into the records the Windows console would deliver.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

constexpr uint32_t kRightAlt = 1, kLeftAlt = 2, kRightCtrl = 4, kLeftCtrl = 8, kShift = 16,
                   kEnhancedKey = 256;

struct InputRecord {
  bool IsKey = false;  // other kinds (mouse, focus, size) yield nothing
  bool KeyDown = false;
  uint16_t VirtualKey = 0;
  uint16_t ScanCode = 0;
  uint8_t Char = 0;  // code page 437 byte, 0 for keys without one
  uint32_t ControlState = 0;
};

// A key record as the Windows console delivers it.
inline InputRecord KeyRecord(uint16_t vk, uint16_t scan, uint8_t ch, uint32_t state = 0, bool down = true) {
  InputRecord r;
  r.IsKey = true;
  r.KeyDown = down;
  r.VirtualKey = vk;
  r.ScanCode = scan;
  r.Char = ch;
  r.ControlState = state;
  return r;
}
// Esc: what every screen takes for "leave", so what the end of input reads as.
inline InputRecord EscRecord() { return KeyRecord(27, 1, 27); }

class KeySource {
 public:
  virtual ~KeySource() = default;
  // Switches the input to raw mode (no line input, echo or signals).
  virtual void SetRawMode() = 0;
  // True when at least one record is pending within the time-out
  // (0xFFFFFFFF: no limit). False when the time-out passed or the wait failed.
  virtual bool Wait(uint32_t timeout_ms) = 0;
  // Removes one record, waiting while none is pending.
  virtual InputRecord Read() = 0;
  virtual uint32_t PendingCount() = 0;
};

std::unique_ptr<KeySource> OpenKeySource();

}  // namespace platform
