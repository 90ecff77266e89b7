/*
 * Loads a text file into memory, then runs a key loop that shows a 13-line window of it on rows 11
 * to 23, with a percentage and a bar on row 25. Reading comes before drawing, so a file that
 * cannot be opened leaves the screen untouched. Each pass first brings the top line back into
 * range, then draws, then waits for a key; the key handling may therefore overshoot either end.
 * Console must exist before the call.
 */
#include "screens/document_viewer.h"

#include <cmath>
#include <memory>
#include <vector>

#include "console/console_objects.h"
#include "console/key_codes.h"
#include "platform/file_system.h"
#include "screens/screen_effects.h"
#include "support/strings.h"

namespace {

constexpr size_t kMaxLines = 10000;
constexpr size_t kLineWidth = 79;
constexpr int kShownRows = 13;

using DocLine = PString<kLineWidth>;

// Reads the whole file: each line keeps its first 79 characters, and reading
// stops after 10000 lines or at a read error. Lines end with LF, CR LF or a
// lone CR; a last line without an end still counts.
bool ReadLines(const std::string& name, std::vector<std::unique_ptr<DocLine>>* lines) {
  platform::File file;
  if (!file.OpenRead(name)) return false;
  // Null means no line has begun, so a file that ends with a line end gains no extra empty line.
  std::unique_ptr<DocLine> current;
  bool after_cr = false;
  char buffer[8192];
  int64_t got;
  while (lines->size() < kMaxLines && (got = file.Read(buffer, sizeof buffer)) > 0) {
    for (int64_t i = 0; i < got && lines->size() < kMaxLines; ++i) {
      const char c = buffer[i];
      // The flag outlives the buffer, so a CR LF pair split between two reads still ends one line,
      // not two.
      if (c == '\n' && after_cr) {
        after_cr = false;
        continue;
      }
      after_cr = c == '\r';
      if (c == '\n' || c == '\r') {
        lines->push_back(current ? std::move(current) : std::make_unique<DocLine>());
        continue;
      }
      if (!current) current = std::make_unique<DocLine>();
      *current += c;  // cut at 79 characters
    }
  }
  if (current && lines->size() < kMaxLines) lines->push_back(std::move(current));
  file.Close();
  return true;
}

// The tag is looked for from the fourth character on. The length is tested first because compare
// throws when its start lies past the end of the line.
uint8_t LineAttr(const std::string& line) {
  if (line.size() >= 9 && line.compare(3, 6, "<ALPHA") == 0) return 9;
  if (line.size() >= 10 && line.compare(3, 7, "<STABLE") == 0) return 10;
  return 7;
}

struct BarCell {
  uint8_t ch, attr;
};
const BarCell kBarCells[10] = {{178, 1},  {176, 25}, {177, 25}, {178, 25}, {219, 25},
                               {176, 27}, {177, 27}, {178, 27}, {219, 11}, {219, 15}};

void DrawBar(int level) {
  // Repainting all ten cells first erases those left from a higher level.
  Console->WriteXY(64, 25, 8, " [" + RepeatChar(static_cast<char>(176), 10) + "] ");
  for (int cell = 0; cell < level; ++cell)
    Console->WriteXY(static_cast<uint8_t>(66 + cell), 25, kBarCells[cell].attr,
                     std::string(1, static_cast<char>(kBarCells[cell].ch)));
}

}  // namespace

void ViewDocument(const ShortString& file_name) {
  std::vector<std::unique_ptr<DocLine>> lines;
  if (!ReadLines(file_name.str(), &lines)) return;
  const int count = static_cast<int>(lines.size());

  DrawHeader();
  Console->WriteXY(1, 25, 8, RepeatChar(static_cast<char>(220), 79));
  Console->WriteXY(2, 25, 7, " " + file_name.str() + " ");

  int top = 1;
  int shown_level = -1;
  for (;;) {
    if (top > count - 12) top = count - 12;
    if (top < 1) top = 1;
    // Divide first, in double precision, and round half to even. A document
    // shorter than a page is shown whole: 100 %, full bar.
    const int percent =
        count < 13 ? 100 : static_cast<int>(std::nearbyint(double(top) / (count - 12) * 100));
    // Ranges from 0 to 10, the number of cells: 9 % fills none, 57 % fills five.
    const int level = percent / 10;
    Console->WriteXY(53, 25, 8, " [" + PadLeft(IntToStr(percent), 3, ' ').str() + "%] ");
    if (level != shown_level) {
      DrawBar(level);
      shown_level = level;
    }
    for (int k = 0; k < kShownRows; ++k) {
      const int n = top + k;
      const std::string text = n <= count ? lines[n - 1]->str() : std::string();
      // The padding overwrites what a longer line left on this row; rows past the end of the file
      // become blank.
      Console->WriteXY(1, static_cast<uint8_t>(11 + k), LineAttr(text),
                       PadRight(text, 80, ' '));
    }

    uint8_t extended;
    const uint8_t key = ReadKeyPair(&extended);
    if (key == Key::Esc) break;
    if (key != Key::Extended) continue;
    switch (extended) {
      case Key::Home: top = 1; break;
      case Key::Up: top -= 1; break;
      case Key::Down: top += 1; break;
      // A page moves 12 of the 13 rows, so one line stays in view.
      case Key::PgUp: case Key::Left: top -= 12; break;
      case Key::PgDn: case Key::Right: top += 12; break;
      case Key::End: top = count - 12; break;
      default: break;
    }
  }
}
