// The Win32 calls of the Windows platform layer, in one table: every call
// site below src/platform/win32/ calls os::NAME instead of ::NAME. In the
// program as shipped each entry is the system's function and nothing else
// (an inline call of it). In the fault build (the CMake option
// ZARVEK_CALL_FAULTS, the Windows sweep's program) each call is counted,
// can be traced, and can be made to fail with a chosen error or be the point
// where the process ends (win32/faults/call_faults.cc says how).
//
// Left out are the calls that only compute or only concern the calling
// thread (GetLastError, conversions of times and characters, the error
// texts, the numbers that start temporary names, the output lock): they
// touch nothing a fault could change.
#pragma once

#include <windows.h>
#include <bcrypt.h>

#include <cstdint>
#include <type_traits>

// X(NAME, FAILED): the call and what it returns when it fails.
#define ZARVEK_OS_CALLS(X)                                    \
  /* files and directories */                                 \
  X(CreateFileA, INVALID_HANDLE_VALUE)                        \
  X(CloseHandle, FALSE)                                       \
  X(ReadFile, FALSE)                                          \
  X(WriteFile, FALSE)                                         \
  X(FlushFileBuffers, FALSE)                                  \
  X(SetFilePointerEx, FALSE)                                  \
  X(GetFileSizeEx, FALSE)                                     \
  X(GetFileType, FILE_TYPE_UNKNOWN)                           \
  X(GetFileInformationByHandle, FALSE)                        \
  X(GetFileInformationByHandleEx, FALSE)                      \
  X(SetFileInformationByHandle, FALSE)                        \
  X(GetFileTime, FALSE)                                       \
  X(SetFileTime, FALSE)                                       \
  X(GetFileAttributesA, INVALID_FILE_ATTRIBUTES)              \
  X(GetFileSecurityA, FALSE)                                  \
  X(GetKernelObjectSecurity, FALSE)                           \
  X(SetKernelObjectSecurity, FALSE)                           \
  X(GetFullPathNameA, 0)                                      \
  X(GetTempPathA, 0)                                          \
  X(GetTempFileNameA, 0)                                      \
  X(DeleteFileA, FALSE)                                       \
  X(CreateDirectoryA, FALSE)                                  \
  X(RemoveDirectoryA, FALSE)                                  \
  X(MoveFileExA, FALSE)                                       \
  X(SetCurrentDirectoryA, FALSE)                              \
  X(FindFirstFileA, INVALID_HANDLE_VALUE)                     \
  X(FindNextFileA, FALSE)                                     \
  X(FindClose, FALSE)                                         \
  /* waits between the tries of a rename: they cannot fail */ \
  X(Sleep, 0)                                                 \
  /* the console and the standard handles */                  \
  X(GetStdHandle, INVALID_HANDLE_VALUE)                       \
  X(GetConsoleMode, FALSE)                                    \
  X(SetConsoleMode, FALSE)                                    \
  X(SetConsoleCtrlHandler, FALSE)                             \
  X(GetConsoleScreenBufferInfo, FALSE)                        \
  X(SetConsoleCursorInfo, FALSE)                              \
  X(SetConsoleCursorPosition, FALSE)                          \
  X(WriteConsoleOutputW, FALSE)                               \
  X(FillConsoleOutputAttribute, FALSE)                        \
  X(FillConsoleOutputCharacterW, FALSE)                       \
  X(ScrollConsoleScreenBufferW, FALSE)                        \
  X(GetConsoleWindow, nullptr)                                \
  X(GetSystemMenu, nullptr)                                   \
  X(EnableMenuItem, -1)                                       \
  X(WaitForSingleObject, WAIT_FAILED)                         \
  X(ReadConsoleInputW, FALSE)                                 \
  X(GetNumberOfConsoleInputEvents, FALSE)                     \
  /* hashing */                                               \
  X(BCryptOpenAlgorithmProvider, STATUS_UNSUCCESSFUL)         \
  X(BCryptCreateHash, STATUS_UNSUCCESSFUL)                    \
  X(BCryptHashData, STATUS_UNSUCCESSFUL)                      \
  X(BCryptFinishHash, STATUS_UNSUCCESSFUL)                    \
  X(BCryptDestroyHash, STATUS_UNSUCCESSFUL)

#ifndef STATUS_UNSUCCESSFUL
#define STATUS_UNSUCCESSFUL static_cast<NTSTATUS>(0xC0000001L)
#endif

