// Each cell split into two halves, top and bottom or left and right,
// whichever shows its block of pixels with fewer wrong, each half in its most
// common colour. A colour can be bright as the foreground (bold) and as the
// background (blink); the bright one is put in the foreground where the glyph
// allows, so that blink is used only where both halves are bright.
#include "platform/displays/symbols/linux_console_symbols.h"

#include <string_view>

#include "platform/console/output/escapes.h"
#include "platform/displays/symbols/symbol_grid.h"

namespace barchart::platform {
namespace {

// The block characters of the Linux console's built-in font (and
// kUpperHalfBlock, symbol_grid.h).
constexpr std::string_view kFullBlock = "\xE2\x96\x88";       // U+2588
constexpr std::string_view kLowerHalfBlock = "\xE2\x96\x84";  // U+2584
constexpr std::string_view kLeftHalfBlock = "\xE2\x96\x8C";   // U+258C
constexpr std::string_view kRightHalfBlock = "\xE2\x96\x90";  // U+2590

// A cell's two halves: top and bottom (across) or left and right.
struct Halves {
  bool across = true;
  std::uint8_t first = 0;
  std::uint8_t second = 0;
};

// The split that shows more of the cell's pixels in their own colour.
Halves SplitCell(const Framebuffer& picture, PixelSpan left_xs, PixelSpan right_xs, PixelSpan top_ys,
                 PixelSpan bottom_ys) {
  const ColourCount top_left = CountColours(picture, left_xs, top_ys);
  const ColourCount top_right = CountColours(picture, right_xs, top_ys);
  const ColourCount bottom_left = CountColours(picture, left_xs, bottom_ys);
  const ColourCount bottom_right = CountColours(picture, right_xs, bottom_ys);
  ColourCount top{}, bottom{}, left{}, right{};
  for (int k = 0; k < kColours; ++k) {
    top[k] = top_left[k] + top_right[k];
    bottom[k] = bottom_left[k] + bottom_right[k];
    left[k] = top_left[k] + bottom_left[k];
    right[k] = top_right[k] + bottom_right[k];
  }
  const std::uint8_t t = MostCommon(top), b = MostCommon(bottom), l = MostCommon(left), r = MostCommon(right);
  if (top[t] + bottom[b] >= left[l] + right[r]) return {true, t, b};
  return {false, l, r};
}

// The colours set at a point of a row (-1: none yet), and the glyph of a cell.
struct Pen {
  int fg = -1;
  int bg = -1;
};
struct Glyph {
  std::string_view symbol;
  Pen pen;
};

// A cell all in one colour: a bright colour as a full block in front (blink
// is not needed; the background, hidden, need only be without it); another
// as a full block where the pen already has it in front, else as a space.
Glyph OneColour(std::uint8_t colour, const SymbolColours& colours, Pen pen) {
  const bool bright_bg = pen.bg >= 0 && colours.Bright(static_cast<std::uint8_t>(pen.bg));
  if (colours.Bright(colour)) return {kFullBlock, {colour, bright_bg ? 0 : pen.bg}};
  if (colour == pen.fg && pen.bg != colour && !bright_bg) return {kFullBlock, pen};
  return {" ", {pen.fg, colour}};
}

// A cell in two colours: the first half as foreground, or the second; the
// bright one in front, else whichever changes less.
Glyph TwoColours(const Halves& h, const SymbolColours& colours, Pen pen) {
  bool first_in_front;
  if (colours.Bright(h.first) != colours.Bright(h.second))
    first_in_front = colours.Bright(h.first);
  else
    first_in_front = !(pen.fg == h.second || pen.bg == h.first);
  const Pen wanted = first_in_front ? Pen{h.first, h.second} : Pen{h.second, h.first};
  if (h.across) return {first_in_front ? kUpperHalfBlock : kLowerHalfBlock, wanted};
  return {first_in_front ? kLeftHalfBlock : kRightHalfBlock, wanted};
}

void AppendRow(std::string& out, const Framebuffer& picture, const SymbolColours& colours, TerminalSize grid, int r) {
  const PixelSpan top_ys = CellSpan(2 * r, 2 * grid.rows, kScreenHeight);
  const PixelSpan bottom_ys = CellSpan(2 * r + 1, 2 * grid.rows, kScreenHeight);
  Pen pen;
  for (int c = 0; c < grid.columns; ++c) {
    const PixelSpan left_xs = CellSpan(2 * c, 2 * grid.columns, kScreenWidth);
    const PixelSpan right_xs = CellSpan(2 * c + 1, 2 * grid.columns, kScreenWidth);
    const Halves halves = SplitCell(picture, left_xs, right_xs, top_ys, bottom_ys);
    const Glyph glyph =
        halves.first == halves.second ? OneColour(halves.first, colours, pen) : TwoColours(halves, colours, pen);
    if (glyph.pen.fg != pen.fg) colours.Foreground(out, static_cast<std::uint8_t>(glyph.pen.fg));
    if (glyph.pen.bg != pen.bg) colours.Background(out, static_cast<std::uint8_t>(glyph.pen.bg));
    pen = glyph.pen;
    out += glyph.symbol;
  }
}

}  // namespace

void AppendLinuxConsoleRows(std::string& out, const Framebuffer& picture, const SymbolColours& colours,
                            TerminalSize grid) {
  for (int r = 0; r < grid.rows; ++r) {
    // Every row is placed by the cursor: no line feed, so nothing scrolls.
    out += esc::CursorTo(r + 1, 1);
    AppendRow(out, picture, colours, grid, r);
    out += esc::kResetAttributes;
  }
}

}  // namespace barchart::platform
