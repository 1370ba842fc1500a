/*
 * Shares the picture's pixels out among a terminal's cells in proportion, and tallies a block's
 * colours so that one can stand for it.
 */
#include "platform/displays/symbols/symbol_grid.h"

#include <algorithm>

#include "platform/displays/encoders.h"

namespace barchart::platform {

TerminalSize SymbolGrid(TerminalSize size) {
  return TerminalSize{std::min(size.columns, kMaxSymbolColumns), std::min(size.rows, kMaxSymbolRows)};
}

PixelSpan CellSpan(int cell, int cells, int pixels) {
  // Multiplying before dividing makes each cell end where the next begins: cells 0 and 1 of 3 over
  // 640 pixels meet at 213.
  int first = static_cast<int>(static_cast<long>(cell) * pixels / cells);
  int last = static_cast<int>(static_cast<long>(cell + 1) * pixels / cells);
  // Keeps first + 1 within pixels, as the clamp below needs; cell 0 of 4 over 2 pixels, 0 to 0,
  // becomes 0 to 1.
  first = std::min(first, pixels - 1);
  last = std::clamp(last, first + 1, pixels);
  return {first, last};
}

ColourCount CountColours(const Framebuffer& picture, PixelSpan xs, PixelSpan ys) {
  ColourCount count{};
  for (int y = ys.first; y < ys.last; ++y) {
    const std::uint8_t* row = picture.Row(y);
    for (int x = xs.first; x < xs.last; ++x) ++count[row[x]];
  }
  return count;
}

// An all-zero count ties throughout and gives the highest colour, so UnderText tests for that
// first.
std::uint8_t MostCommon(const ColourCount& count) {
  int best = 0;
  for (int c = 1; c < kColours; ++c)
    if (count[c] >= count[best]) best = c;
  return static_cast<std::uint8_t>(best);
}

}  // namespace barchart::platform
