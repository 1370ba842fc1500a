// The displays that draw on the terminal itself, one maker each.
#pragma once

#include <memory>

#include "platform/console/terminal/terminal_writer.h"
#include "platform/graphics/display.h"

namespace barchart::platform {

// The device attribute (in the primary attributes' answer) of a terminal
// that shows sixel pictures.
inline constexpr int kSixelAttribute = 4;

std::unique_ptr<Display> MakeKittyDisplay(TerminalWriter& out);
std::unique_ptr<Display> MakeSixelDisplay(TerminalWriter& out);
// passed_through: through the tmux in between, to the terminal it runs in.
std::unique_ptr<Display> MakeKittyDisplay(TerminalWriter& out, bool passed_through);
std::unique_ptr<Display> MakeSixelDisplay(TerminalWriter& out, bool passed_through);
// The text symbols, where the terminal takes no UTF-8 (TerminalWriter::
// TakesUtf8) only spaces in colours and ASCII.
std::unique_ptr<Display> MakeSymbolsDisplay(TerminalWriter& out);
// The symbols as the Linux console can show them: its font's blocks and its
// 16 colours, which any terminal of 16 colours has.
std::unique_ptr<Display> MakeLinuxConsoleSymbolsDisplay(TerminalWriter& out);
// The chart on a terminal without colours, in reverse video and the DEC
// special graphics' lines, 7-bit.
std::unique_ptr<Display> MakeLineChartDisplay(TerminalWriter& out);

}  // namespace barchart::platform
