// The plain style of an installing run (install auto): each file group's
// line, the update's line, notices and the failure as lines on standard
// output, their reasons on standard error.
#pragma once

#include "engine/install_progress.h"

class PlainProgress : public InstallProgress {
 public:
  void Step(RunStep step, int group) override;
  void Notice(const StepFailure& notice) override;
  void Failure(const StepFailure& failure) override;
};
