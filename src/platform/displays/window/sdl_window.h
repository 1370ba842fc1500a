// The desktop window through SDL, as the window's process draws it: SDL is
// loaded only there, never in the program itself.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/console/input/key_decoder.h"
#include "platform/displays/window/window_protocol.h"

namespace barchart::platform {

// What the window tells of itself: its keys (as the terminal gives them),
// and its closing from the desktop or the loss of its desktop.
class WindowEvents : public KeySink {
 public:
  virtual void OnClosed() = 0;
  void OnDeviceAttributes(const DeviceAttributes&) override {}
  void OnPixelSize(const PixelSizeReport&) override {}
};

class SdlWindow {
 public:
  virtual ~SdlWindow() = default;
  // The window system's connection, to poll; -1 once the window is gone.
  virtual int EventFd() const = 0;
  // The window shown with the picture (see window_protocol.h); false where
  // the picture could not be put in it.
  virtual bool Show(std::span<const std::uint8_t, window_protocol::kPictureBytes> picture) = 0;
  // Hands the window's pending keys, and its closing, to events.
  virtual void PumpEvents(WindowEvents& events) = 0;
  // The window destroyed, and the window system's answer awaited.
  virtual void Destroy() = 0;
};

// A window, still hidden, once SDL loads, a real window system answers and
// the window has taken a first frame; nullptr otherwise.
std::unique_ptr<SdlWindow> MakeSdlWindow();

}  // namespace barchart::platform
