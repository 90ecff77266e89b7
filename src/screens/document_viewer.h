// Full-screen reader of a plain text file (the release notes).
#pragma once

#include "support/short_string.h"

// Shows the file 13 lines at a time under the banner until Esc; returns at
// once, drawing nothing, when the file cannot be opened.
void ViewDocument(const ShortString& file_name);
