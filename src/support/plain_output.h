// Plain lines on standard output for the command-line modes, each ended by
// the platform's line end. They are held and written in large pieces; the
// lines ended so far reach standard output also when a signal ends the
// program (platform::PrepareProcess).
#pragma once

#include <string>

#include "support/short_string.h"

void WriteLine(const std::string& text = std::string());
template <size_t N>
void WriteLine(const PString<N>& text) { WriteLine(text.str()); }
// Writes without a line end and flushes, so the text is seen before a long step.
void WriteText(const std::string& text);
// One line on standard error in the form of the standard tools,
// "install: <subject>: <reason>" ("install: <reason>" without a subject):
// why something failed, where standard output gives only that it failed.
// Control characters in either are written as C escapes (EscapeControls).
// While reasons are held (the full-screen installer, whose screen the line
// would spoil), they wait and FinishOutput writes them.
void WriteReason(const std::string& subject, const std::string& reason);
// The name the reasons begin with: "install" unless a program says otherwise.
void SetProgramName(const char* name);
// Holds the reasons from now on until FinishOutput.
void HoldReasons();
// Flushes standard output, writes the reasons held, and gives the exit
// code: `code`, or 1 when a write to standard output failed, which one line
// on standard error then says (as the standard command-line tools do).
int FinishOutput(int code);
// Ends the process with FinishOutput(code).
[[noreturn]] void EndProgram(int code);
