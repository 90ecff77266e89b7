#include "engine/screen_style.h"

#include "console/console_objects.h"
#include "support/strings.h"

void ShowStatusLine(uint8_t row, const ShortString& text) {
  Console->WriteXYPipe(23, row, 7, 45, text);
}

// A notice is plain text (a path may hold a bar), in light red from column
// 23 like the status lines, or further left when it would not fit. It fills
// the row up to column 79, so a later notice on the same row replaces it.
void ShowNotice(uint8_t row, const ShortString& text) {
  const size_t length = text.size() > 79 ? 79 : text.size();
  const size_t before = length <= 57 ? 22 : 79 - length;
  const std::string line = std::string(before, ' ') + text.str().substr(0, length);
  Console->WriteXY(1, row, 12, PadRight(line, 79, ' '));
}
