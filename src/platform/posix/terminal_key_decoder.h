// Turns the bytes a terminal sends for key presses into the key records the
// Windows console delivers for the same keys (virtual-key code, scan code,
// code page 437 character, control-key state), so that one keyboard class
// serves both. Pure: bytes in, records out, no OS calls.
//
// Understood: the sequences of xterm and its descendants (modifier
// parameters such as ESC [1;5A included), the Linux console (ESC [[A for
// F1), rxvt (ESC [7~ for Home, ^ $ @ endings for Ctrl, Shift and both,
// ESC Oa for Ctrl+Up), screen and tmux; ESC before a key as Alt; control
// codes as Ctrl with a letter; UTF-8 characters that exist in code page 437.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "platform/key_source.h"

namespace platform {

class TerminalKeyDecoder {
 public:
  // Adds bytes read from the terminal and decodes every complete key.
  void Feed(const uint8_t* data, size_t count);
  // True when undecoded bytes remain that may be the start of a longer
  // sequence (a lone ESC above all). The caller waits a little for more and
  // then calls Flush.
  bool Incomplete() const { return !pending_.empty(); }
  // Decodes the remaining bytes as they stand: a lone ESC is the Esc key.
  void Flush();

  bool HasRecord() const { return !records_.empty(); }
  size_t RecordCount() const { return records_.size(); }
  InputRecord TakeRecord();

 private:
  void Decode(bool final);
  // Decodes one key at the start of `p`; returns the bytes used, or 0 when
  // the bytes so far are an unfinished sequence (never when `final`).
  size_t DecodeOne(const uint8_t* p, size_t n, bool final);
  size_t DecodeEscape(const uint8_t* p, size_t n, bool final);
  size_t DecodeCsi(const uint8_t* p, size_t n, bool final, uint32_t alt);
  size_t DecodeSs3(const uint8_t* p, size_t n, bool final, uint32_t alt);
  size_t DecodeUtf8(const uint8_t* p, size_t n, bool final, uint32_t alt);
  void PushByte(uint8_t b, uint32_t alt);
  void Push(uint16_t vk, uint16_t scan, uint8_t ch, uint32_t state);

  std::string pending_;
  std::deque<InputRecord> records_;
};

}  // namespace platform
