// The screen style of the installation engine: status lines and notices of
// the interactive run. The engine calls these only when it runs with Plain
// false, and only the interactive run does, with the Console alive.
#pragma once

#include <cstdint>

#include "support/short_string.h"

// A status line at column 23 of `row`, pipe codes applied, 45 columns.
void ShowStatusLine(uint8_t row, const ShortString& text);

// A one-line notice that does not stop the run, in light red.
void ShowNotice(uint8_t row, const ShortString& text);
