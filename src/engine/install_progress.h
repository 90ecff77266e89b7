// How an installing run shows what it does. The engine reports each step as
// it begins, each problem it goes past and the failure that ends it; the
// style a mode chose decides how that looks: lines on standard output
// (modes/plain_progress.h, install auto) or the status lines, notices and
// fatal error screen of the full-screen run (screens/screen_progress.h).
#pragma once

struct StepFailure;

// The steps of a run that show their progress as they begin.
enum class RunStep {
  Tree,    // the directories are created
  Group,   // a file group is installed
  Update,  // the configuration files are updated
};

class InstallProgress {
 public:
  virtual ~InstallProgress() = default;
  // `step` begins; for RunStep::Group, `group` is its index in FileGroups.
  virtual void Step(RunStep step, int group) = 0;
  // A problem the run goes past: its reason and its line.
  virtual void Notice(const StepFailure& notice) = 0;
  // The failure that ends the run: its reason and its line.
  virtual void Failure(const StepFailure& failure) = 0;
};
