// The sixel display: the picture as one sixel image, every pixel drawn in
// its own colour, placed at the top-left corner; of it, only what the screen
// has room for, so that the screen never scrolls.
//
// The encoder keeps the output small: within each band of six rows a colour
// may also set pixels that a colour drawn after it paints over, so a band is
// typically one full-width run of the colour drawn first and a few runs for
// each of the others. The order of the colours is chosen per band to give
// the fewest bytes.
#include <algorithm>
#include <array>
#include <cassert>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/console/escapes.h"
#include "platform/displays/encoders.h"
#include "platform/displays/picture_display.h"
#include "platform/displays/terminal_displays.h"

namespace barchart::platform {
namespace {

constexpr int kBandRows = 6;
static_assert(kScreenHeight % kBandRows == 0);
constexpr int kRunMinimum = 4;  // "!n" pays from four repeats on

using BandBits = std::array<std::uint8_t, kScreenWidth>;  // six bits a column

void AppendRun(std::string& out, int count, std::uint8_t bits) {
  const char ch = static_cast<char>('?' + bits);
  if (count >= kRunMinimum) {
    out += '!';
    out += std::to_string(count);
    out += ch;
  } else {
    out.append(static_cast<std::size_t>(count), ch);
  }
}

// One colour's row of sixels: every column sets at least the bits in need
// and no bit outside may. Picks, run by run, the choice that lasts longest,
// and stops after the last column that needs anything.
void AppendColour(std::string& out, const BandBits& need, const BandBits& may) {
  int last = kScreenWidth - 1;
  while (last >= 0 && need[last] == 0) --last;
  int x = 0;
  while (x <= last) {
    const std::uint8_t choices[2] = {may[x], need[x]};
    int best_length = 0;
    std::uint8_t best = 0;
    for (const std::uint8_t v : choices) {
      int n = 0;
      while (x + n <= last && (need[x + n] & ~v) == 0 && (v & ~may[x + n]) == 0) ++n;
      if (n > best_length) {
        best_length = n;
        best = v;
      }
    }
    assert(best_length > 0);
    AppendRun(out, best_length, best);
    x += best_length;
  }
}

// The band drawn with the colours in this order, after `selected` was the
// colour last chosen.
std::string EncodeBand(const std::array<BandBits, kColours>& need, const std::vector<int>& order, int selected) {
  std::string out;
  BandBits drawn_before{};  // pixels whose colour came earlier: not to be touched again
  for (std::size_t k = 0; k < order.size(); ++k) {
    const int c = order[k];
    BandBits may;
    for (int x = 0; x < kScreenWidth; ++x) may[x] = static_cast<std::uint8_t>(63 & ~drawn_before[x]);
    if (k > 0) out += '$';
    if (c != selected) {
      out += '#';
      out += std::to_string(c);
      selected = c;
    }
    AppendColour(out, need[c], may);
    for (int x = 0; x < kScreenWidth; ++x) drawn_before[x] = static_cast<std::uint8_t>(drawn_before[x] | need[c][x]);
  }
  return out;
}

}  // namespace

int SixelPercent(std::uint8_t channel) {
  const int v = channel;
  int best = 0;
  int best_error = 1 << 30;
  for (int p = v * 100 / 255; p <= std::min(100, v * 100 / 255 + 1); ++p) {
    const int error = std::abs((p * 255 + 50) / 100 - v);
    if (error < best_error) {
      best_error = error;
      best = p;
    }
  }
  return best;
}

SixelFit FitSixel(TerminalSize size) {
  const long rows = std::max(size.rows, 1);
  const long columns = std::max(size.columns, 1);
  long row_pixels = size.pixel_height / rows;
  if (row_pixels <= 0) row_pixels = kAssumedRowPixels;
  // The last text row stays free: a picture reaching into it would scroll.
  const long room = (rows - 1) * row_pixels;
  SixelFit fit;
  fit.height = static_cast<int>(std::min<long>(room, kScreenHeight) / kBandRows * kBandRows);
  const long column_pixels = size.pixel_width / columns;
  fit.width =
      column_pixels > 0 ? static_cast<int>(std::min<long>(columns * column_pixels, kScreenWidth)) : kScreenWidth;
  return fit;
}

std::string EncodeSixel(const Framebuffer& picture, const Palette& palette, SixelFit part) {
  assert(part.width >= 0 && part.width <= kScreenWidth && part.height >= 0 && part.height <= kScreenHeight &&
         part.height % kBandRows == 0);
  if (part.width == 0 || part.height == 0) return {};
  std::array<bool, kColours> used{};
  for (int y = 0; y < part.height; ++y)
    for (int x = 0; x < part.width; ++x) used[picture.At(x, y)] = true;

  std::string out;
  out.reserve(4096);
  out += kSixelStart;
  out += "\"1;1;" + std::to_string(part.width) + ";" + std::to_string(part.height);
  // Only the registers the picture selects are set: the others are never used.
  for (int c = 0; c < kColours; ++c) {
    if (!used[c]) continue;
    out += '#' + std::to_string(c) + ";2;" + std::to_string(SixelPercent(palette[c].r)) + ';' +
           std::to_string(SixelPercent(palette[c].g)) + ';' + std::to_string(SixelPercent(palette[c].b));
  }

  int selected = -1;
  static std::array<BandBits, kColours> need;  // 10 KB: off the stack, which may be small
  const int bands = part.height / kBandRows;
  for (int band = 0; band < bands; ++band) {
    for (auto& bits : need) bits.fill(0);
    std::array<int, kColours> count{};
    for (int r = 0; r < kBandRows; ++r) {
      const std::uint8_t* row = picture.Row(band * kBandRows + r);
      for (int x = 0; x < part.width; ++x) {
        need[row[x]][x] = static_cast<std::uint8_t>(need[row[x]][x] | (1u << r));
        ++count[row[x]];
      }
    }
    std::vector<int> order;
    for (int c = 0; c < kColours; ++c)
      if (count[c] > 0) order.push_back(c);

    std::string best;
    if (order.size() <= 4) {
      // Few colours: try every order.
      std::sort(order.begin(), order.end());
      do {
        std::string candidate = EncodeBand(need, order, selected);
        if (best.empty() || candidate.size() < best.size()) {
          best = std::move(candidate);
        }
      } while (std::next_permutation(order.begin(), order.end()));
    } else {
      // Many colours: the most frequent first, so that its run covers the band.
      std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return count[a] > count[b]; });
      best = EncodeBand(need, order, selected);
    }
    // The colour selected at the end of the band is the last "#n" in it, or
    // stays as it was when the band chose none.
    const std::size_t hash = best.rfind('#');
    if (hash != std::string::npos) selected = std::atoi(best.c_str() + hash + 1);
    out += best;
    if (band + 1 < bands) out += '-';
  }
  out += esc::kSt;
  return out;
}

// Sixel pixels are text-screen cells: clearing the screen removes them. The
// picture is sent again after a resize, fitted to the new size.
std::unique_ptr<Display> MakeSixelDisplay(TerminalWriter& out) {
  constexpr PictureDisplay::EncodeFunction kEncode = [](const Framebuffer& picture, const Palette& palette,
                                                        TerminalSize size) {
    return EncodeSixel(picture, palette, FitSixel(size));
  };
  return std::make_unique<PictureDisplay>(out, kEncode, "", "");
}

}  // namespace barchart::platform
