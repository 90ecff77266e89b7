// The menu loop of the interactive installer. MainMenu (modes.h) creates the
// Keyboard and the Console and runs it; tests create their own objects over
// a recording screen and a scripted keyboard and call RunMainMenu directly.
#pragma once

// Runs the menu on the existing Console and Keyboard until the operator
// leaves it, then wipes the screen and frees both objects.
void RunMainMenu();
