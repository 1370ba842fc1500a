// Drawing primitives on the framebuffer. The viewport is the whole screen:
// every primitive clips to it first and draws nothing outside it, whatever
// its coordinates (any int, negative or huge).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/graphics/font8x8.h"
#include "platform/graphics/framebuffer.h"

namespace barchart::platform {

// The work memory of a fill: its whole stack lives in here.
inline constexpr std::size_t kFillWorkSize = 4096;
using FillWork = std::array<std::byte, kFillWorkSize>;

namespace draw {

// Colours are 4-bit: higher bits of a colour argument are dropped.
void PutPixel(Framebuffer& fb, int x, int y, std::uint16_t colour);

// A solid line, 1 pixel wide, from (x1, y1) to (x2, y2), both ends included.
// Sloped lines get the pixels nearest to the ideal line (Bresenham's choice,
// ties going towards the end point), the same pixels however much of the
// line lies off screen.
void Line(Framebuffer& fb, int x1, int y1, int x2, int y2, std::uint16_t colour);

// The outline only, as four lines: top, right, bottom, left.
void Rectangle(Framebuffer& fb, int x1, int y1, int x2, int y2, std::uint16_t colour);

// Text left and top justified: the first cell's top-left corner is (x, y),
// each character 8 pixels further right. Only the set pixels of a glyph are
// drawn; the rest of its cell is left as it was.
void OutText(Framebuffer& fb, int x, int y, std::string_view text, const Font& font, std::uint16_t colour);

enum class FillResult { kDone, kOutOfWork };

// Border fill: gives `fill` to the 4-connected area around (x, y) bounded by
// pixels of colour `border` and by the screen's edges. A seed off screen or
// on a border pixel fills nothing.
//
// A pixel that already has the fill colour counts as filled and also bounds
// the area. For a solid fill into an area without that colour this is exactly
// the border fill; it also makes the fill end whatever the colours (fill equal
// to border, or to the area's own colour).
//
// The pending seeds (4 bytes each) are kept on a stack inside `work`, so the
// fill needs no other memory. When a seed would not fit, the fill stops at
// once and gives kOutOfWork; what it filled up to then stays filled.
FillResult FloodFill(Framebuffer& fb, int x, int y, std::uint16_t border, std::uint16_t fill, FillWork& work);

}  // namespace draw
}  // namespace barchart::platform
