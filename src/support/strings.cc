/*
 * Pads, cuts, converts, splits and cleans text for the rest of the program. Apart from TakeToken
 * and ReplaceAll, which edit the caller's string in place, the text functions return a new value,
 * and no state is kept between calls. Results of type ShortString are cut at 255 bytes by the type
 * itself. Letters and digits are matched by ASCII ranges, so the locale plays no part.
 * EscapeControls and MaskControls share one scan, EachByte, which decides what a control is and
 * leaves the output to its callback.
 */
#include "support/strings.h"

#include <chrono>
#include <thread>

#include "platform/file_system.h"

// A longer text keeps its first `width` bytes. The fill loop ends because `width` is at most 255,
// the capacity of a ShortString.
ShortString PadRight(const ShortString& text, uint8_t width, char fill) {
  ShortString r(text.data(), text.size() > width ? width : text.size());
  while (r.size() < width) r += fill;
  return r;
}

ShortString PadLeft(const ShortString& text, uint8_t width, char fill) {
  if (text.size() >= width) return ShortString(text.data(), width);
  return ShortString(std::string(width - text.size(), fill)) + text;
}

// An odd gap puts the extra fill on the right: "abc" in width 8 has a gap of 5, 2 before and 3
// after. Without `both` the right side stays unfilled, so the result is shorter than `width`.
std::string PadCenter(const std::string& text, uint8_t width, char fill, bool both) {
  if (text.size() > width) return text.substr(0, width);
  size_t d = width - text.size();
  size_t left = d / 2;
  std::string r = std::string(left, fill) + text;
  if (both) r.append(d - left, fill);
  return r;
}

// Keeps the end of a text that is too long: "abcdefgh" in width 5 gives "..fgh".
ShortString FitTail(const ShortString& text, uint8_t width, char fill) {
  if (text.size() <= width) return PadRight(text, width, fill);
  if (width < 2) return ShortString("..");
  size_t keep = width - 2u;
  return ShortString("..") + ShortString(text.data() + text.size() - keep, keep);
}

std::string RepeatChar(char ch, uint16_t count) {
  return std::string(count > 255 ? 255 : count, ch);
}

char LoCase(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch; }

ShortString LowerStr(const ShortString& text) {
  std::string s = text.str();
  for (char& c : s) c = LoCase(c);
  return ShortString(s);
}

std::string UpperStr(const std::string& text) {
  std::string s = text;
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

ShortString IntToStr(int64_t value) { return ShortString(std::to_string(value)); }

namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Above every radix, so StrToInt's one test against the radix also refuses bytes that are no
  // digit at all.
  return 99;
}

}  // namespace

// Gives 0 for text that is no number or is out of range, so a caller can't tell these from a real
// 0. The sign comes before the radix prefix: "-$10" is -16.
int64_t StrToInt(const ShortString& text) {
  std::string s = StripBoth(text.str(), ' ');
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int radix = 10;
  if (i < s.size() && s[i] == '$') {
    radix = 16, ++i;
  } else if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
    radix = 16, ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    radix = 16, i += 2;
  } else if (i < s.size() && s[i] == '&') {
    radix = 8, ++i;
  } else if (i < s.size() && s[i] == '%') {
    radix = 2, ++i;
  }
  if (i == s.size()) return 0;
  // Accumulate the magnitude unsigned; decimal must fit a signed 64-bit value,
  // the other radixes wrap as a bit pattern would.
  uint64_t value = 0;
  // The negative range reaches one further, so -9223372036854775808 is accepted while the same
  // digits without the sign give 0.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; i < s.size(); ++i) {
    int d = DigitValue(s[i]);
    if (d >= radix) return 0;
    if (radix == 10) {
      // Tested before multiplying, so `value * 10 + d` can't pass `limit`.
      if (value > (limit - static_cast<uint64_t>(d)) / 10) return 0;
    } else if (value > (UINT64_MAX >> (radix == 16 ? 4 : radix == 8 ? 3 : 1))) {
      return 0;
    }
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
  }
  // Negated while unsigned, since 2^63 has no positive signed form. Sixteen hex F digits come out
  // as -1.
  return negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
}

