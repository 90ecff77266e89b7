#include "platform/posix/terminal_key_decoder.h"

#include <vector>

#include "platform/cp437.h"

namespace platform {
namespace {

constexpr uint8_t kEsc = 27;
// A sequence longer than this without its final byte is noise, not a key.
constexpr size_t kMaxSequence = 32;

struct KeyId {
  uint16_t vk;
  uint16_t scan;
  uint32_t extra;  // kEnhancedKey for the keys of the separate cursor block
};

constexpr KeyId kUp{38, 72, platform::kEnhancedKey}, kDown{40, 80, platform::kEnhancedKey},
    kRight{39, 77, platform::kEnhancedKey}, kLeft{37, 75, platform::kEnhancedKey},
    kHome{36, 71, platform::kEnhancedKey}, kEnd{35, 79, platform::kEnhancedKey},
    kIns{45, 82, platform::kEnhancedKey}, kDel{46, 83, platform::kEnhancedKey},
    kPgUp{33, 73, platform::kEnhancedKey}, kPgDn{34, 81, platform::kEnhancedKey},
    kBegin{12, 76, 0}, kNone{0, 0, 0};

KeyId FunctionKey(int n) {  // F1 to F12
  if (n <= 10) return {static_cast<uint16_t>(111 + n), static_cast<uint16_t>(58 + n), 0};
  return {static_cast<uint16_t>(111 + n), static_cast<uint16_t>(n == 11 ? 87 : 88), 0};
}

// Virtual-key and scan code of each printable ASCII character on the US
// layout, and whether it needs Shift.
struct Printable {
  uint16_t vk;
  uint16_t scan;
  bool shift;
};

Printable PrintableKey(uint8_t c) {
  static const char kLetterScans[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                        49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
  if (c >= 'a' && c <= 'z') return {static_cast<uint16_t>(c - 32), static_cast<uint16_t>(kLetterScans[c - 'a']), false};
  if (c >= 'A' && c <= 'Z') return {c, static_cast<uint16_t>(kLetterScans[c - 'A']), true};
  if (c >= '1' && c <= '9') return {c, static_cast<uint16_t>(c - '1' + 2), false};
  if (c == '0') return {'0', 11, false};
  struct Sym {
    char plain, shifted;
    uint16_t vk, scan;
  };
  static const Sym kSymbols[] = {
      {'-', '_', 189, 12}, {'=', '+', 187, 13}, {'[', '{', 219, 26}, {']', '}', 221, 27},
      {';', ':', 186, 39}, {'\'', '"', 222, 40}, {'`', '~', 192, 41}, {'\\', '|', 220, 43},
      {',', '<', 188, 51}, {'.', '>', 190, 52}, {'/', '?', 191, 53}, {' ', ' ', 32, 57},
  };
  for (const Sym& s : kSymbols) {
    if (c == static_cast<uint8_t>(s.plain)) return {s.vk, s.scan, false};
    if (c == static_cast<uint8_t>(s.shifted)) return {s.vk, s.scan, true};
  }
  static const char kShiftedDigits[] = ")!@#$%^&*(";
  for (int d = 0; d < 10; ++d)
    if (c == static_cast<uint8_t>(kShiftedDigits[d]))
      return {static_cast<uint16_t>('0' + d), static_cast<uint16_t>(d == 0 ? 11 : d + 1), true};
  return {0, 0, false};
}

// xterm's modifier parameter: 1 plus Shift 1, Alt 2, Ctrl 4, Meta 8.
uint32_t ModifierState(int param) {
  if (param < 2) return 0;
  const int bits = param - 1;
  uint32_t state = 0;
  if (bits & 1) state |= platform::kShift;
  if (bits & (2 | 8)) state |= platform::kLeftAlt;
  if (bits & 4) state |= platform::kLeftCtrl;
  return state;
}

// The key of "ESC [ n ~" (and of rxvt's ^ $ @ endings).
KeyId TildeKey(int n) {
  switch (n) {
    case 1: case 7: return kHome;
    case 2: return kIns;
    case 3: return kDel;
    case 4: case 8: return kEnd;
    case 5: return kPgUp;
    case 6: return kPgDn;
    case 11: case 12: case 13: case 14: case 15: return FunctionKey(n - 10);
    case 17: case 18: case 19: case 20: case 21: return FunctionKey(n - 11);
    case 23: case 24: return FunctionKey(n - 12);
    default: return kNone;
  }
}

// The key of a final letter shared by CSI and SS3 forms.
KeyId LetterKey(uint8_t f) {
  switch (f) {
    case 'A': return kUp;
    case 'B': return kDown;
    case 'C': return kRight;
    case 'D': return kLeft;
    case 'H': return kHome;
    case 'F': return kEnd;
    case 'E': return kBegin;
    case 'P': return FunctionKey(1);
    case 'Q': return FunctionKey(2);
    case 'R': return FunctionKey(3);
    case 'S': return FunctionKey(4);
    default: return kNone;
  }
}

// Numeric parameters separated by ';'; an empty one counts as 0.
std::vector<int> Params(const uint8_t* p, size_t n) {
  std::vector<int> out(1, 0);
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == ';') {
      out.push_back(0);
    } else if (p[i] >= '0' && p[i] <= '9') {
      if (out.back() < 10000) out.back() = out.back() * 10 + (p[i] - '0');
    }
  }
  return out;
}

}  // namespace

