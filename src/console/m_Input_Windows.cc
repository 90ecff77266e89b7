/*
 * Turns key records into bytes kept in a ring buffer. WaitForKey waits on the source and lets
 * ProcessEvents read records until one gives a key, which PushKey stores; ReadKey takes the bytes
 * out and waits only when KeyHead equals KeyTail, which means empty. KeyHead marks the byte taken
 * last and KeyTail the byte stored last, so each advances before its access.
 */
#include "console/m_Input_Windows.h"

namespace {

constexpr uint32_t kAnyAlt = platform::kRightAlt | platform::kLeftAlt;
constexpr uint32_t kAnyCtrl = platform::kRightCtrl | platform::kLeftCtrl;
constexpr uint32_t kNoLimit = 0xFFFFFFFF;

// Shift, Ctrl, Alt, Caps Lock, Num Lock and Scroll Lock: without this test, pressing one alone
// would give a 0 and a code.
bool IsModifierOrLock(uint16_t vk) {
  return vk == 16 || vk == 17 || vk == 18 || vk == 20 || vk == 144 || vk == 145;
}

// Position 0 is only the starting value: 0 leads to 1, and 128 wraps to 1.
uint8_t NextPosition(uint8_t pos) { return pos >= 128 ? 1 : static_cast<uint8_t>(pos + 1); }

}  // namespace

TInputWindows::TInputWindows(std::unique_ptr<platform::KeySource> source)
    : source_(source ? std::move(source) : platform::OpenKeySource()) {
  source_->SetRawMode();
  KeyHead = 0;
  KeyTail = 0;
}

TInputWindows::~TInputWindows() = default;

void TInputWindows::PushKey(uint8_t b) {
  KeyTail = NextPosition(KeyTail);
  KeyBuf[KeyTail] = b;
}

uint8_t TInputWindows::ReadKey() {
  if (KeyHead == KeyTail) WaitForKey(kNoLimit);
  KeyHead = NextPosition(KeyHead);
  return KeyBuf[KeyHead];
}

bool TInputWindows::WaitForKey(uint32_t timeout_ms) {
  if (KeyHead != KeyTail) return true;
  for (;;) {
    // Records such as a Shift press give no key; the loop then waits again, with the full timeout.
    if (!source_->Wait(timeout_ms)) return false;
    if (ProcessEvents()) return true;
  }
}

bool TInputWindows::ProcessEvents() {
  for (;;) {
    const platform::InputRecord rec = source_->Read();
    if (rec.IsKey) {
      const uint32_t state = rec.ControlState;
      if (rec.KeyDown) {
        if (!IsModifierOrLock(rec.VirtualKey)) {
          if (rec.Char != 0 && !(state & (kAnyAlt | platform::kEnhancedKey))) {
            PushKey(rec.Char);
          } else if (rec.Char == 13 && rec.VirtualKey == 13) {
            // Keypad Enter is an enhanced key, so the first test passed it by.
            PushKey(13);
          } else if ((state & platform::kRightAlt) && (state & platform::kLeftCtrl) &&
                     rec.Char != 0) {
            PushKey(rec.Char);  // AltGr
          } else if (rec.ScanCode == 53) {
            PushKey('/');
          } else {
            // Both bytes are stored before returning, so the 0 is followed by its code.
            PushKey(0);
            PushKey(TranslateKey(rec.ScanCode, state, rec.VirtualKey));
          }
          return true;
        }
      } else if (rec.VirtualKey == 18 && AltNumActive && AltNumCode != 0) {
        // Alt was released after keypad digits gathered by TranslateKey: 6 then 5 gives 6 * 10 + 5
        // = 65, 'A'.
        PushKey(AltNumCode);
        AltNumActive = false;
        AltNumCode = 0;
        return true;
      }
    }
    if (source_->PendingCount() == 0) return false;
  }
}

uint8_t TInputWindows::TranslateKey(uint16_t scan, uint32_t state, uint16_t vk) {
  // A key no case below matches keeps its scan code, as Up does with 72. Alt is tested before
  // Ctrl, and Ctrl before Shift: F1 (59) gives 104 with Alt, 94 with Ctrl and 84 with Shift.
  unsigned result = scan;
  if (state & kAnyAlt) {
    if (vk >= 96 && vk <= 105) {
      AltNumActive = true;
      AltNumCode = static_cast<uint8_t>(AltNumCode * 10 + (vk - 96));
    }
    if (scan >= 2 && scan <= 13) result = scan + 118;
    else if (scan == 28) result = 166;
    else if (scan >= 59 && scan <= 68) result = scan + 45;
    else if (scan == 71 || scan == 72 || scan == 73 || scan == 75 || scan == 77) result = scan + 80;
    else if (scan >= 79 && scan <= 83) result = scan + 80;
    else if (scan == 87 || scan == 88) result = scan + 52;
  } else if (state & kAnyCtrl) {
    switch (scan) {
      case 15: result = 148; break;
      case 55: result = 150; break;
      case 71: result = 119; break;
      case 72: result = 141; break;
      case 73: result = 132; break;
      case 74: result = 142; break;
      case 75: result = 115; break;
      case 76: result = 143; break;
      case 77: result = 116; break;
      case 78: result = 78; break;
      case 79: result = 117; break;
      case 80: result = 145; break;
      case 81: result = 118; break;
      case 82: result = 146; break;
      case 83: result = 147; break;
      case 87: case 88: result = scan + 50; break;
      default:
        if (scan >= 59 && scan <= 68) result = scan + 35;
    }
  } else if (state & platform::kShift) {
    if (scan >= 59 && scan <= 68) result = scan + 25;
    else if (scan == 87 || scan == 88) result = scan + 48;
  } else if (scan == 87 || scan == 88) {
    result = scan + 46;
  }
  return static_cast<uint8_t>(result);
}
