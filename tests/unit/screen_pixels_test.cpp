// The picture on a console's own screen: where it stands on modes of every
// size, each colour in the screen's pixel layout, and the screen memory as
// painted, row padding untouched.
#include "platform/displays/console_pixels/screen_pixels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace barchart::platform {
namespace {

TEST(ScreenFit, TheLargestWholeScaleCentredOrTheTopLeftPartOnASmallerMode) {
  struct Case {
    int width, height;
    ScreenFit fit;
  };
  const std::vector<Case> cases = {
      {640, 480, {1, 0, 0, 640, 480}},       {800, 600, {1, 80, 60, 640, 480}},    {1024, 768, {1, 192, 144, 640, 480}},
      {1280, 960, {2, 0, 0, 640, 480}},      {1920, 1080, {2, 320, 60, 640, 480}}, {1280, 800, {1, 320, 160, 640, 480}},
      {3840, 2160, {4, 640, 120, 640, 480}}, {320, 200, {1, 0, 0, 320, 200}},      {640, 400, {1, 0, 0, 640, 400}},
      {1024, 400, {1, 0, 0, 640, 400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    EXPECT_EQ(FitToScreen(c.width, c.height), c.fit);
  }
}

// RGB565 holds 0xAA as 21/31 and 42/63, 0x55 as 10/31 and 21/63: each
// channel the nearest value it has. 8-bit channels hold every colour
// exactly, wherever the layout puts them.
TEST(PackColour, EachChannelTheNearestValueTheLayoutHolds) {
  struct Case {
    const char* name;
    Rgb colour;
    PixelLayout layout;
    std::uint32_t pixel;
  };
  const PixelLayout bgr888{4, {0, 8}, {8, 8}, {16, 8}};
  const PixelLayout rgb555{2, {10, 5}, {5, 5}, {0, 5}};
  const PixelLayout rgb101010{4, {20, 10}, {10, 10}, {0, 10}};
  const std::vector<Case> cases = {
      {"565 brown", {0xAA, 0x55, 0x00}, kRgb565, (21u << 11) | (21u << 5)},
      {"565 light blue", {0x55, 0x55, 0xFF}, kRgb565, (10u << 11) | (21u << 5) | 31u},
      {"565 light grey", {0xAA, 0xAA, 0xAA}, kRgb565, (21u << 11) | (42u << 5) | 21u},
      {"565 white", {0xFF, 0xFF, 0xFF}, kRgb565, 0xFFFFu},
      {"555 light grey", {0xAA, 0xAA, 0xAA}, rgb555, (21u << 10) | (21u << 5) | 21u},
      {"XRGB8888 brown", {0xAA, 0x55, 0x00}, kXrgb8888, 0xAA5500u},
      {"RGB888 light cyan", {0x55, 0xFF, 0xFF}, kRgb888, 0x55FFFFu},
      {"BGR fbdev yellow", {0xFF, 0xFF, 0x55}, bgr888, 0x55FFFFu},
      {"10-bit channels", {0xAA, 0x55, 0xFF}, rgb101010, (682u << 20) | (341u << 10) | 1023u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PackColour(c.colour, c.layout), c.pixel);
  }
}

TEST(PackColour, OnlyLayoutsWithEveryChannelInsideThePixelAreUsable) {
  EXPECT_TRUE(UsableLayout(kRgb565));
  EXPECT_TRUE(UsableLayout(kRgb888));
  EXPECT_TRUE(UsableLayout(kXrgb8888));
  EXPECT_FALSE(UsableLayout({1, {5, 3}, {2, 3}, {0, 2}}));   // 8 bits a pixel
  EXPECT_FALSE(UsableLayout({2, {11, 6}, {5, 6}, {0, 5}}));  // red past bit 15
  EXPECT_FALSE(UsableLayout({4, {16, 0}, {8, 8}, {0, 8}}));  // no red at all
}

// A picture whose every pixel tells where it is: the colour of (x, y).
std::uint8_t ModelColour(int x, int y) { return static_cast<std::uint8_t>((x / 3 + y / 5 + x * y) % kColours); }

Framebuffer ModelPicture() {
  Framebuffer picture;
  for (int y = 0; y < kScreenHeight; ++y)
    for (int x = 0; x < kScreenWidth; ++x) picture.Set(x, y, ModelColour(x, y));
  return picture;
}

std::uint32_t Load(const std::uint8_t* at, int bytes) {
  std::uint32_t pixel = 0;
  for (int i = 0; i < bytes; ++i) pixel |= static_cast<std::uint32_t>(at[i]) << (8 * i);
  return pixel;
}

// Every pixel of the screen against the model, the padding at each row's
// end left as it was.
TEST(PaintScreen, EveryPixelThePicturesAtItsScaleTheRestBlackThePaddingUntouched) {
  struct Case {
    int width, height;
    PixelLayout layout;
  };
  const std::vector<Case> cases = {
      {1024, 768, kXrgb8888}, {1280, 960, kRgb565}, {1920, 1080, kRgb888}, {320, 200, kXrgb8888}, {800, 600, kRgb565}};
  const Framebuffer picture = ModelPicture();
  constexpr std::uint8_t kPadding = 0xEE;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + std::to_string(c.layout.bytes * 8) +
                 " bits");
    const std::size_t row_bytes = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.layout.bytes);
    const std::size_t pitch = row_bytes + 64;
    std::vector<std::uint8_t> memory(pitch * static_cast<std::size_t>(c.height), kPadding);
    PaintScreen(picture, kStandardPalette, {memory.data(), pitch, c.width, c.height, c.layout});
    const ScreenFit fit = FitToScreen(c.width, c.height);
    int wrong = 0;
    int padding_changed = 0;
    for (int y = 0; y < c.height; ++y) {
      const std::uint8_t* row = &memory[static_cast<std::size_t>(y) * pitch];
      for (int x = 0; x < c.width; ++x) {
        const int px = (x - fit.x) / fit.scale;
        const int py = (y - fit.y) / fit.scale;
        const bool inside = x >= fit.x && y >= fit.y && px < fit.width && py < fit.height;
        const std::uint32_t expected = inside ? PackColour(kStandardPalette[ModelColour(px, py)], c.layout) : 0;
        if (Load(row + static_cast<std::size_t>(x) * static_cast<std::size_t>(c.layout.bytes), c.layout.bytes) !=
            expected)
          ++wrong;
      }
      for (std::size_t i = row_bytes; i < pitch; ++i) padding_changed += row[i] != kPadding ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(padding_changed, 0);
  }
}

}  // namespace
}  // namespace barchart::platform
