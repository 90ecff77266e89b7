// One install run at a time on an installation: the modes that change an
// existing one hold its lock (platform/run_lock.h) for the whole run, taken
// before anything of it is read or changed.
#pragma once

#include <string>

#include "platform/run_lock.h"

// Takes the lock of the directory `dir` (ending with a separator, or "" for
// the current directory) when it exists: a directory that is not there has
// nothing to guard. False once the refusal is written: "another install run
// is working on <dir>" when another run holds it, else "Unable to lock: "
// and the directory, with the reason on standard error.
bool LockForRun(const std::string& dir, platform::RunLock* lock);
// The line verify shows when another run holds the lock of `dir`: the
// files it checks may be changing.
void SayWhenLocked(const std::string& dir);
