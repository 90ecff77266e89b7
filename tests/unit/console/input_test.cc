/*
 * Feeds scripted key records to the keyboard object TInput and checks the bytes that its callers
 * read back. The fixture shares one script between the test and the key source inside the object,
 * so a test can add records at any time and then read. TInput turns records into bytes and holds
 * them in a ring queue between KeyHead and KeyTail until ReadKey takes them. An ordinary key gives
 * one byte, an extended key a 0 and then a second byte.
 */
#include <gtest/gtest.h>

#include <memory>

#include "console/key_codes.h"
#include "console/m_Input.h"
#include "fakes/scripted_keys.h"

namespace {

using fakes::KeyRecord;
using platform::kEnhancedKey;
using platform::kLeftAlt;
using platform::kLeftCtrl;
using platform::kRightAlt;
using platform::kShift;
using Bytes = std::vector<int>;

class InputTest : public ::testing::Test {
 protected:
  // The object owns its key source, so the test keeps the script through a shared pointer to add
  // records and see what is left.
  InputTest() : keys(std::make_shared<fakes::KeyScript>()) {
    in = std::make_unique<TInput>(std::make_unique<fakes::ScriptedKeys>(keys));
  }
  // Every byte the records yield, read as callers read them.
  Bytes Drain() {
    // The timeout of 0 ends the loop as soon as no record yields a byte. This also leaves the
    // queue empty for the next case.
    Bytes out;
    while (in->WaitForKey(0)) out.push_back(in->ReadKey());
    return out;
  }

