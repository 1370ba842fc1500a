// The grid of cells the text symbols are drawn in (capped by SymbolGrid, in
// encoders.h): the pixels each cell covers and the colours counted there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/displays/encoders.h"
#include "platform/graphics/framebuffer.h"

namespace barchart::platform {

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
