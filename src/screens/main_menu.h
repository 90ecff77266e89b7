// The full-screen installer's entry and its menu loop. MainMenu creates the
// Keyboard and the Console and runs the loop; tests create their own objects
// over a recording screen and a scripted keyboard and call RunMainMenu
// directly.
#pragma once

// The entry the dispatch hands over to when no argument is given: the one
// use of screens/ by modes/ (scripts/check-layers names it).
void MainMenu();
// Runs the menu on the existing Console and Keyboard until the operator
// leaves it, then wipes the screen and frees both objects.
void RunMainMenu();
