/*
 * Asks the platform for the layout's columns and rows; `message` stays untouched on success and is
 * built from the needed and reported sizes on failure.
 */
#include "console/console_size.h"

#include "platform/console_device.h"

bool ConsoleLargeEnough(std::string* message) {
  constexpr int kCols = platform::kLayoutCols, kRows = platform::kLayoutRows;
  int cols = 0, rows = 0;
  if (platform::EnsureConsoleSize(kCols, kRows, &cols, &rows)) return true;
  *message = "The installer needs a terminal of at least " + std::to_string(kCols) + "x" +
             std::to_string(kRows) + " characters; this one is " + std::to_string(cols) + "x" +
             std::to_string(rows) + ".";
  return false;
}
