#include "platform/graphics/drawing.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace barchart::platform::draw {
namespace {

// Products of two screen-crossing distances need more than 64 bits.
__extension__ using Wide = __int128;

std::uint8_t Colour4(std::uint16_t colour) { return static_cast<std::uint8_t>(colour & 0x0F); }

// Both ends included; y and the clamped x range are on screen.
void HorizontalRun(Framebuffer& fb, int xa, int xb, int y, std::uint8_t colour) {
  const int left = std::max(std::min(xa, xb), 0);
  const int right = std::min(std::max(xa, xb), kScreenWidth - 1);
  for (int x = left; x <= right; ++x) fb.Set(x, y, colour);
}

void VerticalRun(Framebuffer& fb, int x, int ya, int yb, std::uint8_t colour) {
  const int top = std::max(std::min(ya, yb), 0);
  const int bottom = std::min(std::max(ya, yb), kScreenHeight - 1);
  for (int y = top; y <= bottom; ++y) fb.Set(x, y, colour);
}

// The steps i in [0, steps] whose major coordinate start + dir * i lies in
// [0, limit - 1]; empty when first > last.
struct StepRange {
  std::int64_t first, last;
};
StepRange OnScreenSteps(std::int64_t start, int dir, std::int64_t steps, int limit) {
  std::int64_t lo = dir > 0 ? -start : start - (limit - 1);
  std::int64_t hi = dir > 0 ? (limit - 1) - start : start;
  return {std::max<std::int64_t>(lo, 0), std::min(hi, steps)};
}

// The fill's pending seeds, kept in the caller's work memory.
class SeedStack {
 public:
  explicit SeedStack(FillWork& work) : work_(work) {}
  bool Push(int x, int y) {
    if (size_ == kCapacity) return false;
    const std::uint16_t entry[2] = {static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y)};
    std::memcpy(work_.data() + size_ * kEntrySize, entry, kEntrySize);
    ++size_;
    return true;
  }
  bool Pop(int& x, int& y) {
    if (size_ == 0) return false;
    --size_;
    std::uint16_t entry[2];
    std::memcpy(entry, work_.data() + size_ * kEntrySize, kEntrySize);
    x = entry[0];
    y = entry[1];
    return true;
  }

 private:
  static constexpr std::size_t kEntrySize = 2 * sizeof(std::uint16_t);
  static constexpr std::size_t kCapacity = kFillWorkSize / kEntrySize;
  FillWork& work_;
  std::size_t size_ = 0;
};

// One border fill. Each seed fills its whole run on its row, then leaves
// one seed for every open run next to it in the rows above and below. Every
// pop that fills closes at least one pixel for good, so the fill ends.
class BorderFill {
 public:
  BorderFill(Framebuffer& fb, std::uint8_t border, std::uint8_t fill, FillWork& work)
      : fb_(fb), border_(border), fill_(fill), seeds_(work) {}

  FillResult Fill(int x, int y) {
    if (!Open(x, y)) return FillResult::kDone;
    const bool pushed = seeds_.Push(x, y);
    assert(pushed);
    (void)pushed;
    int sx = 0, sy = 0;
    while (seeds_.Pop(sx, sy)) {
      if (!Open(sx, sy)) continue;
      const Run run = FillRun(sx, sy);
      for (const int ny : {sy - 1, sy + 1}) {
        if (!SeedRow(run, ny)) return FillResult::kOutOfWork;
      }
    }
    return FillResult::kDone;
  }

 private:
  struct Run {
    int left, right;
  };

  // A pixel still to be filled: neither border nor already filled.
  bool Open(int x, int y) const {
    const std::uint8_t c = fb_.At(x, y);
    return c != border_ && c != fill_;
  }

  // Fills the open run of row y through (x, y), which is open; its ends.
  Run FillRun(int x, int y) {
    int left = x;
    while (left > 0 && Open(left - 1, y)) --left;
    int right = x;
    while (right < kScreenWidth - 1 && Open(right + 1, y)) ++right;
    for (int px = left; px <= right; ++px) fb_.Set(px, y, fill_);
    return {left, right};
  }

  // One seed for each open run of row y within the columns of `run`; false
  // when a seed does not fit in the work memory.
  bool SeedRow(Run run, int y) {
    if (y < 0 || y >= kScreenHeight) return true;
    bool in_run = false;
    for (int px = run.left; px <= run.right; ++px) {
      if (!Open(px, y)) {
        in_run = false;
      } else if (!in_run) {
        if (!seeds_.Push(px, y)) return false;
        in_run = true;
      }
    }
    return true;
  }

  Framebuffer& fb_;
  const std::uint8_t border_;
  const std::uint8_t fill_;
  SeedStack seeds_;
};

}  // namespace

