// The choice of display: the one place that chooses where the picture is
// shown, and where the graphics library meets the console (the key wait's
// view of the open display, the library's end of the run).
#pragma once

#include <memory>
#include <span>

#include "platform/graphics/display.h"

namespace barchart::platform {

class Console;
class OrderedDisplay;
struct DisplayEntry;

// The order of displays (display_order.h): kitty graphics, sixel, the
// Linux console's pixels, a desktop window, text symbols (the line chart
// on a terminal without colours); none where no entry applies.
std::span<const DisplayEntry> DisplayOrder();

// The display for this terminal and session: the first of the order that
// applies, with the rest of the order behind it to take over where it
// cannot show the picture; nullptr for none.
std::unique_ptr<OrderedDisplay> ChooseDisplay(Console& console);

// Start-up of the graphics library: graphics closed, the host in place, and
// the queries that detection will need sent to the terminal.
void StartGraph();

}  // namespace barchart::platform
