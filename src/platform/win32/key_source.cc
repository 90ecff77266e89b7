// The keyboard as the Windows console's input records. Characters arrive as
// UTF-16 and are mapped to their code page 437 byte, whatever the console's
// input code page. When standard input is not a console (a file or pipe),
// every read is Esc, so every screen ends instead of hanging.
#include <windows.h>

#include "platform/cp437.h"
#include "platform/key_source.h"
#include "platform/win32/os_calls.h"

namespace platform {
namespace {

class ConsoleKeySource final : public KeySource {
 public:
  ConsoleKeySource() : in_(os::GetStdHandle(STD_INPUT_HANDLE)) {
    DWORD mode;
    is_console_ = os::GetConsoleMode(in_, &mode) != 0;
  }

  void SetRawMode() override {
    os::SetConsoleMode(in_, 0);
    // Ctrl+C is a key here, never a break, also where the console turns it
    // into a signal regardless of the mode (wine on a terminal).
    os::SetConsoleCtrlHandler(nullptr, TRUE);
  }

  bool Wait(uint32_t timeout_ms) override {
    if (!is_console_) return true;
    return os::WaitForSingleObject(in_, timeout_ms) == WAIT_OBJECT_0;
  }

  InputRecord Read() override {
    INPUT_RECORD rec;
    DWORD read = 0;
    if (!is_console_ || !os::ReadConsoleInputW(in_, &rec, 1, &read) || read != 1) return EscRecord();
    InputRecord r;
    if (rec.EventType != KEY_EVENT) return r;
    const KEY_EVENT_RECORD& key = rec.Event.KeyEvent;
    r.IsKey = true;
    r.KeyDown = key.bKeyDown != 0;
    r.VirtualKey = key.wVirtualKeyCode;
    r.ScanCode = key.wVirtualScanCode;
    r.ControlState = key.dwControlKeyState;
    WCHAR ch = key.uChar.UnicodeChar;
    // The Windows console gives Esc its character 27; wine's console on a
    // terminal leaves it 0, which would read as an extended key.
    if (key.wVirtualKeyCode == VK_ESCAPE && ch == 0) ch = 27;
    // Control codes (Ctrl+S is 19) are bytes as they are; other characters
    // without a code page 437 byte cannot be shown or stored: not a key.
    const int b = ch < 0x20 ? ch : UnicodeToCp437(ch);
    if (b < 0) r.IsKey = false;
    r.Char = static_cast<uint8_t>(b < 0 ? 0 : b);
    return r;
  }

  uint32_t PendingCount() override {
    DWORD count = 0;
    if (!is_console_) return 0;
    if (!os::GetNumberOfConsoleInputEvents(in_, &count)) return 0;
    return count;
  }

 private:
  HANDLE in_;
  bool is_console_ = false;
};

}  // namespace

std::unique_ptr<KeySource> OpenKeySource() { return std::make_unique<ConsoleKeySource>(); }

}  // namespace platform
