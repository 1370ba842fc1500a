// The picture as the Linux console can show it: only the block characters of
// its built-in font, in its 16 colours (see RenderLinuxConsoleSymbols).
#pragma once

#include <cstddef>
#include <string>

#include "platform/console/terminal/terminal_writer.h"
#include "platform/displays/symbols/symbol_colours.h"
#include "platform/graphics/framebuffer.h"

namespace barchart::platform {

// Every row of the grid, each placed by the cursor and ended by a reset.
void AppendLinuxConsoleRows(std::string& out, const Framebuffer& picture, const SymbolColours& colours,
                            TerminalSize grid);

}  // namespace barchart::platform
