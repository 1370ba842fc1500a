// The desktop window display.
#pragma once

#include <memory>

#include "platform/console/input/key_sink.h"
#include "platform/graphics/display.h"

namespace barchart::platform {

// A window on the desktop: besides the picture it has keys of its own,
// which the key wait takes beside the terminal's.
class WindowDisplay : public Display {
 public:
  // What the window's keys arrive on, for the key wait to poll; -1 once the
  // window is gone.
  virtual int EventFd() const = 0;
  // Hands the window's pending keys (and its closing, as a key) to sink.
  virtual void PumpEvents(KeySink& sink) = 0;
};

// Whether a desktop session is there to open a window on.
bool DesktopPresent(const char* display, const char* wayland_display);

}  // namespace barchart::platform
