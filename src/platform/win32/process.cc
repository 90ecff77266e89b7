#include "platform/process.h"

#include <windows.h>

#include "platform/output_buffer.h"
#include "platform/win32/os_calls.h"

namespace platform {
namespace {

OutputBuffer Output;
// Taken by the program while bytes leave the buffer and by the console
// handler, which runs on a thread of its own while the program goes on.
SRWLOCK OutputLock = SRWLOCK_INIT;

class OutputLocked {
 public:
  OutputLocked() { ::AcquireSRWLockExclusive(&OutputLock); }
  ~OutputLocked() { ::ReleaseSRWLockExclusive(&OutputLock); }
  OutputLocked(const OutputLocked&) = delete;
  OutputLocked& operator=(const OutputLocked&) = delete;
};

// WriteFile until all is written: 0, or the error.
int WriteAll(const char* data, size_t size) {
  const HANDLE out = os::GetStdHandle(STD_OUTPUT_HANDLE);
  while (size > 0) {
    const DWORD piece = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!os::WriteFile(out, data, piece, &written, nullptr)) return static_cast<int>(::GetLastError());
    if (written == 0) return ERROR_WRITE_FAULT;
    data += written;
    size -= written;
  }
  return 0;
}

// Ctrl+C, Ctrl+Break and a closed console end the program: the lines ended
// so far are written first. Returning FALSE hands the event on to the
// system's handler, which ends the process as the event ends it.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    OutputLocked locked;
    Output.WriteWholeLines(WriteAll);
  }
  return FALSE;
}

}  // namespace

void PrepareProcess() { os::SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

int WriteStandardOutput(const char* data, size_t size, bool ends_line) {
  return Output.Put<OutputLocked>(data, size, ends_line, WriteAll);
}

int FlushStandardOutput() { return Output.FlushGuarded<OutputLocked>(WriteAll); }

}  // namespace platform
