// The background, the clearing of its work area and the closing wipe, shared
// by every screen of the interactive installer. All draw through Console.
#pragma once

#include <string>

#include "engine/install_engine.h"

// The title names the release that the configuration update writes.
inline const std::string TitleText =
    std::string("Zarvek BBS Installation Utility Version ") + ReleaseVersion;
constexpr const char* NoticeText =
    "Copyright (C) 2019-2026 The Zarvek Project.  All rights reserved.";

// The 80-character line of the wipe: dot, dash, 75 rules, dash, dash, dot.
std::string WipeLine();

// Clears the screen and paints the banner, the title (row 13) and the notice
// (row 14).
void DrawHeader();
// Blanks columns 1-79 of rows 13 to 24 in the current attribute.
void ClearWorkArea();
// The closing animation; leaves a cleared screen in attribute 7 with the
// cursor at the top-left corner.
void WipeScreen();
