// The interactive installation: the engine in the screen style, the closing
// texts, and the end of the program.
#pragma once

// Installs into the directories of InstallPaths as the directory form left
// them; never returns (exit code 0, also after the fatal error screen).
[[noreturn]] void RunInstall();
