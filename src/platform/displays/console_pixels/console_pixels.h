// The picture on a Linux virtual console's own screen, through DRM/KMS or
// the framebuffer device (see console_screen.h).
#pragma once

#include <memory>

#include "platform/graphics/display.h"

namespace barchart::platform {

class Console;

// The display, where the controlling terminal is the virtual console on
// the screen now, in text mode with automatic switching, and one of the
// screens can be had; else nullptr, with nothing on the screen changed.
std::unique_ptr<Display> MakeConsolePixelsDisplay(Console& console);

}  // namespace barchart::platform