namespace platform::os {

#ifdef ZARVEK_CALL_FAULTS

enum class Call {
#define ZARVEK_OS_CALL_ID(name, failed) name,
  ZARVEK_OS_CALLS(ZARVEK_OS_CALL_ID)
#undef ZARVEK_OS_CALL_ID
};

// What a lasting failure holds to: the call's first two arguments (the
// file's path or handle, and how it is opened or what is set), so that a
// rename refused for a while does not also refuse the other uses of the
// same function. Closing the handle ends it: handles are used again.
struct CallKey {
  uint64_t first = 0, second = 0;
};
template <typename T>
uint64_t KeyPart(T value) {
  if constexpr (std::is_same_v<T, const char*>) {
    uint64_t hash = 14695981039346656037ull;
    for (const char* c = value; c && *c; ++c) hash = (hash ^ static_cast<unsigned char>(*c)) * 1099511628211ull;
    return hash;
  } else if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<uintptr_t>(value);
  } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    return static_cast<uint64_t>(value);
  } else {
    return 0;
  }
}
inline CallKey KeyOfParameters() { return {}; }
template <typename P1>
CallKey KeyOfParameters(P1 first) {
  return {KeyPart(first), 0};
}
template <typename P1, typename P2, typename... P>
CallKey KeyOfParameters(P1 first, P2 second, P...) {
  return {KeyPart(first), KeyPart(second)};
}
template <typename R, typename... P, typename... A>
CallKey KeyOf(R(WINAPI*)(P...), A... args) {
  return KeyOfParameters(static_cast<P>(args)...);
}

// One call about to be made: counted; the process ends here when this is
// its point to end; Fails() when it is to fail (the last error is set).
class PendingCall {
 public:
  PendingCall(Call call, CallKey key);
  bool Fails() const { return fails_; }
  // The line of the trace, when one is kept: the arguments, as the
  // parameters of `function` take them, and the result.
  template <typename R, typename... P, typename... A>
  void Trace(R(WINAPI* function)(P...), R result, A... args) {
    (void)function;
    if (!Tracing()) return;
    (Argument(static_cast<P>(args)), ...);
    Result(Value(result));
  }
  template <typename... P, typename... A>
  void Trace(void(WINAPI* function)(P...), A... args) {
    (void)function;
    if (!Tracing()) return;
    (Argument(static_cast<P>(args)), ...);
    Result(0);
  }

 private:
  static bool Tracing();
  static const char* OrNull(const char* s) { return s ? s : "(null)"; }
  template <typename T>
  void Argument(T value) {
    if constexpr (std::is_same_v<T, const char*>)  // a path
      Text(OrNull(value));
    else if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>)
      Number(reinterpret_cast<uintptr_t>(value), true);
    else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
      Number(static_cast<uintptr_t>(value), false);
    else
      Text("?");
  }
  template <typename R>
  static uintptr_t Value(R result) {
    if constexpr (std::is_pointer_v<R>)
      return reinterpret_cast<uintptr_t>(result);
    else
      return static_cast<uintptr_t>(result);
  }
  void Text(const char* text);
  void Number(uintptr_t value, bool hex);
  void Result(uintptr_t value);

  Call call_;
  bool fails_ = false;
  char line_[640];
  size_t used_ = 0;
};

#define ZARVEK_OS_CALL(name, failed)                                              \
  template <typename... A>                                                        \
  inline auto name(A... args) {                                                   \
    using R = decltype(::name(args...));                                          \
    PendingCall call(Call::name, KeyOf(&::name, args...));                        \
    if constexpr (std::is_void_v<R>) {                                            \
      ::name(args...);                                                            \
      call.Trace(&::name, args...);                                                     \
    } else {                                                                      \
      const R result = call.Fails() ? static_cast<R>(failed) : ::name(args...);   \
      const DWORD error = ::GetLastError();                                       \
      call.Trace(&::name, result, args...);                                       \
      ::SetLastError(error);                                                      \
      return result;                                                              \
    }                                                                             \
  }

#else

#define ZARVEK_OS_CALL(name, failed) \
  template <typename... A>           \
  inline auto name(A... args) {      \
    return ::name(args...);          \
  }

#endif

ZARVEK_OS_CALLS(ZARVEK_OS_CALL)
#undef ZARVEK_OS_CALL

}  // namespace platform::os
