// Where the graphics library meets the console: the one place that chooses
// the display, and the key wait's view of the open display.
#pragma once

#include <memory>

#include "platform/graphics/display.h"

namespace barchart::platform {

class Console;

// The display for this terminal and session, in the order: kitty graphics,
// sixel, a desktop window, text symbols; nullptr for none.
std::unique_ptr<Display> DetectDisplay(Console& console);

// Start-up of the graphics library: graphics closed, the host in place.
void StartGraph();

}  // namespace barchart::platform
