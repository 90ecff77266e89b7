// Console check program: opens the console, draws a known picture with every
// kind of output, then logs each key as the bytes ReadKey delivers, one line
// per key: "k<n>: <byte> [<byte>]" (a key without a character gives 0 and
// its extended code on one line).
//
// A console smaller than 80 x 25 (after asking it to resize) ends the program
// at once with the size line of the interactive installer and exit code 1.
//
// Ends after "q" typed twice in a row, or after three Esc in a row (so that
// the end of input, which reads as Esc, ends it too). Then frees the console
// objects and prints "demo ended" as a plain line.
//
// The picture (rows 1-based):
//   1  " Console demo" in white on blue (31), padded to 80 columns  (WriteXY)
//   2  a double frame top "╔══════════╗" in yellow on black (14)    (WriteXY)
//   3  "ABCD" and coloured words from pipe codes, width 40          (WriteXYPipe)
//   4  shades and letters of the upper half "░▒▓█ é ü ß"             (WriteXY)
//   5  "Crunch" light red, four spaces, "****"                       (ShowCrunched)
//   6  "Row6" white on blue                                          (ShowCrunched)
//   8  "Teletype:" then a text of 85 letters that wraps onto row 9   (WriteStr)
//   25 "bottom-end" in columns 71-80, in light cyan                   (WriteStr)
// The last teletype character fills the bottom-right cell, so the console
// scrolls up one row only when the first key's line is written; the key log
// starts on row 10 of the scrolled screen.
#include <cstdio>
#include <string>

#include "console/console_size.h"
#include "console/m_Input.h"
#include "console/m_Output.h"
#include "platform/process.h"
#include "support/strings.h"

namespace {

void DrawPicture(TOutput& out) {
  out.WriteXY(1, 1, 31, PadRight(" Console demo", 80, ' '));
  std::string frame = "\xC9" + RepeatChar('\xCD', 10) + "\xBB";
  out.WriteXY(1, 2, 14, frame);
  out.WriteXYPipe(1, 3, 7, 40, "|15AB|08CD|07 |12|17red on blue|16|07 |10green| bar|32");
  out.WriteXY(1, 4, 7, "\xB0\xB1\xB2\xDB \x82 \x81 \xE1");
  static const uint8_t kCrunched[] = {24, 24, 24, 24, 12, 'C', 'r', 'u', 'n', 'c', 'h', 25, 3,
                                      26, 3, '*', 24, 17, 15, 'R', 'o', 'w', '6'};
  out.ShowCrunched(kCrunched, sizeof kCrunched, 80, 1, 5);
  out.TextAttr = 10;
  out.GotoXY(1, 8);
  out.WriteStr("Teletype:");
  std::string letters;
  for (int i = 0; i < 85; ++i) letters += static_cast<char>('a' + i % 26);
  out.WriteStr(letters);
  out.WriteLine("");
  out.TextAttr = 11;
  out.GotoXY(71, 25);
  out.WriteStr("bottom-end");
  out.TextAttr = 7;
  out.GotoXY(1, 10);
}

}  // namespace

int main() {
  platform::PrepareProcess();  // as the installer: a signal that ends it restores the terminal
  std::string too_small;
  if (!ConsoleLargeEnough(&too_small)) {
    std::printf("%s\n", too_small.c_str());
    return 1;
  }
  {
    TInput keyboard;
    TOutput out(true);
    DrawPicture(out);
    int count = 0, q_run = 0, esc_run = 0;
    while (q_run < 2 && esc_run < 3) {
      const uint8_t b = keyboard.ReadKey();
      std::string line = "k" + std::to_string(++count) + ": " + std::to_string(b);
      if (b == 0) line += " " + std::to_string(keyboard.ReadKey());
      out.WriteLine(line);
      q_run = b == 'q' ? q_run + 1 : 0;
      esc_run = b == 27 ? esc_run + 1 : 0;
    }
  }
  std::printf("demo ended\n");
  return 0;
}
