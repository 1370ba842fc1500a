// The desktop window display.
#pragma once

#include <memory>

#include "platform/console/key_decoder.h"
#include "platform/console/terminal_writer.h"
#include "platform/graphics/display.h"

namespace barchart::platform {

// A window on the desktop: besides the picture it has keys of its own,
// which the key wait takes beside the terminal's.
class WindowDisplay : public Display {
 public:
  // The window system's connection, for the key wait to poll; -1 once the
  // window is gone.
  virtual int EventFd() const = 0;
  // Hands the window's pending keys (and its closing, as a key) to sink.
  virtual void PumpEvents(KeySink& sink) = 0;
};

// Whether a desktop session is there to open a window on.
bool DesktopPresent(const char* display, const char* wayland_display);

// A window, still hidden, when SDL loads and a real window system answers;
// nullptr otherwise, so detection goes on.
std::unique_ptr<WindowDisplay> MakeWindowDisplay(TerminalWriter& terminal);

}  // namespace barchart::platform
