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
#include <charconv>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "platform/console/output/escapes.h"
#include "platform/displays/encoders.h"
#include "platform/displays/pictures/picture_display.h"
#include "platform/displays/pictures/tmux_passthrough.h"
#include "platform/displays/terminal_displays.h"

namespace barchart::platform {
namespace {

constexpr int kBandRows = 6;
static_assert(kScreenHeight % kBandRows == 0);
constexpr int kBands = kScreenHeight / kBandRows;
constexpr int kRunMinimum = 4;  // "!n" pays from four repeats on
// Up to this many colours in a band, every order of them is tried.
constexpr std::size_t kMostColoursPermuted = 4;

// The longest a band can take: for each colour a "$", its register ("#15")
// and at most a sixel a column (a run is never longer than its sixels).
constexpr std::size_t kMaxBandBytes = kColours * (1 + 3 + kScreenWidth);
// The introducer, the raster attributes ("\"1;1;640;480") and every register
// set ("#15;2;100;100;100").
constexpr std::size_t kMaxHeadBytes = kSixelStart.size() + 12 + kColours * 17;
constexpr std::size_t kMaxImageBytes = kMaxHeadBytes + kBands * (kMaxBandBytes + 1) + esc::kSt.size();

using BandBits = std::array<std::uint8_t, kScreenWidth>;  // six bits a column
using ColourBits = std::array<BandBits, kColours>;

void AppendNumber(std::string& out, int value) {
  std::array<char, 12> digits{};
  const auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  assert(error == std::errc());
  out.append(digits.data(), end);
}

void AppendRun(std::string& out, int count, std::uint8_t bits) {
  const char ch = static_cast<char>('?' + bits);
  if (count >= kRunMinimum) {
    out += '!';
    AppendNumber(out, count);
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

// The band drawn with the colours in this order into out, after `selected`
// was the colour last chosen; gives the colour chosen at its end.
int EncodeBand(const ColourBits& need, std::span<const int> order, int selected, std::string& out) {
  out.clear();
  BandBits drawn_before{};  // pixels whose colour came earlier: not to be touched again
  for (std::size_t k = 0; k < order.size(); ++k) {
    const int c = order[k];
    BandBits may;
    for (int x = 0; x < kScreenWidth; ++x) may[x] = static_cast<std::uint8_t>(63 & ~drawn_before[x]);
    if (k > 0) out += '$';
    if (c != selected) {
      out += '#';
      AppendNumber(out, c);
      selected = c;
    }
    AppendColour(out, need[c], may);
    for (int x = 0; x < kScreenWidth; ++x) drawn_before[x] = static_cast<std::uint8_t>(drawn_before[x] | need[c][x]);
  }
  return selected;
}

// DCS, the raster attributes and the registers of the colours the part uses.
void AppendHead(std::string& out, const Framebuffer& picture, const Palette& palette, SixelFit part) {
  std::array<bool, kColours> used{};
  for (int y = 0; y < part.height; ++y)
    for (int x = 0; x < part.width; ++x) used[picture.At(x, y)] = true;
  out += kSixelStart;
  out += "\"1;1;";
  AppendNumber(out, part.width);
  out += ';';
  AppendNumber(out, part.height);
  // Only the registers the picture selects are set: the others are never used.
  for (int c = 0; c < kColours; ++c) {
    if (!used[c]) continue;
    out += '#';
    AppendNumber(out, c);
    out += ";2;";
    AppendNumber(out, SixelPercent(palette[c].r));
    out += ';';
    AppendNumber(out, SixelPercent(palette[c].g));
    out += ';';
    AppendNumber(out, SixelPercent(palette[c].b));
  }
}

}  // namespace

// The band being encoded: for each colour the bits of its pixels in each
// column, and how many pixels it has.
struct SixelEncoder::Band {
  ColourBits need{};
  std::array<int, kColours> count{};

  void Gather(const Framebuffer& picture, int band, int width) {
    for (auto& bits : need) bits.fill(0);
    count.fill(0);
    for (int r = 0; r < kBandRows; ++r) {
      const std::uint8_t* row = picture.Row(band * kBandRows + r);
      for (int x = 0; x < width; ++x) {
        need[row[x]][x] = static_cast<std::uint8_t>(need[row[x]][x] | (1u << r));
        ++count[row[x]];
      }
    }
  }
};

SixelEncoder::SixelEncoder() = default;
SixelEncoder::~SixelEncoder() = default;

bool SixelEncoder::Reserve() {
  if (band_) return true;
  std::unique_ptr<Band> band(new (std::nothrow) Band);  // 10 KB: off the stack, which may be small
  if (!band) return false;
  try {
    out_.reserve(kMaxImageBytes);
    best_.reserve(kMaxBandBytes);
    candidate_.reserve(kMaxBandBytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  band_ = std::move(band);
  return true;
}

int SixelEncoder::EncodeBestBand(int selected) {
  std::array<int, kColours> colours{};
  std::size_t used = 0;
  for (int c = 0; c < kColours; ++c)
    if (band_->count[c] > 0) colours[used++] = c;
  const std::span<int> order(colours.data(), used);
  if (used > kMostColoursPermuted) {
    // Many colours: the most frequent first, so that its run covers the band.
    const auto& count = band_->count;
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return count[a] != count[b] ? count[a] > count[b] : a < b; });
    return EncodeBand(band_->need, order, selected, best_);
  }
  // Few colours: try every order (they come in ascending order, the first).
  int ended = EncodeBand(band_->need, order, selected, best_);
  while (std::next_permutation(order.begin(), order.end())) {
    const int candidate_ended = EncodeBand(band_->need, order, selected, candidate_);
    if (candidate_.size() < best_.size()) {
      best_.swap(candidate_);
      ended = candidate_ended;
    }
  }
  return ended;
}

std::string_view SixelEncoder::Encode(const Framebuffer& picture, const Palette& palette, SixelFit part) {
  assert(part.width >= 0 && part.width <= kScreenWidth && part.height >= 0 && part.height <= kScreenHeight &&
         part.height % kBandRows == 0);
  out_.clear();
  if (!band_ || part.width == 0 || part.height == 0) return {};
  AppendHead(out_, picture, palette, part);
  int selected = -1;
  for (int band = 0; band < part.height / kBandRows; ++band) {
    if (band > 0) out_ += '-';
    band_->Gather(picture, band, part.width);
    selected = EncodeBestBand(selected);
    out_ += best_;
  }
  out_ += esc::kSt;
  assert(out_.size() <= kMaxImageBytes);
  return out_;
}

std::string EncodeSixel(const Framebuffer& picture, const Palette& palette, SixelFit part) {
  SixelEncoder encoder;
  if (!encoder.Reserve()) return {};
  return std::string(encoder.Encode(picture, palette, part));
}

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
  // Whole pixels a row: a screen whose height counts a border or a fraction
  // of a row more must not have the picture reach into its last row, where
  // it would scroll the screen.
  long row_pixels = size.pixel_height / rows;
  if (row_pixels <= 0) row_pixels = kAssumedRowPixels;
  const long room = (rows - 1) * row_pixels;
  SixelFit fit;
  fit.height = static_cast<int>(std::min<long>(room, kScreenHeight) / kBandRows * kBandRows);
  // The screen's own width: with cells of a fraction of a pixel it is more
  // than whole pixels a column. Less than a pixel a column tells nothing.
  fit.width =
      size.pixel_width >= columns ? static_cast<int>(std::min<long>(size.pixel_width, kScreenWidth)) : kScreenWidth;
  return fit;
}

namespace {

// The picture display's view of the encoder: the part that fits the
// terminal's size.
class SixelPicture final : public PictureEncoder {
 public:
  bool Reserve() override { return encoder_.Reserve(); }
  std::string_view Encode(const Framebuffer& picture, const Palette& palette, TerminalSize size) override {
    return encoder_.Encode(picture, palette, FitSixel(size));
  }

 private:
  SixelEncoder encoder_;
};

}  // namespace

// Sixel pixels are text-screen cells: clearing the screen removes them. The
// picture is sent again after a resize, fitted to the new size.
std::unique_ptr<Display> MakeSixelDisplay(TerminalWriter& out) { return MakeSixelDisplay(out, false); }

std::unique_ptr<Display> MakeSixelDisplay(TerminalWriter& out, bool passed_through) {
  return std::make_unique<PictureDisplay>(out, std::make_unique<SixelPicture>(),
                                          passed_through ? PictureRoute::kPassedThrough : PictureRoute::kDirect,
                                          CursorToPaneCorner);
}

}  // namespace barchart::platform
