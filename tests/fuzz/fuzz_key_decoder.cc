// The terminal key decoder on arbitrary byte streams, fed in pieces of
// varying size with waits (Flush) in between, as a slow terminal delivers
// them. Must not crash or hang, must produce only records the keyboard class
// understands, never more records than bytes, and must hold nothing back
// after a Flush.
#include <cstdint>
#include <cstdlib>

#include "platform/posix/terminal_key_decoder.h"

namespace {

using platform::TerminalKeyDecoder;

// A record the Windows console could have delivered for a key press.
bool WellFormed(const platform::InputRecord& r) {
  if (!r.IsKey || !r.KeyDown) return false;
  const uint32_t known = platform::kLeftAlt | platform::kLeftCtrl | platform::kShift | platform::kEnhancedKey;
  if (r.ControlState & ~known) return false;
  // A key without a virtual-key code is a code page 437 character beyond ASCII.
  if (r.VirtualKey == 0) return r.ScanCode == 0 && r.Char >= 0x80;
  return r.VirtualKey >= 8 && r.VirtualKey <= 0xFE && r.ScanCode >= 1 && r.ScanCode <= 0x58;
}

size_t TakeAll(TerminalKeyDecoder* decoder) {
  size_t taken = 0;
  while (decoder->HasRecord()) {
    if (!WellFormed(decoder->TakeRecord())) abort();
    ++taken;
  }
  if (decoder->RecordCount() != 0) abort();
  return taken;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte drives the piece sizes and where the waits fall.
  uint32_t rng = data[0] * 2654435761u + 1;
  ++data;
  --size;
  TerminalKeyDecoder decoder;
  size_t records = 0, pos = 0;
  while (pos < size) {
    rng = rng * 1103515245u + 12345u;
    size_t piece = (rng >> 16) % 9 + 1;
    if (piece > size - pos) piece = size - pos;
    decoder.Feed(data + pos, piece);
    pos += piece;
    if ((rng >> 8) % 4 == 0) decoder.Flush();
    if ((rng >> 12) % 2 == 0) records += TakeAll(&decoder);
  }
  decoder.Flush();
  if (decoder.Incomplete()) abort();
  records += TakeAll(&decoder);
  if (records > size) abort();
  return 0;
}