void PutPixel(Framebuffer& fb, int x, int y, std::uint16_t colour) {
  if (!Framebuffer::InBounds(x, y)) return;
  fb.Set(x, y, Colour4(colour));
}

void Line(Framebuffer& fb, int x1, int y1, int x2, int y2, std::uint16_t colour) {
  if (std::max(x1, x2) < 0 || std::min(x1, x2) >= kScreenWidth || std::max(y1, y2) < 0 ||
      std::min(y1, y2) >= kScreenHeight) {
    return;
  }
  const std::uint8_t c = Colour4(colour);
  if (y1 == y2) return HorizontalRun(fb, x1, x2, y1, c);
  if (x1 == x2) return VerticalRun(fb, x1, y1, y2, c);

  // Step along the major axis; the minor offset at step i is
  // round(i * minor_len / steps), computed directly so that only the steps
  // on screen are visited.
  const std::int64_t dx = std::int64_t{x2} - x1;
  const std::int64_t dy = std::int64_t{y2} - y1;
  const bool x_major = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
  const std::int64_t major_start = x_major ? x1 : y1;
  const std::int64_t minor_start = x_major ? y1 : x1;
  const std::int64_t major_d = x_major ? dx : dy;
  const std::int64_t minor_d = x_major ? dy : dx;
  const int major_dir = major_d < 0 ? -1 : 1;
  const int minor_dir = minor_d < 0 ? -1 : 1;
  const std::int64_t steps = major_d < 0 ? -major_d : major_d;
  const std::int64_t minor_len = minor_d < 0 ? -minor_d : minor_d;

  const StepRange range = OnScreenSteps(major_start, major_dir, steps, x_major ? kScreenWidth : kScreenHeight);
  for (std::int64_t i = range.first; i <= range.last; ++i) {
    const auto offset = static_cast<std::int64_t>((Wide{2} * i * minor_len + steps) / (Wide{2} * steps));
    const std::int64_t major = major_start + major_dir * i;
    const std::int64_t minor = minor_start + minor_dir * offset;
    const std::int64_t px = x_major ? major : minor;
    const std::int64_t py = x_major ? minor : major;
    if (px >= 0 && px < kScreenWidth && py >= 0 && py < kScreenHeight) {
      fb.Set(static_cast<int>(px), static_cast<int>(py), c);
    }
  }
}

void Rectangle(Framebuffer& fb, int x1, int y1, int x2, int y2, std::uint16_t colour) {
  Line(fb, x1, y1, x2, y1, colour);
  Line(fb, x2, y1, x2, y2, colour);
  Line(fb, x2, y2, x1, y2, colour);
  Line(fb, x1, y2, x1, y1, colour);
}

void OutText(Framebuffer& fb, int x, int y, std::string_view text, const Font& font, std::uint16_t colour) {
  const std::int64_t top = y;
  if (text.empty() || top >= kScreenHeight || top + kGlyphSize - 1 < 0) return;
  // The characters whose cells reach the screen: cell k covers
  // x + 8k .. x + 8k + 7.
  const std::int64_t left = x;
  const std::int64_t right_room = (kScreenWidth - 1) - left;
  if (right_room < 0) return;
  const std::int64_t first = left + kGlyphSize - 1 >= 0 ? 0 : -left / kGlyphSize;
  const std::int64_t last = std::min<std::int64_t>(right_room / kGlyphSize, static_cast<std::int64_t>(text.size()) - 1);
  if (first > last) return;

  const std::uint8_t c = Colour4(colour);
  for (std::int64_t k = first; k <= last; ++k) {
    const Glyph& glyph = font[static_cast<unsigned char>(text[static_cast<std::size_t>(k)])];
    const std::int64_t cell_left = left + k * kGlyphSize;
    for (int row = 0; row < kGlyphSize; ++row) {
      const std::int64_t py = top + row;
      if (py < 0 || py >= kScreenHeight) continue;
      for (int col = 0; col < kGlyphSize; ++col) {
        const std::int64_t px = cell_left + col;
        if ((glyph[row] & (0x80 >> col)) == 0 || px < 0 || px >= kScreenWidth) continue;
        fb.Set(static_cast<int>(px), static_cast<int>(py), c);
      }
    }
  }
}

FillResult FloodFill(Framebuffer& fb, int x, int y, std::uint16_t border, std::uint16_t fill, FillWork& work) {
  if (!Framebuffer::InBounds(x, y)) return FillResult::kDone;
  BorderFill filler(fb, Colour4(border), Colour4(fill), work);
  return filler.Fill(x, y);
}

}  // namespace barchart::platform::draw
