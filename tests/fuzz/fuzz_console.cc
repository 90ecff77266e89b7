// Pipe-coded text and crunched screen images from arbitrary bytes: must not
// crash or write outside the stored screen.
#include <cstdint>
#include <memory>

#include "console/m_Output.h"

namespace {

class NullDevice : public platform::ConsoleDevice {
 public:
  bool QueryWindow(int* right, int* bottom) override {
    *right = 79;
    *bottom = 24;
    return true;
  }
  void SetCursorShape(bool, int) override {}
  void MoveCursor(int, int) override {}
  void WriteCells(int, int, const platform::Cell*, int) override {}
  void FillAttribute(int, int, int, uint8_t) override {}
  void FillCharacter(int, int, int, uint8_t) override {}
  void ScrollUp(int, int, int, int) override {}
  void SetCloseEnabled(bool) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  TOutput out(true, std::make_unique<NullDevice>());
  const uint8_t x = data[0], y = data[1], attr = data[2];
  const int width = data[3] % 160 + 1;
  data += 4;
  size -= 4;
  out.WriteXYPipe(x, y, attr, width, ShortString(reinterpret_cast<const char*>(data), size));
  out.ShowCrunched(data, static_cast<int>(size), x, y % 80 + 1, attr % 25 + 1);
  for (size_t i = 0; i < size && i < 600; ++i) out.WriteChar(data[i]);
  return 0;
}