void TerminalKeyDecoder::Feed(const uint8_t* data, size_t count) {
  pending_.append(reinterpret_cast<const char*>(data), count);
  Decode(false);
}

void TerminalKeyDecoder::Flush() { Decode(true); }

InputRecord TerminalKeyDecoder::TakeRecord() {
  InputRecord r = records_.front();
  records_.pop_front();
  return r;
}

void TerminalKeyDecoder::Decode(bool final) {
  size_t pos = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(pending_.data());
  while (pos < pending_.size()) {
    const size_t used = DecodeOne(bytes + pos, pending_.size() - pos, final);
    if (used == 0) break;
    pos += used;
  }
  pending_.erase(0, pos);
}

void TerminalKeyDecoder::Push(uint16_t vk, uint16_t scan, uint8_t ch, uint32_t state) {
  records_.push_back(KeyRecord(vk, scan, ch, state));
}

// One byte below 128 (or DEL) as the key that types it.
void TerminalKeyDecoder::PushByte(uint8_t b, uint32_t alt) {
  const uint32_t ctrl = platform::kLeftCtrl;
  switch (b) {
    case 8: case 127: return Push(8, 14, 8, alt);        // Backspace
    case 9: return Push(9, 15, 9, alt);                  // Tab
    case 13: return Push(13, 28, 13, alt);               // Enter
    case kEsc: return Push(27, 1, 27, alt);              // Esc
    case 0: return Push('2', 3, 0, ctrl | alt);          // Ctrl+@
    case 28: return Push(220, 43, 28, ctrl | alt);       // Ctrl+Backslash
    case 29: return Push(221, 27, 29, ctrl | alt);       // Ctrl+]
    case 30: return Push('6', 7, 30, ctrl | platform::kShift | alt);
    case 31: return Push(189, 12, 31, ctrl | platform::kShift | alt);
    default: break;
  }
  if (b < 32) {  // Ctrl with a letter
    const Printable k = PrintableKey(static_cast<uint8_t>('a' + b - 1));
    return Push(k.vk, k.scan, b, ctrl | alt);
  }
  const Printable k = PrintableKey(b);
  Push(k.vk, k.scan, b, (k.shift ? platform::kShift : 0) | alt);
}

size_t TerminalKeyDecoder::DecodeOne(const uint8_t* p, size_t n, bool final) {
  if (p[0] == kEsc) return DecodeEscape(p, n, final);
  if (p[0] >= 0x80) return DecodeUtf8(p, n, final, 0);
  PushByte(p[0], 0);
  return 1;
}

