// The desktop window display.
#pragma once

#include <memory>

#include "platform/graphics/display.h"

namespace barchart::platform {

// Whether a desktop session is there to open a window on.
bool DesktopPresent(const char* display, const char* wayland_display);

// A window, still hidden, when SDL loads and a real window system answers;
// nullptr otherwise, so detection goes on.
std::unique_ptr<Display> MakeWindowDisplay(TerminalWriter& terminal);

}  // namespace barchart::platform
