// The installer's background picture in the crunched screen-image format
// that TOutputWindows::ShowCrunched decodes: a whole 80x25 screen.
#pragma once

#include <cstdint>
#include <vector>

// The crunched bytes, built from the art on first use.
const std::vector<uint8_t>& BannerImage();
