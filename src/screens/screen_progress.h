// The screen style of an installing run (the full-screen installer): a
// status line for each step as it begins, notices in light red on one row,
// and the fatal error screen, which ends the program. The reasons wait on
// standard error until the terminal is restored (HoldReasons).
#pragma once

#include <cstdint>

#include "engine/install_progress.h"
#include "support/short_string.h"

constexpr uint8_t TreeStatusRow = 13;
constexpr uint8_t ConfigStatusRow = 19;
constexpr uint8_t NoticeRow = 20;
extern const char* const TreeStatusText;
extern const char* const ConfigStatusText;

// A status line at column 23 of `row`, pipe codes applied, 45 columns.
void ShowStatusLine(uint8_t row, const ShortString& text);

// A one-line notice that does not stop the run, in light red.
void ShowNotice(uint8_t row, const ShortString& text);

class ScreenProgress : public InstallProgress {
 public:
  void Step(RunStep step, int group) override;
  void Notice(const StepFailure& notice) override;
  // The fatal error screen ends the program.
  [[noreturn]] void Failure(const StepFailure& failure) override;
};
