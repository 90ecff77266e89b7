/*
 * Paints and clears the screens through the global Console, which must exist before any call.
 * DrawHeader lays down the picture and its two text rows, ClearWorkArea blanks from row 13 and so
 * erases those texts too, and WipeScreen ends with nothing left of either.
 */
#include "screens/screen_effects.h"

#include "console/console_objects.h"
#include "screens/banner_image.h"
#include "support/strings.h"

namespace {

constexpr char kDot = static_cast<char>(250);
constexpr char kRule = static_cast<char>(196);

}  // namespace

std::string WipeLine() { return std::string{kDot, '-'} + std::string(75, kRule) + "--" + kDot; }

void DrawHeader() {
  Console->ClearScreen();
  const std::vector<uint8_t>& image = BannerImage();
  Console->ShowCrunched(image.data(), static_cast<int>(image.size()), 80, 1, 1);
  Console->WriteXY(1, 13, 7, PadCenter(TitleText, 79, ' ', true));
  Console->WriteXY(1, 14, 7, PadCenter(NoticeText, 79, ' ', true));
}

void ClearWorkArea() {
  for (uint16_t row = 13; row <= 24; ++row) {
    Console->GotoXY(1, row);
    Console->WriteStr(RepeatChar(' ', 79));
  }
}

void WipeScreen() {
  const std::string blank(80, ' ');
  const std::string line = WipeLine();
  // The screen closes from the top and the bottom towards row 13.
  for (int i = 1; i <= 13; ++i) {
    // The pairs run from rows 1 and 25 to 13 and 13, where both lines meet; the rows just left are
    // blanked.
    const int j = 26 - i;
    if (i > 1) {
      Console->WriteXY(1, static_cast<uint8_t>(i - 1), 0, blank);
      Console->WriteXY(1, static_cast<uint8_t>(j + 1), 0, blank);
    }
    Console->WriteXY(1, static_cast<uint8_t>(i), 8, line);
    Console->WriteXY(1, static_cast<uint8_t>(j), 8, line);
    Console->Pause(15);
  }
  // Then the line on row 13 shrinks to its ends.
  for (int n = 74; n >= 0; n -= 2) {
    // The frame is n + 5 characters long, 79 down to 5, and its padding erases the longer one
    // before it.
    const std::string frame = std::string{kDot, '-'} + std::string(n, kRule) + "--" + kDot;
    Console->WriteXY(1, 13, 8, PadCenter(frame, 80, ' ', true));
    Console->Pause(7);
  }
  Console->TextAttr = 7;
  Console->ClearScreen();
}
