// The grid of cells the text symbols are drawn in: how many cells, the pixels
// each cell covers and the colours counted there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/console/terminal/terminal_writer.h"
#include "platform/graphics/framebuffer.h"

namespace barchart::platform {

// The most cells the picture is rendered into; a larger terminal shows it in
// its top-left 320 x 240 cells, the rest of its screen left clear. There a
// cell covers 2 x 2 pixels, which block symbols already show one by one:
// more cells would add nothing to see, only time and memory.
inline constexpr int kMaxSymbolColumns = 320;
inline constexpr int kMaxSymbolRows = 240;
// The cells the picture takes on a terminal of that size.
TerminalSize SymbolGrid(TerminalSize size);

// U+2580, in UTF-8: a cell's top half in the foreground, its bottom half in
// the background.
inline constexpr std::string_view kUpperHalfBlock = "\xE2\x96\x80";

// The most bytes esc::CursorTo writes for a cell of the grid: CSI, three
// digits, ';', three digits, 'H'.
static_assert(kMaxSymbolColumns <= 999 && kMaxSymbolRows <= 999);
inline constexpr std::size_t kCursorToBytes = 10;

// The pixels [first, last) of one cell along one side of the picture.
struct PixelSpan {
  int first = 0;
  int last = 0;
};
// The span of cell `cell` out of `cells` over `pixels`; never empty, so that
// a terminal larger than the picture still gets colours.
PixelSpan CellSpan(int cell, int cells, int pixels);

// How many pixels of each colour a block of the picture has.
using ColourCount = std::array<int, kColours>;
ColourCount CountColours(const Framebuffer& picture, PixelSpan xs, PixelSpan ys);
// The colour that covers most, a higher colour on a tie.
std::uint8_t MostCommon(const ColourCount& count);

}  // namespace barchart::platform
