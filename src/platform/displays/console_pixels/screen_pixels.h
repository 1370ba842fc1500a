// The picture on a screen of the machine's own, as the console's framebuffer
// holds it: where it stands on a mode of any size, and each pixel in the
// screen's layout. Pure: used by the console-pixels display and its tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/graphics/framebuffer.h"

namespace barchart::platform {

// Where the picture stands on a screen: at the largest whole scale that
// fits, centred; on a screen smaller than the picture, the top-left part
// that fits, unscaled. width and height are the part of the picture shown.
struct ScreenFit {
  int scale = 1;
  int x = 0;
  int y = 0;
  int width = kScreenWidth;
  int height = kScreenHeight;
  friend bool operator==(const ScreenFit&, const ScreenFit&) = default;
};

ScreenFit FitToScreen(int screen_width, int screen_height);

// One channel of a pixel: its lowest bit and how many bits it has.
struct Channel {
  int offset = 0;
  int length = 0;
};

// A packed-pixel layout: 2, 3 or 4 bytes a pixel, in little-endian order.
struct PixelLayout {
  int bytes = 4;
  Channel red{16, 8};
  Channel green{8, 8};
  Channel blue{0, 8};
};

inline constexpr PixelLayout kXrgb8888{4, {16, 8}, {8, 8}, {0, 8}};
inline constexpr PixelLayout kRgb888{3, {16, 8}, {8, 8}, {0, 8}};
inline constexpr PixelLayout kRgb565{2, {11, 5}, {5, 6}, {0, 5}};

// Whether a layout is one the screen can be drawn in: 2 to 4 bytes, each
// channel 1 to 16 bits within the pixel.
bool UsableLayout(const PixelLayout& layout);

// A colour in the layout: each channel the nearest value it holds (with 8
// bits, exactly the colour's).
std::uint32_t PackColour(Rgb colour, const PixelLayout& layout);

// A mapped screen: its first visible pixel, the bytes from one row to the
// next, and its size in pixels.
struct ScreenMemory {
  std::uint8_t* base = nullptr;
  std::size_t pitch = 0;
  int width = 0;
  int height = 0;
  PixelLayout layout;
};

// The whole screen painted: the picture where FitToScreen puts it, every
// other pixel black.
void PaintScreen(const Framebuffer& picture, const Palette& palette, const ScreenMemory& screen);

}  // namespace barchart::platform
