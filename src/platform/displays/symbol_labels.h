// The texts the graphics library wrote, shown over the symbols as the
// terminal's own characters: a picture's small text is not legible in
// symbols.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "platform/console/terminal_writer.h"
#include "platform/displays/encoders.h"
#include "platform/displays/symbol_colours.h"
#include "platform/graphics/framebuffer.h"

namespace barchart::platform {

// Each text at the cell of the grid that holds its pixel position, in bright
// white on the colour under it; what falls outside the grid is left out.
void AppendLabels(std::string& out, const Framebuffer& picture, const SymbolColours& colours, TerminalSize grid,
                  std::span<const PictureText> texts);
// The most bytes AppendLabels writes for a text of `length` characters.
std::size_t LabelBytesBound(std::size_t length, ColourKind kind, TerminalSize grid);

}  // namespace barchart::platform
