/*
 * Drives the directory form and its line editor with scripted keys, then checks the return value,
 * the stored paths and the screen. RunForm sets up a fresh fixture for each run, queues the keys,
 * calls DirectoryForm and hands back copies of what the form left. A Shot() step among the keys
 * fixes the moment a snapshot is taken, so its place in the script matters. The EditField tests
 * use the fixture directly, because they also read the global LastKey.
 */
#include "screens/directory_form.h"

#include <gtest/gtest.h>

#include "engine/install_engine.h"
#include "screens/screen_fixture.h"
#include "support/files.h"
#include "support/strings.h"

namespace screens_test {
namespace {

const std::string S(1, PathSep);

// The default system directory, as the form shows it first.
std::string Root() { return platform::kWindows ? "c:\\zarvek\\" : "/opt/zarvek/"; }

// A count above the text's length still leaves an empty field, since backspace at the start does
// nothing. That is why 60 of them clear a default path, which has at most 19 characters.
std::vector<Step> Backspaces(size_t n) { return std::vector<Step>(n, Ch(Key::Backspace)); }

// What one run leaves behind, copied out because the fixture holding the shots and the key script
// ends with RunForm.
struct FormRun {
  bool result;
  PathChoice choice;
  std::vector<Snapshot> shots;
  bool exhausted;
};

// Runs the form over `choice` (what an earlier visit left in it).
FormRun RunForm(std::initializer_list<std::vector<Step>> keys, PathChoice choice = {}) {
  ScreenFixture f;
  // The groups play one after another as a single script. They are queued first because the form
  // returns only once a key has ended it.
  f.Keys(keys);
  // The form writes into this function's own copy, so a caller's earlier choice is untouched and
  // the new one comes back through FormRun.
  const bool result = DirectoryForm(&choice);
  return {result, choice, f.shots, f.keys->exhausted};
}

TEST(DirectoryForm, ShowsTheDefaults) {
  const FormRun run = RunForm({{Shot(), Ext(Key::F2)}});
  EXPECT_TRUE(run.result);
  EXPECT_FALSE(run.exhausted);
  const Snapshot& s = run.shots[0];
  EXPECT_EQ(s.Text(13, 13, 55), "Enter the directories where Zarvek should be installed:");
  EXPECT_EQ(s.Attr(13, 13), 11);
  EXPECT_EQ(s.Text(13, 15, 16), "System Directory");
  EXPECT_EQ(s.Text(11, 18, 18), "Msg Base Directory");
  EXPECT_EQ(s.Text(15, 19, 14), "Logs Directory");
  EXPECT_EQ(s.Attr(28, 19), 7);
  // The prompt with its buttons, and the fields in white (the first is
  // being edited, white on blue).
  EXPECT_EQ(s.Text(19, 23, 57),
            "Press [F2] to begin install or [ESC] to Quit" + std::string(13, ' '));
  // The prompt starts at column 19, which puts the bracket of [F2] at 25, its F at 26 and the E of
  // ESC at 51. Brackets, button names and plain words each have their own colour.
  EXPECT_EQ(s.Attr(25, 23), 8);
  EXPECT_EQ(s.Attr(26, 23), 15);
  EXPECT_EQ(s.Attr(51, 23), 15);
  EXPECT_EQ(s.Attr(30, 23), 7);
  EXPECT_EQ(s.Text(30, 15, 40), PadRight(Root(), 40, ' ').str());
  EXPECT_EQ(s.Attr(30, 15), 31);
  // Column 69 is the last of the 40 cells from column 30, so the editing colour covers the whole
  // field and not just the text.
  EXPECT_EQ(s.Attr(69, 15), 31);
  EXPECT_EQ(s.Text(30, 16, 40), PadRight(Root() + "data" + S, 40, ' ').str());
  EXPECT_EQ(s.Attr(30, 16), 15);
  EXPECT_EQ(s.Text(30, 17, 12), (Root() + "themes").substr(0, 12));
  // The cursor waits just behind the text: 30 + 10 = 40 for the Windows default, 30 + 12 = 42 for
  // the other.
  EXPECT_EQ(s.cursor_x, 30 + static_cast<int>(Root().size()));
  EXPECT_EQ(s.cursor_y, 15);

  const PathChoice& c = run.choice;
  EXPECT_EQ(c.System.str(), Root());
  EXPECT_EQ(c.Data.str(), Root() + "data" + S);
  EXPECT_EQ(c.Theme.str(), Root() + "themes" + S);
  EXPECT_EQ(c.Msgs.str(), Root() + "msgs" + S);
  EXPECT_EQ(c.Logs.str(), Root() + "logs" + S);
}

TEST(DirectoryForm, NavigationAndEndings) {
  struct Case {
    const char* what;
    std::vector<Step> keys;
    bool result;
  };
  // The stops form a ring: System, Data, Theme, Msgs, Logs, the F2 button, the ESC button, and
  // back to System. Five Enters therefore reach F2 and the sixth presses it, while one Up from
  // System lands on ESC and two land on F2.
  const Case cases[] = {
      {"Enter walks the fields to the F2 button",
       {Ch(Key::Enter), Ch(Key::Enter), Ch(Key::Enter), Ch(Key::Enter), Ch(Key::Enter), Ch(Key::Enter)},
       true},
      {"Up on System wraps to the ESC button", {Ext(Key::Up), Ch(Key::Enter)}, false},
      {"Down on ESC wraps to System", {Ext(Key::Up), Ext(Key::Down), Ext(Key::Up), Ext(Key::Up), Ch(Key::Enter)}, true},
      {"Esc in a field quits", {Ch(Key::Enter), Ch(Key::Esc)}, false},
      {"Ctrl-S in a field installs", {Ch(Key::Enter), Ch(Key::CtrlS)}, true},
      {"F2 on the ESC button installs", {Ext(Key::Up), Ext(Key::F2)}, true},
      {"Ctrl-S on a button installs", {Ext(Key::Up), Ch(Key::CtrlS)}, true},
      {"Esc on the F2 button quits", {Ext(Key::Up), Ext(Key::Up), Ch(Key::Esc)}, false},
      {"other keys on a button do nothing",
       {Ext(Key::Up), Ch('a'), Ch('7'), Ext(Key::Left), Ext(Key::Home), Ext(Key::PgDn), Ch(Key::Enter)},
       false},
      {"PgUp and PgDn reopen the same field",
       {Ext(Key::PgUp), Ext(Key::PgDn), Ext(Key::Up), Ch(Key::Enter)},
       false},
  };
  for (const Case& c : cases) {
    const FormRun run = RunForm({c.keys});
    EXPECT_EQ(run.result, c.result) << c.what;
    EXPECT_FALSE(run.exhausted) << c.what;
  }
}

TEST(DirectoryForm, ButtonIsHighlightedWhileSelected) {
  // The first Up wraps from System to the ESC button and the second moves on to F2, so each shot
  // must show one button lit and the other back in white.
  const FormRun run = RunForm({{Ext(Key::Up), Shot(), Ext(Key::Up), Shot(), Ch(Key::Esc)}});
  ASSERT_EQ(run.shots.size(), 2u);
  EXPECT_EQ(run.shots[0].Text(51, 23, 3), "ESC");
  EXPECT_EQ(run.shots[0].Attr(51, 23), 31);
  EXPECT_EQ(run.shots[0].Attr(26, 23), 15);
  EXPECT_EQ(run.shots[1].Attr(26, 23), 31);
  EXPECT_EQ(run.shots[1].Attr(51, 23), 15);
  EXPECT_FALSE(run.result);
}

TEST(DirectoryForm, EditsAreStoredWithASeparatorAndRebased) {
  const std::string root = Root();
  // A new system directory carries the four others along.
  FormRun run = RunForm({Backspaces(root.size()), Typed(S + "srv" + S + "bbs"), {Ext(Key::F2)}});
  EXPECT_TRUE(run.result);
  // The typed path has no separator at its end; the form adds it when it stores the field, and the
  // other four paths are built on the result.
  const std::string sys = S + "srv" + S + "bbs" + S;
  EXPECT_EQ(run.choice.System.str(), sys);
  EXPECT_EQ(run.choice.Data.str(), sys + "data" + S);
  EXPECT_EQ(run.choice.Theme.str(), sys + "themes" + S);
  EXPECT_EQ(run.choice.Msgs.str(), sys + "msgs" + S);
  EXPECT_EQ(run.choice.Logs.str(), sys + "logs" + S);

  // Esc stores the field it ends; PgUp stores and reopens it.
  run = RunForm({{Ch(Key::Enter), Ch('a'), Ext(Key::PgUp), Ch('b'), Ch(Key::Esc)}});
  EXPECT_FALSE(run.result);
  // The first store turns the typed "a" into "a" plus a separator, and the reopened field has its
  // cursor behind that. The "b" thus becomes a directory below "a", not part of its name.
  EXPECT_EQ(run.choice.Data.str(), root + "data" + S + "a" + S + "b" + S);

  // An emptied field is a single separator.
  run = RunForm({{Ext(Key::Down), Ext(Key::Down)}, Backspaces(60), {Ext(Key::F2)}});
  EXPECT_EQ(run.choice.Theme.str(), S);

  // Re-basing is exact: a data directory in other letter case stays, and one
  // that no longer holds the system directory stays.
  std::string upper = root;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  // System is edited last, so that re-basing meets fields already changed. Data differs from the
  // old root only in letter case and Theme lies outside it, so both stay; Msgs still begins with
  // the old root and moves.
  run = RunForm({{Ch(Key::Enter)},
                 Backspaces(60),
                 Typed(upper + "DATA"),
                 {Ch(Key::Enter)},
                 Backspaces(60),
                 Typed(S + "x"),
                 {Ext(Key::Up), Ext(Key::Up)},
                 Backspaces(60),
                 Typed(S + "new"),
                 {Ext(Key::F2)}});
  EXPECT_EQ(run.choice.System.str(), S + "new" + S);
  EXPECT_EQ(run.choice.Data.str(), upper + "DATA" + S);
  EXPECT_EQ(run.choice.Theme.str(), S + "x" + S);
  EXPECT_EQ(run.choice.Msgs.str(), S + "new" + S + "msgs" + S);

  // After a quit, the next visit starts from the defaults again.
  run = RunForm({{Ext(Key::F2)}}, run.choice);
  // Data held the upper-case path when this visit began, so finding the default here shows that
  // the passed choice was overwritten.
  EXPECT_EQ(run.choice.Data.str(), root + "data" + S);
}

TEST(DirectoryForm, ValuesLongerThanTheFieldThroughRebasing) {
  const std::string root = Root();
  // Exactly the 40 characters the editor accepts; the separator added on storing makes the system
  // directory 41 long.
  const std::string d40 = S + std::string(39, 'd');
  // The system directory becomes 40 characters: the data directory grows to
  // 46 and is shown cut, and its editor opens scrolled to the end.
  const FormRun run = RunForm({Backspaces(root.size()),
                               Typed(d40),
                               {Ch(Key::Enter), Shot()},
                               Typed("zz"),
                               {Shot()},
                               Backspaces(7),
                               Typed("zz"),
                               {Ch(Key::Esc)}});
  // 40 + 1 + 4 + 1 = 46 characters, six more than can be typed into the field.
  const std::string data = d40 + S + "data" + S;
  ASSERT_EQ(run.shots.size(), 2u);
  const Snapshot& s = run.shots[0];
  // The editor keeps one cell free for the cursor behind the text, so the window shows the last 39
  // characters, from offset 7 to 45, and a blank at column 69.
  EXPECT_EQ(s.Text(30, 16, 40), data.substr(7, 39) + " ");
  EXPECT_EQ(s.cursor_x, 69);
  EXPECT_EQ(s.Text(30, 16, 40), run.shots[1].Text(30, 16, 40));  // no room to type
  // Seven backspaces cut 46 characters to 39. The first z brings the text to the limit of 40, the
  // second is refused, and storing adds the separator.
  EXPECT_EQ(run.choice.Data.str(), data.substr(0, 39) + "z" + S);
}

TEST(DirectoryForm, ARebasedPathOverTheFieldWidthIsReportedNotCut) {
  const std::string root = Root();
  const std::string long_data = std::string(39, 'q');
  // System "/", data "/qqq...", then a 40-character system directory: the
  // data directory becomes 81 characters.
  const FormRun run = RunForm({Backspaces(root.size()),
           {Ch(Key::Enter)},
           Backspaces(60),
           Typed(S + long_data),
           {Ext(Key::Up)},
           Typed(std::string(39, 'e')),
           {Ext(Key::F2)}});
  // The lone separator left in System is its first character, so 39 typed letters fill the field
  // to 40 and storing makes it 41.
  const std::string sys = S + std::string(39, 'e') + S;
  EXPECT_EQ(run.choice.System.str(), sys);
  // The old system directory is just the leading separator of Data. Replacing it gives 41 + 39 + 1
  // = 81 characters, with no doubled separator at the joint.
  EXPECT_EQ(run.choice.Data.str(), sys + long_data + S);
  // System with its 41 characters passes the check, so the path returned is Data, whole and not
  // shortened.
  EXPECT_EQ(FirstTooLongPath(run.choice).str(), sys + long_data + S);
}

TEST(EditField, KeysAndTheirCommands) {
  struct Case {
    const char* initial;
    std::vector<Step> keys;
    const char* text;
    uint8_t last_key;
  };
  // The cursor starts behind the initial text. Enter is reported as Down, so a caller handles both
  // alike. Deleting or moving past either end changes nothing, a tab is stored as a character, and
  // extended keys without a meaning here are skipped.
  const Case cases[] = {
      {"abc", {Ext(Key::Left), Ext(Key::Left), Ch('X'), Ch(Key::Enter)}, "aXbc", Key::Down},
      {"abc", {Ext(Key::Home), Ext(Key::Del), Ch(Key::Esc)}, "bc", Key::Esc},
      {"abc", {Ext(Key::Home), Ch(Key::Backspace), Ext(Key::Left), Ch(Key::CtrlS)}, "abc", Key::CtrlS},
      {"abc", {Ext(Key::Right), Ch('d'), Ext(Key::F2)}, "abcd", Key::F2},
      {"abc", {Ext(Key::End), Ext(Key::Del), Ext(Key::PgDn)}, "abc", Key::PgDn},
      {"abc", {Ext(Key::Home), Ext(Key::Right), Ch(Key::Backspace), Ext(Key::PgUp)}, "bc", Key::PgUp},
      {"", {Ch('\t'), Ch('x'), Ext(82), Ext(59), Ext(Key::Up)}, "\tx", Key::Up},
      {"abc", {Ext(Key::Home), Ext(Key::Down)}, "abc", Key::Down},
  };
  for (const Case& c : cases) {
    ScreenFixture f;
    f.Keys({c.keys});
    // The arguments are column, row, visible width, longest text and initial text; here the width
    // and the limit are equal.
    EXPECT_EQ(EditField(30, 16, 40, 40, c.initial).str(), c.text) << c.initial;
    // LastKey is global and holds the key that ended the latest edit, so it has to be read before
    // another field is opened.
    EXPECT_EQ(LastKey, c.last_key) << c.text;
  }
}

TEST(EditField, WindowScrollsWithTheCursor) {
  ScreenFixture f;
  // Longer than the window of 40 but under the limit of 50, so the view has to scroll and there is
  // still room to insert.
  const std::string text = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJ";  // 46
  f.Keys({{Shot(), Ext(Key::Home), Shot(), Ch('!'), Shot(), Ch(Key::Esc)}});
  EXPECT_EQ(EditField(10, 5, 40, 50, text).str(), "!" + text);
  const std::vector<Snapshot>& s = f.shots;
  EXPECT_EQ(s[0].Text(10, 5, 40), text.substr(7) + " ");
  // 10 + 39: the cursor sits in the window's last column, behind the 39 characters that fit.
  EXPECT_EQ(s[0].cursor_x, 49);
  EXPECT_EQ(s[0].Attr(49, 5), 31);
  EXPECT_EQ(s[1].Text(10, 5, 40), text.substr(0, 40));
  EXPECT_EQ(s[1].cursor_x, 10);
  EXPECT_EQ(s[2].Text(10, 5, 40), ("!" + text).substr(0, 40));
  // The insertion at the start moves the cursor one column and pushes the rest right, without
  // scrolling the window.
  EXPECT_EQ(s[2].cursor_x, 11);
}

}  // namespace
}  // namespace screens_test
