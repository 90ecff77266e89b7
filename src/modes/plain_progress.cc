/*
 * Turns the callbacks of an installing run into plain lines, with notices and failures sharing one
 * reporting path.
 */
#include "modes/plain_progress.h"

#include <string>

#include "engine/install_engine.h"
#include "support/plain_output.h"

void PlainProgress::Step(RunStep step, int group) {
  switch (step) {
    case RunStep::Tree: break;  // the tree is made without a line
    // Only this step reads `group`; it is not range-checked, so callers must pass a valid
    // FileGroups index.
    case RunStep::Group: WriteLine(std::string("Extracting: ") + FileGroups[group].Label); break;
    case RunStep::Update:
      WriteLine();
      WriteLine("Updating data files...");
      break;
  }
}

void PlainProgress::Notice(const StepFailure& notice) { ReportFailure(notice); }

void PlainProgress::Failure(const StepFailure& failure) { ReportFailure(failure); }
