#include "platform/displays/symbols/symbol_labels.h"

#include <algorithm>
#include <optional>

#include "platform/console/output/escapes.h"
#include "platform/displays/symbols/symbol_grid.h"
#include "platform/graphics/font8x8.h"

namespace barchart::platform {
namespace {

constexpr std::uint8_t kTextColour = 15;  // bright white
// What the picture is cleared to.
constexpr std::uint8_t kBackground = 0;

long FloorDiv(long a, long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The colour a character of a text is shown on: the one that covers most of
// its cell apart from the text's own colour (the text's pixels and whatever
// shares their colour), a higher one on a tie; the background where the cell
// has nothing else.
std::uint8_t UnderText(const Framebuffer& picture, PixelSpan xs, PixelSpan ys, std::uint8_t text_colour) {
  ColourCount count = CountColours(picture, xs, ys);
  count[text_colour & (kColours - 1)] = 0;
  if (std::all_of(count.begin(), count.end(), [](int n) { return n == 0; })) return kBackground;
  return MostCommon(count);
}

}  // namespace

char ShownCharacter(char b) { return b >= 0x20 && b <= 0x7E ? b : '?'; }

std::optional<TextPlace> PlaceOfText(const PictureText& t, TerminalSize grid) {
  if (t.y < 0 || t.y >= kScreenHeight) return std::nullopt;
  const long first = FloorDiv(static_cast<long>(t.x) * grid.columns, kScreenWidth);
  const auto length = static_cast<long>(t.text.size());
  const auto skipped = static_cast<std::size_t>(std::min(first < 0 ? -first : 0, length));
  const long column = first + static_cast<long>(skipped);
  if (skipped == t.text.size() || column >= grid.columns) return std::nullopt;
  TextPlace place;
  place.row = static_cast<int>(FloorDiv(static_cast<long>(t.y) * grid.rows, kScreenHeight));
  place.column = static_cast<int>(column);
  place.skipped = skipped;
  place.shown = std::min(t.text.size() - skipped, static_cast<std::size_t>(grid.columns - column));
  return place;
}

void EraseTexts(Framebuffer& picture, std::span<const PictureText> texts) {
  auto clip = [](long from, int pixels) {
    return PixelSpan{static_cast<int>(std::clamp(from, 0L, static_cast<long>(pixels))),
                     static_cast<int>(std::clamp(from + kGlyphSize, 0L, static_cast<long>(pixels)))};
  };
  for (const PictureText& t : texts) {
    const PixelSpan ys = clip(t.y, kScreenHeight);
    const std::uint8_t colour = t.colour & (kColours - 1);
    for (std::size_t k = 0; k < t.text.size() && ys.first < ys.last; ++k) {
      const long left = t.x + static_cast<long>(k) * kGlyphSize;
      if (left >= kScreenWidth) break;
      const PixelSpan xs = clip(left, kScreenWidth);
      if (xs.first >= xs.last) continue;
      // A box mostly of the text's colour is an area of it that the text
      // stands on unseen: it stays.
      const int area = (xs.last - xs.first) * (ys.last - ys.first);
      if (2 * CountColours(picture, xs, ys)[colour] > area) continue;
      const std::uint8_t under = UnderText(picture, xs, ys, colour);
      for (int y = ys.first; y < ys.last; ++y)
        for (int x = xs.first; x < xs.last; ++x)
          if (picture.At(x, y) == colour) picture.Set(x, y, under);
    }
  }
}

void AppendLabels(std::string& out, const Framebuffer& picture, const SymbolColours& colours, TerminalSize grid,
                  std::span<const PictureText> texts) {
  for (const PictureText& t : texts) {
    const std::optional<TextPlace> place = PlaceOfText(t, grid);
    if (!place) continue;
    out += esc::CursorTo(place->row + 1, place->column + 1);
    colours.Foreground(out, kTextColour);
    const PixelSpan ys = CellSpan(place->row, grid.rows, kScreenHeight);
    for (std::size_t k = 0; k < place->shown; ++k) {
      const int column = place->column + static_cast<int>(k);
      colours.Background(out, UnderText(picture, CellSpan(column, grid.columns, kScreenWidth), ys, t.colour));
      out += ShownCharacter(t.text[place->skipped + k]);
    }
    out += esc::kResetAttributes;
  }
}

std::size_t LabelBytesBound(std::size_t length, ColourKind kind, TerminalSize grid) {
  const std::size_t shown = std::min(length, static_cast<std::size_t>(std::max(grid.columns, 0)));
  const std::size_t sgr = MaxSgrBytes(kind);
  return kCursorToBytes + sgr + shown * (sgr + 1) + esc::kResetAttributes.size();
}

}  // namespace barchart::platform