size_t TerminalKeyDecoder::DecodeEscape(const uint8_t* p, size_t n, bool final) {
  if (n == 1) {
    if (!final) return 0;
    PushByte(kEsc, 0);
    return 1;
  }
  // ESC ESC: Alt with a sequence (rxvt's Alt+Up is ESC ESC [A), else two Escs.
  if (p[1] == kEsc) {
    if (n == 2 && !final) return 0;
    if (n > 2 && (p[2] == '[' || p[2] == 'O')) {
      const size_t used = p[2] == '[' ? DecodeCsi(p + 1, n - 1, final, platform::kLeftAlt)
                                      : DecodeSs3(p + 1, n - 1, final, platform::kLeftAlt);
      return used == 0 ? 0 : used + 1;
    }
    PushByte(kEsc, 0);
    return 1;
  }
  if (p[1] == '[') return DecodeCsi(p, n, final, 0);
  if (p[1] == 'O') return DecodeSs3(p, n, final, 0);
  // ESC before a control key is two keys (Esc typed, then Enter say); a
  // terminal sends ESC before a printable key for that key with Alt.
  if (p[1] < 0x20) {
    PushByte(kEsc, 0);
    return 1;
  }
  if (p[1] >= 0x80) {
    const size_t used = DecodeUtf8(p + 1, n - 1, final, platform::kLeftAlt);
    return used == 0 ? 0 : used + 1;
  }
  PushByte(p[1], platform::kLeftAlt);
  return 2;
}

size_t TerminalKeyDecoder::DecodeCsi(const uint8_t* p, size_t n, bool final, uint32_t alt) {
  // p[0] ESC, p[1] '['. Parameter bytes, then one final byte; '$' is a final
  // byte for rxvt's Shift forms.
  size_t i = 2;
  if (i < n && p[i] == '[') {  // Linux console F1 to F5: ESC [ [ A..E
    if (i + 1 >= n) {
      if (!final) return 0;
      PushByte('[', platform::kLeftAlt);
      return 2;
    }
    const uint8_t f = p[i + 1];
    if (f >= 'A' && f <= 'E') {
      const KeyId k = FunctionKey(f - 'A' + 1);
      Push(k.vk, k.scan, 0, alt);
    }
    return i + 2;
  }
  const size_t params_start = i;
  while (i < n && p[i] >= 0x30 && p[i] <= 0x3F) ++i;
  const size_t params_end = i;
  while (i < n && p[i] >= 0x20 && p[i] <= 0x2F && p[i] != '$') ++i;
  if (i >= n) {
    if (!final && n < kMaxSequence) return 0;
    if (n == 2) {  // ESC [ alone: Alt+[
      PushByte('[', platform::kLeftAlt);
      return 2;
    }
    if (n >= kMaxSequence) return n;  // overlong: dropped
    PushByte(kEsc, alt);  // an unfinished sequence: Esc, the rest as typed
    return 1;
  }
  const uint8_t f = p[i];
  const size_t used = i + 1;
  if (f < 0x24 || f > 0x7E) return i;  // cut short by another key: the start is dropped
  const bool plain_params = params_end > params_start && p[params_start] >= '0' && p[params_start] <= ';';
  const std::vector<int> params = Params(p + params_start, params_end - params_start);
  if (params_end > params_start && !plain_params) return used;  // private forms: not keys
  switch (f) {
    case '~': case '^': case '$': case '@': {
      KeyId k = TildeKey(params[0]);
      if (k.vk == 0) return used;
      uint32_t state = params.size() > 1 ? ModifierState(params[1]) : 0;
      if (f == '^') state |= platform::kLeftCtrl;
      if (f == '$') state |= platform::kShift;
      if (f == '@') state |= platform::kLeftCtrl | platform::kShift;
      Push(k.vk, k.scan, 0, k.extra | state | alt);
      return used;
    }
    case 'Z':  // Shift+Tab
      Push(9, 15, 9, platform::kShift | alt);
      return used;
    case 'a': case 'b': case 'c': case 'd': {  // rxvt Shift with an arrow
      const KeyId k = LetterKey(static_cast<uint8_t>(f - 32));
      Push(k.vk, k.scan, 0, k.extra | platform::kShift | alt);
      return used;
    }
    case 'M':
      // Mouse report (never asked for): three more bytes belong to it.
      if (params_end == params_start) {
        if (n < used + 3 && !final) return 0;
        return std::min(n, used + 3);
      }
      return used;
    default: {
      const KeyId k = LetterKey(f);
      if (k.vk == 0) return used;  // focus reports and the like
      // ESC [1;5A; some terminals leave out the 1: ESC [5A.
      int mod = params.size() > 1 ? params[1] : params[0];
      Push(k.vk, k.scan, 0, k.extra | ModifierState(mod) | alt);
      return used;
    }
  }
}

