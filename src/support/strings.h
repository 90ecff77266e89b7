// Text helpers: padding and fitting to columns, case folding, number
// conversion, trimming, splitting and replacing. Fixed-width results are
// ShortStrings (cut at 255 bytes); the others are std::string of any length.
#pragma once

#include <cstdint>
#include <string>

#include "support/short_string.h"

ShortString PadRight(const ShortString& text, uint8_t width, char fill);
ShortString PadLeft(const ShortString& text, uint8_t width, char fill);
std::string PadCenter(const std::string& text, uint8_t width, char fill, bool both);
ShortString FitTail(const ShortString& text, uint8_t width, char fill);
std::string RepeatChar(char ch, uint16_t count);
ShortString LowerStr(const ShortString& text);
std::string UpperStr(const std::string& text);
char LoCase(char ch);
ShortString IntToStr(int64_t value);
int64_t StrToInt(const ShortString& text);
std::string TakeToken(std::string& source, char separator);
ShortString StripLow(const ShortString& text);
std::string StripLeft(const std::string& text, char ch);
std::string StripRight(const std::string& text, char ch);
std::string StripBoth(const std::string& text, char ch);
// Refuses (leaves the text unchanged) when new_text contains old_text, since
// the rescan from the start would then never end.
void ReplaceAll(std::string& text, const std::string& old_text, const std::string& new_text);
void Delay(uint16_t milliseconds);

// A name the program did not choose, made safe to show: each control
// character (below 32, DEL, and the C1 bytes 0x80-0x9F where they are not
// part of a valid UTF-8 character) as a C escape (\n, \r, \t, \x1b, \x9b,
// ...) for standard error, so a reason stays one line and no control
// sequence reaches a terminal, and on POSIX a backslash doubled, so that no
// name passes for an escape (on Windows it is the separator, which no name
// holds); as '?' for standard output, where the text keeps its length (and
// its fitting to columns).
std::string EscapeControls(const std::string& text);
// A text the program did not choose, quoted in a reason: cut to its first
// kLongestQuoted bytes (a whole path of the longest kind the program
// writes), with "..." where it was cut, so that a line of any length in a
// file makes a reason of one short line.
constexpr size_t kLongestQuoted = 255;
std::string CutForReason(const std::string& text);
std::string MaskControls(const std::string& text);
