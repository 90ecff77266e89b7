// Changes of the terminal's window size (SIGWINCH), handed to the main
// thread. The handler only notes the change and wakes a pipe; the change is
// acted on at the next drawing and, while the program waits for a key, at
// once (the key source watches the pipe). The listener is the screen, which
// the key source also has show its frame before it waits.
#pragma once

namespace platform::posix {

class ResizeListener {
 public:
  virtual ~ResizeListener() = default;
  // The window has a new size; called on the main thread.
  virtual void OnResize() = 0;
  // False while the window is too small to use: keys then wait unread.
  virtual bool Usable() const = 0;
  // Writes what was drawn since the last frame.
  virtual void ShowFrame() = 0;
};

// Starts (listener) or stops (nullptr) the delivery of size changes.
void WatchResize(ResizeListener* listener);
// The pipe's end that becomes readable on a change; -1 when nobody watches.
int ResizeWakeFd();
// Tells the listener about a change signalled since the last call.
void ServiceResize();
// The listener's Usable(); true when nobody watches.
bool ScreenUsable();
// The listener's ShowFrame(), when one watches: before the program waits.
void ShowScreenFrame();

}  // namespace platform::posix
