// The VGA picture: 640 x 480 colour indices, 16 colours.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>

namespace barchart::platform {

inline constexpr int kScreenWidth = 640;
inline constexpr int kScreenHeight = 480;
inline constexpr int kColours = 16;

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
using Palette = std::array<Rgb, kColours>;

// The standard 16-colour palette.
inline constexpr Palette kStandardPalette = {{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00},
    {0xAA, 0x00, 0xAA},
    {0xAA, 0x55, 0x00},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0x55, 0x55, 0xFF},
    {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55},
    {0xFF, 0x55, 0xFF},
    {0xFF, 0xFF, 0x55},
    {0xFF, 0xFF, 0xFF},
}};

class Framebuffer {
 public:
  static constexpr bool InBounds(int x, int y) { return x >= 0 && x < kScreenWidth && y >= 0 && y < kScreenHeight; }
  std::uint8_t At(int x, int y) const {
    assert(InBounds(x, y));
    return pixels_[Index(x, y)];
  }
  // Keeps the low four bits, so every stored pixel is 0 to 15 and can index a Palette directly; 17
  // is stored as 1. The bounds check is an assert, gone in NDEBUG builds, so callers must clip
  // first.
  void Set(int x, int y, std::uint8_t colour) {
    assert(InBounds(x, y));
    pixels_[Index(x, y)] = static_cast<std::uint8_t>(colour & 0x0F);
  }
  void Clear(std::uint8_t colour = 0) { pixels_.fill(static_cast<std::uint8_t>(colour & 0x0F)); }
  // Row-major, kScreenWidth pixels a row.
  const std::uint8_t* Row(int y) const { return &pixels_[Index(0, y)]; }
  const std::uint8_t* Data() const { return pixels_.data(); }

 private:
  static constexpr std::size_t Index(int x, int y) {
    // The last pixel, (639, 479), gives 479 * 640 + 639 = 307199.
    return static_cast<std::size_t>(y) * kScreenWidth + static_cast<std::size_t>(x);
  }
  // One byte a pixel, 307200 bytes inside the object itself, so a Framebuffer cannot be a local
  // variable in the small stack the program runs in. Pointers from Row and Data are valid only
  // while the object lives.
  std::array<std::uint8_t, kScreenWidth * kScreenHeight> pixels_{};
};

}  // namespace barchart::platform