// Removes the token and its separator from `source`: "a,b" gives "a" and leaves "b". The last
// token leaves `source` empty.
std::string TakeToken(std::string& source, char separator) {
  size_t p = source.find(separator);
  if (p == std::string::npos) {
    std::string all;
    all.swap(source);
    return all;
  }
  std::string token = source.substr(0, p);
  source.erase(0, p + 1);
  return token;
}

ShortString StripLow(const ShortString& text) {
  std::string s;
  for (size_t i = 0; i < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) >= 32) s += text[i];
  return ShortString(s);
}

std::string StripLeft(const std::string& text, char ch) {
  size_t i = 0;
  while (i < text.size() && text[i] == ch) ++i;
  return text.substr(i);
}

std::string StripRight(const std::string& text, char ch) {
  size_t n = text.size();
  while (n > 0 && text[n - 1] == ch) --n;
  return text.substr(0, n);
}

std::string StripBoth(const std::string& text, char ch) { return StripRight(StripLeft(text, ch), ch); }

// Each search starts over, so matches formed by a replacement are replaced too: two spaces to one
// turns "a   b" into "a b".
void ReplaceAll(std::string& text, const std::string& old_text, const std::string& new_text) {
  if (old_text.empty() || new_text.find(old_text) != std::string::npos) return;
  for (size_t p = text.find(old_text); p != std::string::npos; p = text.find(old_text))
    text.replace(p, old_text.size(), new_text);
}

void Delay(uint16_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

namespace {

// The length of the valid UTF-8 character of two or more bytes that begins
// at `at`, or 0: the bytes a C1 control (0x80-0x9F) is told from when it
// continues such a character.
size_t Utf8Length(const std::string& text, size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  const size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (length == 0 || text.size() - at < length) return 0;
  const unsigned char second = static_cast<unsigned char>(text[at + 1]);
  // The second byte's range excludes overlong forms, surrogates and values
  // beyond U+10FFFF.
  const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  if (second < low || second > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 0;
  return length;
}

// Calls show(byte, is_control) for each byte of `text`: a control is a
// byte below 32, DEL, or a C1 byte (0x80-0x9F, a one-byte escape on 8-bit
// terminals) that is not part of a valid UTF-8 character.
template <typename Show>
void EachByte(const std::string& text, Show show) {
  // Where no valid character begins, one byte is consumed and the next is tried afresh, so an
  // escape byte after a broken lead byte is still found.
  for (size_t at = 0; at < text.size();) {
    const size_t length = Utf8Length(text, at);
    if (length > 0) {
      for (size_t end = at + length; at < end; ++at) show(static_cast<unsigned char>(text[at]), false);
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(text[at++]);
    show(c, c < 32 || c == 127 || (c >= 0x80 && c <= 0x9F));
  }
}

}  // namespace

std::string EscapeControls(const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  static constexpr char kLetters[] = "abtnvfr";  // \a (7) to \r (13)
  std::string out;
  out.reserve(text.size());
  EachByte(text, [&](unsigned char c, bool control) {
    if (!control) {
      // On POSIX a backslash is a name's own byte, never a separator: doubled,
      // it cannot pass for an escape.
      if (c == '\\' && !platform::kWindows) out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 7 && c <= 13) {
      out += '\\';
      // Byte 10 picks index 3, the 'n' of \n.
      out += kLetters[c - 7];
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  });
  return out;
}

// The dots come on top of the limit, so a cut text is 3 bytes longer than kLongestQuoted.
std::string CutForReason(const std::string& text) {
  return text.size() <= kLongestQuoted ? text : text.substr(0, kLongestQuoted) + "...";
}

std::string MaskControls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // One byte out for each byte in, which keeps column positions.
  EachByte(text, [&](unsigned char c, bool control) { out += control ? '?' : static_cast<char>(c); });
  return out;
}
