/*
 * Checks the string helpers by exact results: padding, length-limited strings, number parsing,
 * token splitting, replacement and the treatment of control characters. Each test is
 * self-contained and touches no files. Only the backslash check at the end depends on the
 * platform.
 */
#include "support/strings.h"

#include <gtest/gtest.h>

#include "platform/file_system.h"

// Text that is too long loses its end in the Pad functions, PadLeft included, while FitTail drops
// the start and marks the cut with two dots.
TEST(Padding, RightLeftCenterAndFitTail) {
  EXPECT_EQ(PadRight("abc", 5, '.').str(), "abc..");
  EXPECT_EQ(PadRight("abcdef", 4, ' ').str(), "abcd");
  EXPECT_EQ(PadLeft("7", 3, ' ').str(), "  7");
  EXPECT_EQ(PadLeft("abcd", 3, ' ').str(), "abc");
  // Five spare columns split as two left and three right; with false the right-hand fill is left
  // out.
  EXPECT_EQ(PadCenter("ab", 7, '*', true), "**ab***");
  EXPECT_EQ(PadCenter("ab", 7, '*', false), "**ab");
  EXPECT_EQ(PadCenter("abcdef", 4, '*', true), "abcd");
  std::string p70(70, 'x');
  p70[9] = 'A';
  // Two dots plus the last 60 characters make 62, so the 'A' at index 9 is the last one dropped.
  EXPECT_EQ(FitTail(p70, 62, ' ').str(), ".." + p70.substr(10));
  EXPECT_EQ(FitTail(std::string(20, 'y'), 62, ' ').str(), std::string(20, 'y') + std::string(42, ' '));
  // The dots are kept whole even where the width is 1.
  EXPECT_EQ(FitTail("abc", 1, ' ').str(), "..");
}

TEST(ShortStrings, CutAt255AndFieldWidth) {
  EXPECT_EQ(RepeatChar(' ', 300).size(), 255u);
  ShortString s(std::string(250, 'a'));
  // 250 + 10 characters would make 260; appending cuts at 255 as construction does.
  s += "0123456789";
  EXPECT_EQ(s.size(), 255u);
  PString<80> field(std::string(90, 'b'));
  EXPECT_EQ(field.size(), 80u);
}

// Malformed or out-of-range text gives 0, not a partial or clamped value, so a caller cannot tell
// it from a real zero.
TEST(StrToInt, Syntax) {
  struct Case {
    const char* text;
    int64_t value;
  } cases[] = {
      {"", 0},     {"-", 0},      {"7A", 0},    {" 12 ", 12}, {"%11", 3},
      {"x1F", 31}, {"$10", 16},   {"0x1f", 31}, {"&17", 15},  {"-5", -5},
      {"+5", 5},   {"\t7", 7},    {"15", 15},   {"00", 0},    {"$", 0},
      {"9223372036854775807", INT64_MAX},       {"9223372036854775808", 0},
      {"-9223372036854775808", INT64_MIN},      {"1 2", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(StrToInt(c.text), c.value) << "text: '" << c.text << "'";
}

TEST(Tokens, TakeTokenAndStripping) {
  std::string src = "msgs=c:\\m";
  EXPECT_EQ(TakeToken(src, '='), "msgs");
  EXPECT_EQ(src, "c:\\m");
  // Without a separator the whole text is the token and the source ends up empty.
  src = "overwrite";
  EXPECT_EQ(TakeToken(src, '='), "overwrite");
  EXPECT_EQ(src, "");
  EXPECT_EQ(StripLow("a\tb\r\nc").str(), "abc");
  EXPECT_EQ(StripBoth("  x y  ", ' '), "x y");
  EXPECT_EQ(LowerStr("AbC\xC9").str(), "abc\xC9");
  EXPECT_EQ(UpperStr("aBc\xE9"), "ABC\xE9");
}

TEST(ReplaceAll, RescansAndRefusesEndlessPairs) {
  std::string t = "a/b/c";
  ReplaceAll(t, "/", "\\");
  EXPECT_EQ(t, "a\\b\\c");
  t = "aab";
  // "aab" becomes "ab", which matches again and becomes "b"; a single pass would stop at "ab".
  ReplaceAll(t, "ab", "b");
  EXPECT_EQ(t, "b");
  t = "xax";
  // The replacement contains the pattern, so rescanning would never finish; the text stays
  // unchanged.
  ReplaceAll(t, "a", "aa");
  EXPECT_EQ(t, "xax");
  ReplaceAll(t, "", "q");
  EXPECT_EQ(t, "xax");
}

TEST(ControlCharacters, EscapedForErrorsMaskedForOutput) {
  // std::string, not const char*, because one row starts with a NUL byte.
  struct Case {
    std::string text, escaped, masked;
  };
  const Case cases[] = {
      {"plain name.txt", "plain name.txt", "plain name.txt"},
      {std::string("\0\x01\x06", 3), "\\x00\\x01\\x06", "???"},
      {"\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r", "???????"},
      {"\x0e\x1b[2J\x1f", "\\x0e\\x1b[2J\\x1f", "??[2J?"},
      {" ~\x7f", " ~\\x7f", " ~?"},
      // C1 bytes alone, and a lone lead byte; 0xA0-0xFF are letters and signs
      {"\x80\x9b\xff\xc3", "\\x80\\x9b\xff\xc3", "??\xff\xc3"},
      // C1 bytes that continue valid UTF-8 characters (U+00C9, U+0600, U+1F600)
      {"\xc3\x89 \xd8\x80 \xf0\x9f\x98\x80", "\xc3\x89 \xd8\x80 \xf0\x9f\x98\x80", "\xc3\x89 \xd8\x80 \xf0\x9f\x98\x80"},
      // an overlong form and a surrogate are no characters
      {"\xc0\x9b \xed\xa0\x80", "\xc0\\x9b \xed\xa0\\x80", "\xc0? \xed\xa0?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeControls(c.text), c.escaped) << c.escaped;
    EXPECT_EQ(MaskControls(c.text), c.masked) << c.escaped;
  }
  // A backslash of a name is doubled where it is no separator, so that
  // "a\x1b" spelled out cannot pass for an escape.
  const std::string spelled = "a\\x1b c:\\bbs\\";
  EXPECT_EQ(EscapeControls(spelled), platform::kWindows ? spelled : "a\\\\x1b c:\\\\bbs\\\\");
  EXPECT_EQ(MaskControls(spelled), spelled);
}
