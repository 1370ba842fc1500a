/*
 * Turns a picture of palette indices into pixels in mapped screen memory. PaintScreen gets the
 * scale and position from FitToScreen, packs the palette once into the screen's layout, then
 * writes the rows from top to bottom. It keeps no state between calls, and relies on the caller
 * for a layout that UsableLayout accepts.
 */
#include "platform/displays/console_pixels/screen_pixels.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

namespace barchart::platform {
namespace {

std::uint32_t ScaleChannel(std::uint8_t value, Channel channel) {
  const std::uint32_t top = (1u << channel.length) - 1u;
  // Adding 127 before dividing by 255 rounds to the nearest step. With 5 bits at offset 11, value
  // 128 gives (128 * 31 + 127) / 255 = 16, then 16 << 11 = 32768.
  return ((value * top + 127u) / 255u) << channel.offset;
}

bool ChannelFits(Channel channel, int bits) {
  return channel.length >= 1 && channel.length <= 16 && channel.offset >= 0 && channel.offset + channel.length <= bits;
}

void Store(std::uint8_t* at, std::uint32_t pixel, int bytes) {
  // Lowest byte first and one byte at a time, so 3-byte pixels and any alignment work: 0xFF8000 in
  // 3 bytes is stored as 00, 80, FF.
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(pixel >> (8 * i));
}

// One screen row of the picture's row y: black, the picture's pixels each
// scale times, black.
void PaintRow(const Framebuffer& picture, int y, const std::array<std::uint32_t, kColours>& colours,
              const ScreenFit& fit, const ScreenMemory& screen, std::uint8_t* row) {
  const int bytes = screen.layout.bytes;
  std::memset(row, 0, static_cast<std::size_t>(screen.width) * static_cast<std::size_t>(bytes));
  std::uint8_t* at = row + static_cast<std::size_t>(fit.x) * static_cast<std::size_t>(bytes);
  const std::uint8_t* source = picture.Row(y);
  for (int x = 0; x < fit.width; ++x) {
    // The mask keeps the index within 0 to 15 whatever the source byte holds.
    const std::uint32_t pixel = colours[source[x] & 0x0F];
    for (int i = 0; i < fit.scale; ++i, at += bytes) Store(at, pixel, bytes);
  }
}

}  // namespace

ScreenFit FitToScreen(int screen_width, int screen_height) {
  // The tighter direction decides. Were the picture 320 by 200, a 1920 by 1080 screen would give
  // min(6, 5) = 5, x = 160 and y = 40.
  const int scale = std::min(screen_width / kScreenWidth, screen_height / kScreenHeight);
  if (scale < 1) {
    return {1, 0, 0, std::clamp(screen_width, 0, kScreenWidth), std::clamp(screen_height, 0, kScreenHeight)};
  }
  return {scale, (screen_width - kScreenWidth * scale) / 2, (screen_height - kScreenHeight * scale) / 2, kScreenWidth,
          kScreenHeight};
}

bool UsableLayout(const PixelLayout& layout) {
  if (layout.bytes < 2 || layout.bytes > 4) return false;
  const int bits = layout.bytes * 8;
  return ChannelFits(layout.red, bits) && ChannelFits(layout.green, bits) && ChannelFits(layout.blue, bits);
}

std::uint32_t PackColour(Rgb colour, const PixelLayout& layout) {
  assert(UsableLayout(layout));
  return ScaleChannel(colour.r, layout.red) | ScaleChannel(colour.g, layout.green) |
         ScaleChannel(colour.b, layout.blue);
}

void PaintScreen(const Framebuffer& picture, const Palette& palette, const ScreenMemory& screen) {
  assert(screen.base != nullptr && UsableLayout(screen.layout));
  const ScreenFit fit = FitToScreen(screen.width, screen.height);
  std::array<std::uint32_t, kColours> colours{};
  for (int i = 0; i < kColours; ++i)
    colours[static_cast<std::size_t>(i)] = PackColour(palette[static_cast<std::size_t>(i)], screen.layout);
  const std::size_t row_bytes = static_cast<std::size_t>(screen.width) * static_cast<std::size_t>(screen.layout.bytes);
  const int picture_top = fit.y;
  // Exclusive end. At scale 5 with picture_top 40, screen rows 40 to 44 all repeat picture row 0.
  const int picture_end = fit.y + fit.height * fit.scale;
  for (int y = 0; y < screen.height; ++y) {
    std::uint8_t* row = screen.base + static_cast<std::size_t>(y) * screen.pitch;
    // Every row written afresh: screen memory is slow to read back.
    if (y < picture_top || y >= picture_end)
      std::memset(row, 0, row_bytes);
    else
      PaintRow(picture, (y - picture_top) / fit.scale, colours, fit, screen, row);
  }
}

}  // namespace barchart::platform
