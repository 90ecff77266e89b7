// The bytes ReadKey gives for the keys the screens act on. A key with a
// character gives that character's code; a key without one gives 0 and then,
// on the next read, its extended code in the PC BIOS numbering. The two
// ranges overlap (Up is 72, the code of 'H'), so an extended code means a
// key only after a 0.
#pragma once

#include <cstdint>

namespace Key {

// Character codes.
constexpr uint8_t Extended = 0;  // an extended code follows
constexpr uint8_t Backspace = 8;
constexpr uint8_t Enter = 13;
constexpr uint8_t CtrlS = 19;
constexpr uint8_t Esc = 27;

// Extended codes, each read after a 0.
constexpr uint8_t F2 = 60;
constexpr uint8_t Home = 71;
constexpr uint8_t Up = 72;
constexpr uint8_t PgUp = 73;
constexpr uint8_t Left = 75;
constexpr uint8_t Right = 77;
constexpr uint8_t End = 79;
constexpr uint8_t Down = 80;
constexpr uint8_t PgDn = 81;
constexpr uint8_t Del = 83;

}  // namespace Key