size_t TerminalKeyDecoder::DecodeSs3(const uint8_t* p, size_t n, bool final, uint32_t alt) {
  // p[0] ESC, p[1] 'O', optional modifier digits, one final byte.
  size_t i = 2;
  while (i < n && ((p[i] >= '0' && p[i] <= '9') || p[i] == ';') && i < kMaxSequence) ++i;
  if (i >= n) {
    if (!final) return 0;
    if (n == 2) {  // ESC O alone: Alt+O
      PushByte('O', platform::kLeftAlt);
      return 2;
    }
    PushByte(kEsc, alt);
    return 1;
  }
  const uint8_t f = p[i];
  if (f < 0x20 || f > 0x7E) return i;  // cut short by another key: the start is dropped
  const size_t used = i + 1;
  const std::vector<int> params = Params(p + 2, i - 2);
  const uint32_t state = ModifierState(params.back()) | alt;
  // Keypad in application mode: digits p..y, Enter M, operators j..o.
  if (f >= 'p' && f <= 'y') {
    static const uint16_t kPadScans[10] = {82, 79, 80, 81, 75, 76, 77, 71, 72, 73};
    Push(static_cast<uint16_t>(96 + f - 'p'), kPadScans[f - 'p'], static_cast<uint8_t>('0' + f - 'p'), state);
    return used;
  }
  switch (f) {
    case 'M': Push(13, 28, 13, platform::kEnhancedKey | state); return used;
    case 'j': Push(106, 55, '*', state); return used;
    case 'k': Push(107, 78, '+', state); return used;
    case 'l': Push(108, 83, ',', state); return used;
    case 'm': Push(109, 74, '-', state); return used;
    case 'n': Push(110, 83, '.', state); return used;
    case 'o': Push(111, 53, '/', platform::kEnhancedKey | state); return used;
    case 'X': Push(187, 13, '=', state); return used;
    case 'a': case 'b': case 'c': case 'd': {  // rxvt Ctrl with an arrow
      const KeyId k = LetterKey(static_cast<uint8_t>(f - 32));
      Push(k.vk, k.scan, 0, k.extra | platform::kLeftCtrl | state);
      return used;
    }
    default: {
      const KeyId k = LetterKey(f);
      if (k.vk != 0) Push(k.vk, k.scan, 0, k.extra | state);
      return used;
    }
  }
}

size_t TerminalKeyDecoder::DecodeUtf8(const uint8_t* p, size_t n, bool final, uint32_t alt) {
  const uint8_t lead = p[0];
  size_t len;
  uint32_t cp;
  if (lead >= 0xC2 && lead <= 0xDF) len = 2, cp = lead & 0x1F;
  else if (lead >= 0xE0 && lead <= 0xEF) len = 3, cp = lead & 0x0F;
  else if (lead >= 0xF0 && lead <= 0xF4) len = 4, cp = lead & 0x07;
  else return 1;  // not the start of a character: dropped
  for (size_t k = 1; k < len; ++k) {
    if (k >= n) return final ? 1 : 0;
    if ((p[k] & 0xC0) != 0x80) return 1;  // broken character: lead byte dropped
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  // Characters without a code page 437 byte cannot be shown or stored.
  const int b = platform::UnicodeToCp437(cp);
  if (b >= 0x80) Push(0, 0, static_cast<uint8_t>(b), alt);
  return len;
}

}  // namespace platform
