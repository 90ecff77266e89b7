// A fresh installation built beside its place and moved in whole. Each
// directory of the tree whose topmost missing level is not inside an
// existing system directory is staged: that level is made under a name no
// operator would choose, in the directory that is to hold it, private to
// this user and locked while the run lives (platform/run_lock.h); what the
// run writes below it goes there (WrittenPath), and Finish moves it to its
// name in one step that never replaces anything. Until then there is
// nothing at the installation's place; a run that ends otherwise takes the
// staging directory away, and one that was killed leaves it for the next
// run that stages in the same directory to take away.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/install_engine.h"
#include "platform/run_lock.h"

class FreshTrees {
 public:
  FreshTrees() = default;
  // Removes what was staged and not moved in; paths are written where they
  // are named again.
  ~FreshTrees();
  FreshTrees(const FreshTrees&) = delete;
  FreshTrees& operator=(const FreshTrees&) = delete;

  // Stages the missing levels of InstallTree() (above), after taking away
  // the staging directories a killed run left beside them. A staging
  // directory that cannot be made is today's refusal of the first directory
  // of the tree below it: "Unable to create: " and that directory.
  StepResult Begin();
  // Whether the system directory is one made new (nothing of an earlier
  // installation can be in it).
  bool SystemIsNew() const;
  // Gives each staged directory its mode, sends what was written to the
  // disk, moves it to its name and flushes the directory that holds it. A
  // move that fails: "Unable to create: " and the first directory of the
  // tree below it; those moved before stay.
  StepResult Finish();

 private:
  struct Staged {
    std::string level;    // the missing level, ending with a separator
    std::string staging;  // where it is built, ending with a separator
    std::string first;    // the first directory of the tree below it
    std::unique_ptr<platform::RunLock> lock;
    bool moved = false;
  };
  std::vector<Staged> staged_;
};

// Where the installation's `path` is written now: inside its staging
// directory while it is staged, else `path` itself.
std::string WrittenPath(const std::string& path);
