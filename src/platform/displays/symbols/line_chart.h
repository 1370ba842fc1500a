// The chart on a terminal without colours (a VT100 and its successors on a
// serial line): what covers most of a cell in reverse video, the picture's
// lines as the DEC special graphics' line characters, the texts as text.
// Nothing but 7-bit bytes.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/console/terminal/terminal_writer.h"
#include "platform/displays/encoders.h"
#include "platform/graphics/framebuffer.h"

namespace barchart::platform {

// What ends the rows cut short anywhere: CAN calls off a sequence begun,
// then the attributes and the character set are put back.
inline constexpr std::string_view kLineChartCutEnd = "\x18\x1b[0m\x1b(B";

// Every row of the grid, each placed by the cursor, ended with the
// attributes reset and the ASCII set in place. The picture is one whose
// texts are erased (see EraseTexts).
void AppendLineChartRows(std::string& out, const Framebuffer& picture, TerminalSize grid);
// Each text at its cell, in reverse video where the cell is.
void AppendLineChartLabels(std::string& out, const Framebuffer& picture, TerminalSize grid,
                           std::span<const PictureText> texts);
// The most bytes the two write.
std::size_t LineChartBytesBound(TerminalSize grid, std::span<const PictureText> texts);

}  // namespace barchart::platform