  std::shared_ptr<fakes::KeyScript> keys;
  std::unique_ptr<TInput> in;
};

// The names the screens compare with are what the keys give.
TEST_F(InputTest, NamedKeysAreWhatTheirKeysGive) {
  struct Case {
    platform::InputRecord rec;
    Bytes bytes;
  } cases[] = {
      {KeyRecord(8, 14, 8), {Key::Backspace}},
      {KeyRecord(13, 28, 13), {Key::Enter}},
      {KeyRecord('S', 31, 19, kLeftCtrl), {Key::CtrlS}},
      {KeyRecord(27, 1, 27), {Key::Esc}},
      {KeyRecord(113, 60, 0), {Key::Extended, Key::F2}},
      {KeyRecord(36, 71, 0, kEnhancedKey), {Key::Extended, Key::Home}},
      {KeyRecord(38, 72, 0, kEnhancedKey), {Key::Extended, Key::Up}},
      {KeyRecord(33, 73, 0, kEnhancedKey), {Key::Extended, Key::PgUp}},
      {KeyRecord(37, 75, 0, kEnhancedKey), {Key::Extended, Key::Left}},
      {KeyRecord(39, 77, 0, kEnhancedKey), {Key::Extended, Key::Right}},
      {KeyRecord(35, 79, 0, kEnhancedKey), {Key::Extended, Key::End}},
      {KeyRecord(40, 80, 0, kEnhancedKey), {Key::Extended, Key::Down}},
      {KeyRecord(34, 81, 0, kEnhancedKey), {Key::Extended, Key::PgDn}},
      {KeyRecord(46, 83, 0, kEnhancedKey), {Key::Extended, Key::Del}},
  };
  for (const Case& c : cases) {
    keys->Keys({c.rec});
    EXPECT_EQ(Drain(), c.bytes) << c.rec.ScanCode;
  }
}

// Equal head and tail mean an empty queue. Position 0 occurs only here, before the first key; the
// ring itself starts at 1.
TEST_F(InputTest, ConstructionSwitchesToRawModeWithAnEmptyQueue) {
  EXPECT_TRUE(keys->raw);
  EXPECT_EQ(in->KeyHead, 0);
  EXPECT_EQ(in->KeyTail, 0);
  EXPECT_FALSE(in->WaitForKey(10));
}

// The character decides first: keypad slash is an enhanced key but still gives its character, and
// AltGr, which arrives as right Alt with left Ctrl, gives '@'. Alt+A drops its character for 0 and
// the scan code 30, yet Alt+Enter stays 13. Releases, modifier and lock keys and records that are
// not keys give no bytes.
TEST_F(InputTest, KeyRecordsBecomeKeyBytes) {
  struct Case {
    const char* name;
    platform::InputRecord rec;
    Bytes bytes;
  } cases[] = {
      {"letter", KeyRecord('A', 30, 'a'), {97}},
      {"Esc", KeyRecord(27, 1, 27), {27}},
      {"Backspace", KeyRecord(8, 14, 8), {8}},
      {"Ctrl+S", KeyRecord('S', 31, 19, kLeftCtrl), {19}},
      {"Ctrl+C", KeyRecord('C', 46, 3, kLeftCtrl), {3}},
      {"Alt+A", KeyRecord('A', 30, 'a', kLeftAlt), {0, 30}},
      {"Enter", KeyRecord(13, 28, 13), {13}},
      {"keypad Enter", KeyRecord(13, 28, 13, kEnhancedKey), {13}},
      {"Alt+Enter", KeyRecord(13, 28, 13, kLeftAlt), {13}},
      {"keypad slash", KeyRecord(111, 53, '/', kEnhancedKey), {'/'}},
      {"AltGr+Q", KeyRecord('Q', 16, '@', kRightAlt | kLeftCtrl), {'@'}},
      {"Up", KeyRecord(38, 72, 0, kEnhancedKey), {0, 72}},
      {"F2", KeyRecord(113, 60, 0), {0, 60}},
      {"Del", KeyRecord(46, 83, 0, kEnhancedKey), {0, 83}},
      {"F11", KeyRecord(122, 87, 0), {0, 133}},
      {"Shift+F1", KeyRecord(112, 59, 0, kShift), {0, 84}},
      {"Ctrl+F10", KeyRecord(121, 68, 0, kLeftCtrl), {0, 103}},
      {"Alt+F12", KeyRecord(123, 88, 0, kLeftAlt), {0, 140}},
      {"Ctrl+Home", KeyRecord(36, 71, 0, kLeftCtrl | kEnhancedKey), {0, 119}},
      {"Ctrl+Right", KeyRecord(39, 77, 0, kLeftCtrl | kEnhancedKey), {0, 116}},
      {"Alt+Up", KeyRecord(38, 72, 0, kLeftAlt | kEnhancedKey), {0, 152}},
      {"key up", KeyRecord('A', 30, 'a', 0, false), {}},
      {"Shift alone", KeyRecord(16, 42, 0, kShift), {}},
      {"Ctrl alone", KeyRecord(17, 29, 0, kLeftCtrl), {}},
      {"Alt alone", KeyRecord(18, 56, 0, kLeftAlt), {}},
      {"Caps Lock", KeyRecord(20, 58, 0), {}},
      {"Num Lock", KeyRecord(144, 69, 0), {}},
      {"Scroll Lock", KeyRecord(145, 70, 0), {}},
      {"mouse", platform::InputRecord(), {}},
  };
  for (const Case& c : cases) {
    keys->Keys({c.rec});
    EXPECT_EQ(Drain(), c.bytes) << c.name;
  }
}

// A scan code that the table of the held modifier does not list comes back unchanged, such as 76
// with Alt or 72 with Shift. Ctrl goes before Shift: 88 with both gives 138, not the 136 of Shift
// alone. Only the low byte of the scan code counts, so 300, which is 0x12C, gives 0x2C or 44.
TEST_F(InputTest, TranslateKeyFollowsTheTableOfTheModifierHeld) {
  struct Case {
    uint16_t scan;
    uint32_t state;
    int result;
  } cases[] = {
      // Alt
      {2, kLeftAlt, 120}, {13, kRightAlt, 131}, {28, kLeftAlt, 166}, {59, kLeftAlt, 104},
      {68, kLeftAlt, 113}, {71, kLeftAlt, 151}, {73, kLeftAlt, 153}, {75, kLeftAlt, 155},
      {77, kLeftAlt, 157}, {79, kLeftAlt, 159}, {83, kLeftAlt, 163}, {87, kLeftAlt, 139},
      {76, kLeftAlt, 76}, {30, kLeftAlt | kLeftCtrl, 30},
      // Ctrl
      {15, kLeftCtrl, 148}, {55, kLeftCtrl, 150}, {59, kLeftCtrl, 94}, {72, kLeftCtrl, 141},
      {73, kLeftCtrl, 132}, {74, kLeftCtrl, 142}, {75, kLeftCtrl, 115}, {76, kLeftCtrl, 143},
      {78, kLeftCtrl, 78}, {79, kLeftCtrl, 117}, {80, kLeftCtrl, 145}, {81, kLeftCtrl, 118},
      {82, kLeftCtrl, 146}, {83, kLeftCtrl, 147}, {87, 4, 137}, {88, kLeftCtrl | kShift, 138},
      {30, kLeftCtrl, 30},
      // Shift
      {59, kShift, 84}, {68, kShift, 93}, {87, kShift, 135}, {88, kShift, 136}, {72, kShift, 72},
      // none
      {87, 0, 133}, {88, 0, 134}, {59, 0, 59}, {83, 0, 83}, {300, 0, 44},  // low byte only
  };
  for (const Case& c : cases)
    EXPECT_EQ(in->TranslateKey(c.scan, c.state, 0), c.result) << c.scan << " state " << c.state;
}

// Each keypad digit pressed under Alt still yields its own extended code and also builds a decimal
// number: 6 and then 5 make 6 * 10 + 5 = 65, delivered when Alt is released. The release of the 6
// between them must not count as a second digit.
TEST_F(InputTest, AltWithKeypadDigitsDeliversTheCodeOnRelease) {
  keys->Keys({KeyRecord(18, 56, 0, kLeftAlt), KeyRecord(102, 77, 0, kLeftAlt),
             KeyRecord(102, 77, 0, kLeftAlt, false), KeyRecord(101, 76, 0, kLeftAlt),
             KeyRecord(18, 56, 0, 0, false)});
  EXPECT_EQ(Drain(), (Bytes{0, 157, 0, 76, 65}));
  EXPECT_FALSE(in->AltNumActive);
  // The number has to be cleared after delivery, or its digits would run into the next one.
  EXPECT_EQ(in->AltNumCode, 0);
  // 2, 5, 6 makes 256, which is 0 as a byte: no code byte.
  keys->Keys({KeyRecord(98, 80, 0, kLeftAlt), KeyRecord(101, 76, 0, kLeftAlt),
             KeyRecord(102, 77, 0, kLeftAlt), KeyRecord(18, 56, 0, 0, false)});
  EXPECT_EQ(Drain(), (Bytes{0, 160, 0, 76, 0, 157}));
  // A release of Alt without keypad digits yields nothing.
  keys->Keys({KeyRecord(18, 56, 0, 0, false)});
  EXPECT_EQ(Drain(), Bytes{});
}

// ReadKey takes a new record from the console only when its own queue is empty. The arrow gives
// two bytes from one record, so after the 0 is read the 72 comes from the queue.
TEST_F(InputTest, EachRecordYieldsItsBytesOnceAndLaterKeysWaitInTheConsole) {
  keys->Keys({KeyRecord('A', 30, 'a'), KeyRecord('A', 30, 'a'), KeyRecord(38, 72, 0)});
  EXPECT_EQ(in->ReadKey(), 'a');
  EXPECT_EQ(keys->PendingKeys(), 2u);  // the second key stays with the console
  EXPECT_EQ(in->ReadKey(), 'a');
  EXPECT_EQ(in->ReadKey(), 0);
  EXPECT_EQ(in->ReadKey(), 72);
  EXPECT_EQ(keys->PendingKeys(), 0u);
}

// The result tells whether a byte was queued. Shift alone and the release of A are used up on the
// way to the press of A; when the records run out without a byte, it is false.
TEST_F(InputTest, ProcessEventsSkipsRecordsThatYieldNothing) {
  keys->Keys({KeyRecord(16, 42, 0, kShift), KeyRecord('A', 30, 'A', kShift, false),
             KeyRecord('A', 30, 'A', kShift)});
  EXPECT_TRUE(in->ProcessEvents());
  EXPECT_EQ(in->ReadKey(), 'A');
  keys->Keys({KeyRecord(16, 42, 0, kShift)});
  EXPECT_FALSE(in->ProcessEvents());
}

// The tail moves on before the byte is stored: push 0 goes to position 1, push 127 to 128 and push
// 128 back to 1. With 300 pushes the ring wraps twice. Reading after each push brings the head
// level with the tail again.
TEST_F(InputTest, QueueIsARingOfPositionsOneTo128) {
  for (int i = 0; i < 300; ++i) {
    in->PushKey(static_cast<uint8_t>(i));
    EXPECT_EQ(in->KeyTail, i % 128 + 1);
    EXPECT_EQ(in->ReadKey(), static_cast<uint8_t>(i));
    EXPECT_EQ(in->KeyHead, in->KeyTail);
  }
}

}  // namespace
