#include "screens/screen_progress.h"

#include <string>

#include "console/console_objects.h"
#include "engine/install_engine.h"
#include "screens/fatal_error.h"
#include "support/plain_output.h"
#include "support/strings.h"

const char* const TreeStatusText = "|08[|15\xFB|08] |07Creating directories|08...";
const char* const ConfigStatusText = "|08[|15\xFB|08] |07Updating data files|08...";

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

// Each step and notice of the run is a frame of its own: the operator sees
// it while the step it names runs.
void ScreenProgress::Step(RunStep step, int group) {
  switch (step) {
    case RunStep::Tree: ShowStatusLine(TreeStatusRow, TreeStatusText); break;
    case RunStep::Group: ShowStatusLine(FileGroups[group].ScreenRow, FileGroups[group].Status); break;
    case RunStep::Update: ShowStatusLine(ConfigStatusRow, ConfigStatusText); break;
  }
  Console->ShowFrame();
}

void ScreenProgress::Notice(const StepFailure& notice) {
  WriteReason(notice.subject, notice.reason);
  ShowNotice(NoticeRow, notice.line);
  Console->ShowFrame();
}

void ScreenProgress::Failure(const StepFailure& failure) {
  WriteReason(failure.subject, failure.reason);
  ShowFatalError(failure.line);
}
