// Whether the console can show the 80 x 25 screens of the interactive
// installer. Checked before the console objects are made, so that a
// terminal that is too small gets one clear line instead of a broken screen.
#pragma once

#include <string>

// False when the console is too small even after asking it to resize;
// `message` then holds the line to print, naming the size needed and found.
bool ConsoleLargeEnough(std::string* message);
