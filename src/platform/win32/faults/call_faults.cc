// The fault build's side of the table of Win32 calls (win32/os_calls.h). Read
// once from the environment:
//   ZARVEK_CALL_FAULTS  a comma-separated list of NAME#N=WHAT: the N-th call
//                       of NAME (counted from 1) fails with the error code
//                       WHAT, or with WHAT "end" the process ends there, before
//                       the call, as a kill would end it (exit code 137,
//                       nothing flushed); NAME#N+=WHAT: that call and every
//                       later one of NAME with the same first two arguments
//                       until the handle that is the first is closed (a
//                       target held open for longer than every retry).
//   ZARVEK_CALL_TRACE   a file that gets one line per call of the run:
//                       NAME#N(ARGUMENTS) = RESULT.
// A malformed list ends the process with a message (exit code 3): a sweep
// must not run points that are not what it asked for.
// These calls are the system's own, never the table's: the trace and the
// end must not count or fail themselves.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "platform/win32/os_calls.h"

namespace platform::os {
namespace {

constexpr const char* kNames[] = {
#define ZARVEK_OS_CALL_NAME(name, failed) #name,
    ZARVEK_OS_CALLS(ZARVEK_OS_CALL_NAME)
#undef ZARVEK_OS_CALL_NAME
};
constexpr size_t kCalls = sizeof kNames / sizeof kNames[0];
constexpr UINT kEndedExitCode = 137;

struct Fault {
  size_t call;
  LONG first;
  bool lasting;
  bool end;
  DWORD error;
  CallKey key;  // of the call that failed first
  bool met;     // the first call has been made
  bool over;    // a lasting failure whose handle was closed
};

struct Faults {
  Fault list[16];
  size_t count = 0;
  HANDLE trace = INVALID_HANDLE_VALUE;
  LONG calls[kCalls] = {};
};

[[noreturn]] void Refuse(const char* entry) {
  std::fprintf(stderr, "ZARVEK_CALL_FAULTS: cannot read '%s'\n", entry);
  ::ExitProcess(3);
}

// One NAME#N[+]=WHAT.
Fault ParseOne(const char* entry) {
  Fault fault = {};
  const char* hash = std::strchr(entry, '#');
  if (!hash) Refuse(entry);
  fault.call = kCalls;
  for (size_t i = 0; i < kCalls; ++i)
    if (std::strlen(kNames[i]) == static_cast<size_t>(hash - entry) && std::strncmp(kNames[i], entry, hash - entry) == 0)
      fault.call = i;
  char* rest = nullptr;
  fault.first = std::strtol(hash + 1, &rest, 10);
  if (fault.call == kCalls || fault.first < 1) Refuse(entry);
  fault.lasting = *rest == '+';
  if (fault.lasting) ++rest;
  if (*rest++ != '=') Refuse(entry);
  fault.end = std::strcmp(rest, "end") == 0;
  if (!fault.end) {
    char* after = nullptr;
    fault.error = static_cast<DWORD>(std::strtoul(rest, &after, 10));
    if (after == rest || *after != 0) Refuse(entry);
  }
  return fault;
}

Faults* Read() {
  static Faults faults;
  char value[1024];
  const DWORD length = ::GetEnvironmentVariableA("ZARVEK_CALL_FAULTS", value, sizeof value);
  if (length >= sizeof value) Refuse("(too long)");
  for (char* entry = length ? std::strtok(value, ",") : nullptr; entry; entry = std::strtok(nullptr, ",")) {
    if (faults.count == sizeof faults.list / sizeof faults.list[0]) Refuse(entry);
    faults.list[faults.count++] = ParseOne(entry);
  }
  char path[MAX_PATH + 1];
  const DWORD path_length = ::GetEnvironmentVariableA("ZARVEK_CALL_TRACE", path, sizeof path);
  if (path_length > 0 && path_length < sizeof path) {
    faults.trace = ::CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (faults.trace == INVALID_HANDLE_VALUE) Refuse(path);
  }
  return &faults;
}

Faults& Current() {
  static Faults* faults = Read();
  return *faults;
}

}  // namespace

PendingCall::PendingCall(Call call, CallKey key) : call_(call) {
  Faults& faults = Current();
  const size_t index = static_cast<size_t>(call);
  const LONG n = ::InterlockedIncrement(&faults.calls[index]);
  for (size_t i = 0; i < faults.count; ++i) {
    Fault& fault = faults.list[i];
    if (call == Call::CloseHandle && fault.lasting && fault.met && fault.key.first == key.first)
      fault.over = true;
    const bool again =
        fault.lasting && fault.met && !fault.over && fault.key.first == key.first && fault.key.second == key.second;
    if (fault.call != index || n < fault.first || (n > fault.first && !again)) continue;
    if (n == fault.first) {
      fault.key = key;
      fault.met = true;
    }
    if (fault.end) ::TerminateProcess(::GetCurrentProcess(), kEndedExitCode);
    ::SetLastError(fault.error);
    fails_ = true;
  }
  if (Tracing()) used_ = static_cast<size_t>(std::snprintf(line_, sizeof line_, "%s#%ld(", kNames[index], n));
}

bool PendingCall::Tracing() { return Current().trace != INVALID_HANDLE_VALUE; }

void PendingCall::Text(const char* text) {
  if (used_ > sizeof line_ - 8) return;
  const int put = std::snprintf(line_ + used_, sizeof line_ - used_, "%s\"%s\"", line_[used_ - 1] == '(' ? "" : ", ",
                                text);
  used_ = std::min(sizeof line_ - 1, used_ + static_cast<size_t>(put < 0 ? 0 : put));
}

void PendingCall::Number(uintptr_t value, bool hex) {
  if (used_ > sizeof line_ - 24) return;
  const char* comma = line_[used_ - 1] == '(' ? "" : ", ";
  const int put = hex ? std::snprintf(line_ + used_, sizeof line_ - used_, "%s0x%llx", comma,
                                      static_cast<unsigned long long>(value))
                      : std::snprintf(line_ + used_, sizeof line_ - used_, "%s%lld", comma,
                                      static_cast<long long>(static_cast<intptr_t>(value)));
  used_ += static_cast<size_t>(put < 0 ? 0 : put);
}

// The line ends with the result, or "failed" for an injected failure, and
// goes out in one write.
void PendingCall::Result(uintptr_t value) {
  const int put = fails_ ? std::snprintf(line_ + used_, sizeof line_ - used_, ") = failed %lu\n", ::GetLastError())
                         : std::snprintf(line_ + used_, sizeof line_ - used_, ") = 0x%llx\n",
                                         static_cast<unsigned long long>(value));
  used_ = std::min(sizeof line_ - 1, used_ + static_cast<size_t>(put < 0 ? 0 : put));
  DWORD written = 0;
  ::WriteFile(Current().trace, line_, static_cast<DWORD>(used_), &written, nullptr);
}

}  // namespace platform::os
