// The choice of display: the one place that chooses where the picture is
// shown, and where the graphics library meets the console (the key wait's
// view of the open display, the library's end of the run).
#pragma once

#include <memory>

#include "platform/graphics/display.h"

namespace barchart::platform {

class Console;
class OrderedDisplay;

// The display for this terminal and session, in the order: kitty graphics,
// sixel, a desktop window, text symbols (the line chart on a terminal
// without colours); nullptr for none. A display that
// may fail to show the picture comes with the next one, which takes over.
std::unique_ptr<OrderedDisplay> ChooseDisplay(Console& console);

// Start-up of the graphics library: graphics closed, the host in place, and
// the queries that detection will need sent to the terminal.
void StartGraph();

}  // namespace barchart::platform
