// The form of the five main directories and its single-line field editor.
#pragma once

#include <cstdint>

#include "engine/install_engine.h"
#include "support/short_string.h"

// The command that ended the last edit or was pressed on a button: 0 (none),
// Key::Enter (on a button), Key::CtrlS, Key::Esc, or the extended codes
// Key::F2, Key::Up, Key::PgUp, Key::Down, Key::PgDn (console/key_codes.h).
extern uint8_t LastKey;

// Shows the form and lets the operator edit the system, data, theme, message
// base and logs directories of *choice, which starts from the defaults below
// DefaultSystemPath on every visit. The values are kept uncut: re-basing can
// make one longer than its 80-character field, and the run refuses such a
// path instead of installing under its cut form. True when the operator asks
// to install, false when they quit.
bool DirectoryForm(PathChoice* choice);

// Edits one line of text at column x, row y, in a field `width` columns wide;
// typing stops at `max_len` characters. Returns the text, whatever key ended
// the edit; that key's command is left in LastKey.
ShortString EditField(uint8_t x, uint8_t y, uint8_t width, uint8_t max_len,
                      const ShortString& initial);

// The text with the native separator appended unless it already ends with it.
ShortString AppendBackslash(const ShortString& text);

// The path with the first occurrence of `old_system` replaced by
// `new_system`; unchanged when it does not contain it.
ShortString RebasePath(const ShortString& path, const ShortString& old_system,
                       const ShortString& new_system);
