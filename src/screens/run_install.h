// The interactive installation: the engine in the screen style, the closing
// texts, and the end of the program.
#pragma once

#include "engine/install_engine.h"

// Installs into the directories the directory form chose; never returns
// (exit code 0, also after the fatal error screen).
[[noreturn]] void RunInstall(const PathChoice& choice);
