// Pipe-coded text and crunched screen images from arbitrary bytes: must not
// crash, read or write outside the stored screen or the cells it hands the
// console, and must keep its cursor inside the output window.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "console/m_Output.h"
#include "fakes/recording_device.h"

namespace {

void CheckCursor(const TOutput& out) {
  const SmallRect& w = out.Window;
  if (out.Cursor.X < w.Left || out.Cursor.X > w.Right || out.Cursor.Y < w.Top || out.Cursor.Y > w.Bottom)
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // One console for every run: building it clears the whole stored screen,
  // which would cost more than the run. The state a run depends on is reset.
  static const auto log = [] {
    auto made = std::make_shared<fakes::DeviceLog>();
    made->keep_writes = false;
    return made;
  }();
  static TOutput out(true, std::make_unique<fakes::RecordingDevice>(log));
  out.TextAttr = 7;
  out.ScrollPending = false;
  out.GotoXY(1, 1);
  const uint8_t x = data[0], y = data[1], attr = data[2];
  const int width = data[3] % 160 + 1;
  data += 4;
  size -= 4;
  out.WriteXYPipe(x, y, attr, width, ShortString(reinterpret_cast<const char*>(data), size));
  out.ShowCrunched(data, static_cast<int>(size), x, y % 80 + 1, attr % 25 + 1);
  CheckCursor(out);
  for (size_t i = 0; i < size && i < 600; ++i) {
    out.WriteChar(data[i]);
    CheckCursor(out);
  }
  return 0;
}
