/*
 * Feeds raw terminal bytes to TerminalKeyDecoder and checks the keys that come out. Most tests are
 * tables run through Check and KeyBytes: the decoder turns bytes into input records, a scripted
 * key source hands these to TInput, and the key bytes read from it are compared. The remaining
 * tests look at the decoder alone, at its records, at sequences split over several feeds and at
 * random input. Flush matters to the order: it must follow the last Feed, because an unfinished
 * sequence yields nothing before it.
 */
#include "platform/posix/terminal_key_decoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "console/m_Input.h"
#include "fakes/scripted_keys.h"

namespace {

using platform::InputRecord;
using platform::TerminalKeyDecoder;
using Bytes = std::vector<int>;

// The key bytes the keyboard class reads from the terminal's bytes, decoded
// as a whole (the short wait for more already over).
Bytes KeyBytes(const std::string& typed) {
  TerminalKeyDecoder decoder;
  // The length is passed explicitly because typed may contain a zero byte, as Ctrl+@ does.
  decoder.Feed(reinterpret_cast<const uint8_t*>(typed.data()), typed.size());
  // Without this a lone Esc would stay pending as the possible start of a sequence, and the loop
  // below would miss it.
  decoder.Flush();
  auto script = std::make_shared<fakes::KeyScript>();
  while (decoder.HasRecord()) script->Keys({decoder.TakeRecord()});
  // The script is already complete when TInput starts reading, so a wait of 0 is enough and fails
  // once the keys are used up.
  TInput in(std::make_unique<fakes::ScriptedKeys>(script));
  Bytes out;
  while (in.WaitForKey(0)) out.push_back(in.ReadKey());
  return out;
}

struct Case {
  const char* keys;
  std::string bytes;
  // A plain key gives one byte. A key without a character gives two, a 0 and then its code: Up is
  // 0, 72.
  Bytes expected;
};

void Check(const char* family, const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(KeyBytes(c.bytes), c.expected) << family << ": " << c.keys;
}

TEST(TerminalKeys, TypedCharactersAndControlKeys) {
  // Literals such as "\x1b" "a" are split because a hex escape takes in every hex digit that
  // follows; "\x1b=" needs no split. Esc before a character is read as Alt, but two Escs or Esc
  // and Enter remain separate keys. Alt+slash has no code of its own here and gives the plain
  // slash.
  Check("plain", {
      {"letters", "aZ", {'a', 'Z'}},
      {"digits and signs", "1!/?", {'1', '!', '/', '?'}},
      {"Enter", "\r", {13}},
      {"Backspace as DEL", "\x7f", {8}},
      {"Backspace as BS", "\x08", {8}},
      {"Tab", "\t", {9}},
      {"Ctrl+S", "\x13", {19}},
      {"Ctrl+C", "\x03", {3}},
      {"Ctrl+A", "\x01", {1}},
      {"Ctrl+@", std::string(1, '\0'), {0, 3}},
      {"lone Esc", "\x1b", {27}},
      {"two Escs", "\x1b\x1b", {27, 27}},
      {"Esc then Enter", "\x1b\r", {27, 13}},
      {"Alt+A", "\x1b" "a", {0, 30}},
      {"Alt+1", "\x1b" "1", {0, 120}},
      {"Alt+=", "\x1b=", {0, 131}},
      {"Alt+slash", "\x1b/", {'/'}},
      {"Alt+Backspace", "\x1b\x7f", {0, 14}},
  });
}

TEST(TerminalKeys, Utf8CharactersBecomeCodePage437Bytes) {
  // The two bytes of e acute become the single byte 130. A character outside the code page gives
  // no key, and neither does a broken or cut off one. The byte that breaks a character is not lost
  // with it: C3 followed by d still gives d.
  Check("utf-8", {
      {"e acute", "\xc3\xa9", {130}},
      {"u umlaut and sharp s", "\xc3\xbc\xc3\x9f", {129, 225}},
      {"light shade", "\xe2\x96\x91", {176}},
      {"no-break space", "\xc2\xa0", {255}},
      {"euro sign: not in the code page", "\xe2\x82\xac" "a", {'a'}},
      {"emoji", "\xf0\x9f\x98\x80" "b", {'b'}},
      {"stray continuation byte", "\x80" "c", {'c'}},
      {"broken character", "\xc3" "d", {'d'}},
      {"cut off at the end", "e\xe2\x96", {'e'}},
  });
}

TEST(TerminalKeys, XtermAndDescendants) {
  // The modifier parameter is 1 plus a bit sum: 2 is Shift, 3 Alt, 5 Ctrl and 9 Meta, so 1;5A is
  // Ctrl+Up and gives 0, 141. Shift+Up has no code of its own and reads as Up. Reports and unknown
  // sequences have to be consumed whole; the x after them shows that none of their bytes leaks out
  // as typed text.
  Check("xterm", {
      {"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {0, 72, 0, 80, 0, 77, 0, 75}},
      {"Home End", "\x1b[H\x1b[F", {0, 71, 0, 79}},
      {"application cursor keys", "\x1bOA\x1bOH\x1bOF", {0, 72, 0, 71, 0, 79}},
      {"F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {0, 59, 0, 60, 0, 61, 0, 62}},
      {"F5-F12", "\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~", {0, 63, 0, 64, 0, 68, 0, 133, 0, 134}},
      {"Ins Del PgUp PgDn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {0, 82, 0, 83, 0, 73, 0, 81}},
      {"Ctrl+Up", "\x1b[1;5A", {0, 141}},
      {"Alt+Up", "\x1b[1;3A", {0, 152}},
      {"Shift+Up", "\x1b[1;2A", {0, 72}},
      {"Ctrl+Home Ctrl+Right", "\x1b[1;5H\x1b[1;5C", {0, 119, 0, 116}},
      {"Shift+F1", "\x1b[1;2P", {0, 84}},
      {"Ctrl+F10", "\x1b[21;5~", {0, 103}},
      {"Alt+F12", "\x1b[24;3~", {0, 140}},
      {"Shift+F11", "\x1b[23;2~", {0, 135}},
      {"Ctrl+Del", "\x1b[3;5~", {0, 147}},
      {"Meta as Alt", "\x1b[1;9A", {0, 152}},
      {"Shift+Tab", "\x1b[Z", {9}},
      {"keypad application digits", "\x1bOq\x1bOy", {'1', '9'}},
      {"keypad Enter and slash", "\x1bOM\x1bOo", {13, '/'}},
      {"focus report: no key", "\x1b[I\x1b[O" "x", {'x'}},
      {"mouse report: no key", "\x1b[<0;3;4M" "x", {'x'}},
      {"unknown key number", "\x1b[99~" "x", {'x'}},
      {"modifyOtherKeys form: no key", "\x1b[27;5;13~" "x", {'x'}},
  });
}

TEST(TerminalKeys, LinuxConsole) {
  // In ESC [ [ A the second bracket must not be taken for the final byte, or the A would arrive as
  // a typed letter.
  Check("linux", {
      {"F1 F5", "\x1b[[A\x1b[[E", {0, 59, 0, 63}},
      {"Home End", "\x1b[1~\x1b[4~", {0, 71, 0, 79}},
      {"F6", "\x1b[17~", {0, 64}},
  });
}

TEST(TerminalKeys, Rxvt) {
  // Here the last byte carries the modifier: ^ for Ctrl, $ for Shift, @ for both. Arrows use
  // lower-case letters instead, and Alt puts another Esc in front, so two Escs followed by a
  // sequence are one key.
  Check("rxvt", {
      {"Home End", "\x1b[7~\x1b[8~", {0, 71, 0, 79}},
      {"F1", "\x1b[11~", {0, 59}},
      {"Ctrl+Home", "\x1b[7^", {0, 119}},
      {"Ctrl+F3", "\x1b[13^", {0, 96}},
      {"Shift+F11", "\x1b[23$", {0, 135}},
      {"Ctrl+Shift+PgUp", "\x1b[5@", {0, 132}},
      {"Ctrl+Up Ctrl+Left", "\x1bOa\x1bOd", {0, 141, 0, 115}},
      {"Shift+Up", "\x1b[a", {0, 72}},
      {"Alt+Up", "\x1b\x1b[A", {0, 152}},
      {"Alt+F1", "\x1b\x1bOP", {0, 104}},
  });
}

TEST(TerminalKeys, ScreenAndTmux) {
  Check("screen/tmux", {
      {"Home End", "\x1b[1~\x1b[4~", {0, 71, 0, 79}},
      {"F1 F2", "\x1bOP\x1bOQ", {0, 59, 0, 60}},
      {"PgUp PgDn", "\x1b[5~\x1b[6~", {0, 73, 0, 81}},
      {"Ctrl+Left", "\x1b[1;5D", {0, 115}},
  });
}

TEST(TerminalKeys, RecordsMatchTheWindowsConsole) {
  TerminalKeyDecoder d;
  const std::string typed = "\x1b[1;5A" "a" "\x13";
  d.Feed(reinterpret_cast<const uint8_t*>(typed.data()), typed.size());
  // Three keys make three records, so there are none for key releases. No Flush is needed, as each
  // key is complete.
  ASSERT_EQ(d.RecordCount(), 3u);
  InputRecord up = d.TakeRecord();
  EXPECT_TRUE(up.IsKey && up.KeyDown);
  EXPECT_EQ(up.VirtualKey, 38);
  // The record holds the plain scan code even with Ctrl down. The 141 that the tables expect for
  // Ctrl+Up is made later, in TInput.
  EXPECT_EQ(up.ScanCode, 72);
  EXPECT_EQ(up.Char, 0);
  EXPECT_EQ(up.ControlState, platform::kLeftCtrl | platform::kEnhancedKey);
  InputRecord a = d.TakeRecord();
  EXPECT_EQ(a.VirtualKey, 'A');
  EXPECT_EQ(a.ScanCode, 30);
  EXPECT_EQ(a.Char, 'a');
  EXPECT_EQ(a.ControlState, 0u);
  InputRecord ctrl_s = d.TakeRecord();
  EXPECT_EQ(ctrl_s.VirtualKey, 'S');
  // Ctrl+S arrives as byte 19, which is 'S' (83) less 64; the decoder recovers the letter for the
  // virtual key.
  EXPECT_EQ(ctrl_s.Char, 19);
  EXPECT_EQ(ctrl_s.ControlState, platform::kLeftCtrl);
}

TEST(TerminalKeys, UnfinishedSequencesWaitForMoreBytes) {
  struct Step {
    std::string feed;
    bool incomplete;
    // Records are not taken out between steps, so this is the total so far in the script.
    size_t records;
  };
  const std::vector<std::vector<Step>> scripts = {
      {{"\x1b", true, 0}, {"[", true, 0}, {"1;5", true, 0}, {"A", false, 1}},
      {{"\x1bO", true, 0}, {"P", false, 1}},
      {{"\x1b\x1b", true, 0}, {"[A", false, 1}},
      {{"\xc3", true, 0}, {"\xa9", false, 1}},
      {{"\x1b[", true, 0}, {"[", true, 0}, {"B", false, 1}},
  };
  for (const auto& script : scripts) {
    // One decoder serves a whole script, since the pending bytes have to survive from one Feed to
    // the next.
    TerminalKeyDecoder d;
    for (const Step& s : script) {
      d.Feed(reinterpret_cast<const uint8_t*>(s.feed.data()), s.feed.size());
      EXPECT_EQ(d.Incomplete(), s.incomplete) << s.feed;
      EXPECT_EQ(d.RecordCount(), s.records) << s.feed;
    }
  }
}

TEST(TerminalKeys, TheShortWaitEndsAnUnfinishedSequence) {
  // What is left when no more bytes come: ESC alone is Esc, ESC [ Alt+[.
  Check("flush", {
      {"Esc", "\x1b", {27}},
      {"Alt+[", "\x1b[", {0, 26}},
      {"Alt+O", "\x1bO", {0, 24}},
      {"cut CSI", "\x1b[1;5", {27, '[', '1', ';', '5'}},
  });
}

TEST(TerminalKeys, ArbitraryBytesNeverStallTheDecoder) {
  // The fixed seed repeats the same bytes in each run, so a failure can be reproduced.
  std::mt19937 rng(4);
  for (int round = 0; round < 200; ++round) {
    TerminalKeyDecoder d;
    for (int i = 0; i < 50; ++i) {
      uint8_t chunk[8];
      // From 0 to 7 bytes, so empty feeds occur too.
      const size_t n = rng() % 8;
      for (size_t k = 0; k < n; ++k) {
        const uint32_t r = rng();
        // About a third of the bytes come from the eight that build escape sequences; purely
        // random bytes would seldom form one. The others use higher bits of r.
        chunk[k] = static_cast<uint8_t>(r % 3 == 0 ? "\x1b[O;~1A5"[r % 8] : r >> 8);
      }
      d.Feed(chunk, n);
      while (d.HasRecord()) d.TakeRecord();
    }
    // Whatever the random bytes left pending, one Flush must clear it.
    d.Flush();
    EXPECT_FALSE(d.Incomplete());
  }
}

}  // namespace
