/*
 * Runs a form of five path fields and two buttons as one loop over a selection number. Each pass
 * repaints the prompt and the fields, then hands the keyboard to the selected field's editor or
 * button. Whichever ran leaves its command in the shared LastKey, which the loop reads afterwards
 * to finish or to move the selection. Edited text goes into the caller's PathChoice as soon as a
 * field is left, so the next repaint shows it.
 */
#include "screens/directory_form.h"

#include "console/console_objects.h"
#include "console/key_codes.h"
#include "engine/install_engine.h"
#include "screens/screen_effects.h"
#include "support/files.h"
#include "support/strings.h"

uint8_t LastKey = 0;

namespace {

constexpr uint8_t kFieldX = 30, kFieldWidth = 40;

// The five rows of the form, in screen order; the system directory first.
struct FormRow {
  const char* label;
  uint8_t label_x, y;
  ShortString PathChoice::*member;
};
// Order matters: EditItem treats index 0 as the system directory and 1 to 4 as the paths that
// follow it.
const FormRow kRows[5] = {
    {"System Directory", 13, 15, &PathChoice::System},
    {"Data Directory", 15, 16, &PathChoice::Data},
    {"Theme Directory", 14, 17, &PathChoice::Theme},
    {"Msg Base Directory", 11, 18, &PathChoice::Msgs},
    {"Logs Directory", 15, 19, &PathChoice::Logs},
};

// A button: shows its text highlighted, reads one key and keeps it only when
// it is a command a button understands.
void PressButton(uint8_t x, const char* text) {
  // Columns 26 and 51 lie exactly over F2 and ESC in the prompt that starts at column 19; the
  // prompt's repaint on the next pass removes the highlight.
  Console->WriteXY(x, 23, 31, text);
  uint8_t extended;
  const uint8_t key = ReadKeyPair(&extended);
  if (key == Key::Enter || key == Key::CtrlS || key == Key::Esc)
    LastKey = key;
  else if (key == Key::Extended &&
           (extended == Key::F2 || extended == Key::Up || extended == Key::Down))
    LastKey = extended;
  else
    LastKey = 0;
}

void EditItem(int item, PathChoice* choice) {
  ShortString& value = choice->*kRows[item].member;
  const ShortString edited =
      AppendBackslash(EditField(kFieldX, kRows[item].y, kFieldWidth, kFieldWidth, value));
  if (item != 0) {
    value = edited;
    return;
  }
  // A new system directory carries the other four along, where they lie in it.
  if (edited != choice->System) {
    for (int other : {1, 2, 3, 4}) {
      ShortString& path = choice->*kRows[other].member;
      path = RebasePath(path, choice->System, edited);
    }
    choice->System = edited;
  }
}

}  // namespace

// Kept on purpose: only the native separator counts as an end here, while
// AddPathSeparator (install auto's options) counts both; stored paths keep that.
ShortString AppendBackslash(const ShortString& text) {
  if (!text.empty() && text.back() == PathSep) return text;
  return text + PathSep;
}

ShortString RebasePath(const ShortString& path, const ShortString& old_system,
                       const ShortString& new_system) {
  std::string result = path.str();
  const size_t at = result.find(old_system.str());
  if (at == std::string::npos) return path;
  result.replace(at, old_system.size(), new_system.str());
  return ShortString(result);
}

ShortString EditField(uint8_t x, uint8_t y, uint8_t width, uint8_t max_len,
                      const ShortString& initial) {
  std::string s = initial.str();
  size_t pos = s.size() + 1;  // 1-based; one past the end puts the cursor after the text
  LastKey = 0;
  for (;;) {
    Console->WriteXY(x, y, 31, RepeatChar(' ', width));
    // Scrolls just enough to keep the cursor in the field. With width 40 and 40 characters, the
    // end position is 41, so first is 2 and the cursor stands on the blank last cell.
    const size_t first = pos > width ? pos - width + 1 : 1;
    if (first <= s.size()) Console->WriteXY(x, y, 31, s.substr(first - 1, width));
    Console->GotoXY(static_cast<uint16_t>(x + std::min<size_t>(pos, width) - 1), y);

    uint8_t extended;
    const uint8_t key = ReadKeyPair(&extended);
    if (key == Key::Extended) {
      switch (extended) {
        case Key::F2: case Key::Up: case Key::PgUp: case Key::Down: case Key::PgDn:
          LastKey = extended;
          return ShortString(s);
        case Key::Home: pos = 1; break;
        case Key::Left: if (pos > 1) --pos; break;
        case Key::Right: if (pos <= s.size()) ++pos; break;
        case Key::End: pos = s.size() + 1; break;
        case Key::Del: if (pos <= s.size()) s.erase(pos - 1, 1); break;
        default: break;
      }
      continue;
    }
    switch (key) {
      case Key::Backspace:
        // With pos 4 in "abcd", pos drops to 3 and index 2, the "c", goes.
        if (pos > 1) s.erase(--pos - 1, 1);
        break;
      case Key::Enter:
        // Enter in a field moves on like Down, so DirectoryForm sees Key::Enter only from a
        // button.
        LastKey = Key::Down;
        return ShortString(s);
      case Key::CtrlS: case Key::Esc:
        LastKey = key;
        return ShortString(s);
      default:
        // An initial text longer than max_len stays whole; typing is refused until it has been
        // shortened.
        if (s.size() < max_len) s.insert(pos++ - 1, 1, static_cast<char>(key));
        break;
    }
  }
}

bool DirectoryForm(PathChoice* choice) {
  ClearWorkArea();
  Console->WriteXY(13, 13, 11, "Enter the directories where Zarvek should be installed:");
  for (const FormRow& row : kRows) Console->WriteXY(row.label_x, row.y, 7, row.label);
  *choice = CompleteChoice({DefaultSystemPath, {}, {}, {}, {}});
  // 1 to 5 are the fields, 6 is the F2 button and 7 the ESC button.
  int selection = 1;
  bool result;
  for (;;) {
    Console->WriteXYPipe(19, 23, 7, 64,
                         "Press |08[|15F2|08] |07to begin install or |08[|15ESC|08] |07to Quit");
    for (int item = 0; item < 5; ++item)
      Console->WriteXY(kFieldX, kRows[item].y, 15,
                       PadRight(choice->*kRows[item].member, kFieldWidth, ' '));

    if (selection <= 5)
      EditItem(selection - 1, choice);
    else if (selection == 6)
      PressButton(26, "F2");
    else
      PressButton(51, "ESC");

    if (LastKey == Key::Enter) {
      result = selection == 6;
      break;
    }
    if (LastKey == Key::CtrlS || LastKey == Key::F2) {
      result = true;
      break;
    }
    // Quitting undoes nothing: *choice keeps the edits, including the field Esc was pressed in.
    if (LastKey == Key::Esc) {
      result = false;
      break;
    }
    // Up from 1 wraps to 7 and Down from 7 to 1. Other commands, such as PgUp or 0, run the same
    // item again.
    if (LastKey == Key::Up) selection = selection == 1 ? 7 : selection - 1;
    if (LastKey == Key::Down) selection = selection == 7 ? 1 : selection + 1;
  }
  return result;
}
