// The sixel encoder and its fit: the picture read back as a sixel terminal
// draws it.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display_examples.h"
#include "picture_decode.h"
#include "platform/console/output/escapes.h"
#include "platform/displays/encoders.h"

namespace barchart::platform {
namespace {

TEST(SixelPicture, EveryPixelIsDrawnInItsOwnColourRegister) {
  for (const auto& [name, picture] : Pictures()) {
    SCOPED_TRACE(name);
    const std::string encoded = EncodeSixel(picture, kStandardPalette);
    ASSERT_TRUE(encoded.starts_with(kSixelStart));
    ASSERT_TRUE(encoded.ends_with(esc::kSt));
    const auto split = test::SplitTerminalStrings(encoded);
    ASSERT_EQ(split.strings.size(), 1u);
    EXPECT_TRUE(split.text.empty());
    const auto image = test::DecodeSixel(split.strings[0].body);
    ASSERT_EQ(image.error, "");
    EXPECT_EQ(image.introducer, "0;1;0");
    EXPECT_EQ(image.aspect_numerator, 1);
    EXPECT_EQ(image.aspect_denominator, 1);
    ASSERT_EQ(image.width, 640);
    ASSERT_EQ(image.height, 480);
    EXPECT_EQ(image.outside, 0);
    int wrong = 0;
    for (int y = 0; y < kScreenHeight; ++y)
      for (int x = 0; x < kScreenWidth; ++x) {
        const std::uint8_t got = image.At(x, y);
        if (got != picture.At(x, y)) {
          if (wrong++ < 3) ADD_FAILURE() << "pixel " << x << "," << y << " is " << int(got);
          continue;
        }
        ASSERT_TRUE(image.defined[got]) << int(got);
      }
    EXPECT_EQ(wrong, 0);
    for (int c = 0; c < kColours; ++c) {
      if (!image.defined[c]) continue;
      const Rgb shown = image.Colour(c);
      EXPECT_LE(std::abs(shown.r - kStandardPalette[c].r), 1) << c;
      EXPECT_LE(std::abs(shown.g - kStandardPalette[c].g), 1) << c;
      EXPECT_LE(std::abs(shown.b - kStandardPalette[c].b), 1) << c;
    }
  }
}

TEST(SixelPicture, APartIsTheTopLeftOfThePictureExactly) {
  const Framebuffer picture = Busy();
  for (const SixelFit part : {SixelFit{640, 6}, SixelFit{480, 294}, SixelFit{37, 114}, SixelFit{1, 480}}) {
    SCOPED_TRACE(std::to_string(part.width) + "x" + std::to_string(part.height));
    const auto split = test::SplitTerminalStrings(EncodeSixel(picture, kStandardPalette, part));
    ASSERT_EQ(split.strings.size(), 1u);
    const auto image = test::DecodeSixel(split.strings[0].body);
    ASSERT_EQ(image.error, "");
    ASSERT_EQ(image.width, part.width);
    ASSERT_EQ(image.height, part.height);
    EXPECT_EQ(image.outside, 0);
    int wrong = 0;
    std::array<bool, kColours> used{};
    for (int y = 0; y < part.height; ++y)
      for (int x = 0; x < part.width; ++x) {
        used[picture.At(x, y)] = true;
        wrong += image.At(x, y) != picture.At(x, y);
      }
    EXPECT_EQ(wrong, 0);
    for (int c = 0; c < kColours; ++c) EXPECT_EQ(image.defined[c], used[c]) << "register " << c;
  }
  EXPECT_EQ(EncodeSixel(picture, kStandardPalette, {640, 0}), "");
  EXPECT_EQ(EncodeSixel(picture, kStandardPalette, {0, 480}), "");
}

// Its buffers are taken once, for the largest image: a picture that uses
// every colour in every band encodes into them as the blank one does.
TEST(SixelPicture, EncodesIntoTheBuffersItReserved) {
  SixelEncoder encoder;
  EXPECT_EQ(encoder.Encode(WorkedExample(), kStandardPalette, {640, 480}), "") << "nothing before Reserve";
  ASSERT_TRUE(encoder.Reserve());
  const char* buffer = encoder.Encode(Framebuffer(), kStandardPalette, {640, 480}).data();
  const std::string busy(encoder.Encode(Busy(), kStandardPalette, {640, 480}));
  EXPECT_EQ(encoder.Encode(Busy(), kStandardPalette, {640, 480}).data(), buffer);
  EXPECT_EQ(busy, EncodeSixel(Busy(), kStandardPalette));
}

// The room: the screen's height less one text row, in whole bands, at most
// the picture's; from the pixels of the size where there are any, else ten
// pixels a row.
TEST(SixelPicture, FitsTheRoomAboveTheLastTextRow) {
  struct Case {
    TerminalSize size;
    SixelFit fit;
  };
  const std::vector<Case> cases = {
      {{80, 24, 480, 312}, {480, 294}},   // 6 x 13 cells: 299 rows of room
      {{80, 24, 640, 384}, {640, 366}},   // 8 x 16: 368
      {{40, 10, 240, 130}, {240, 114}},   // 117, too low for the bars
      {{100, 40, 600, 520}, {600, 480}},  // room for all of it
      {{132, 50, 1320, 1000}, {640, 480}},
      {{80, 24, 0, 0}, {640, 228}},  // no pixels: 230 rows of room
      {{40, 10, 0, 0}, {640, 90}},
      {{80, 24, 483, 316}, {483, 294}},            // a few pixels of border: the height in whole rows
      {{70, 24, 632, 432}, {632, 414}},            // cells of 9.025 pixels: the screen's width
      {{80, 1, 480, 13}, {480, 0}},                // no room at all
      {{80, 24, 40, 12}, {640, 228}},              // less than a pixel a cell: unknown
      {{65535, 65535, 65535, 65535}, {640, 480}},  // a pixel a cell
  };
  for (const Case& c : cases) {
    const SixelFit fit = FitSixel(c.size);
    EXPECT_EQ(fit.width, c.fit.width) << c.size.columns << "x" << c.size.rows;
    EXPECT_EQ(fit.height, c.fit.height) << c.size.columns << "x" << c.size.rows;
  }
}

TEST(SixelPicture, PercentIsTheOneThatComesBackNearest) {
  for (int v = 0; v <= 255; ++v) {
    const int p = SixelPercent(static_cast<std::uint8_t>(v));
    ASSERT_GE(p, 0);
    ASSERT_LE(p, 100);
    const int error = std::abs((p * 255 + 50) / 100 - v);
    for (int q = 0; q <= 100; ++q) ASSERT_LE(error, std::abs((q * 255 + 50) / 100 - v)) << v << " " << q;
  }
  EXPECT_EQ(SixelPercent(0xAA), 67);  // 170.85: not exact, nearest
  EXPECT_EQ(SixelPercent(0x55), 33);  // 84.15
  EXPECT_EQ(SixelPercent(0xFF), 100);
}

TEST(PictureSize, WorkedExampleIsSmallInEveryEncoding) {
  const Framebuffer chart = WorkedExample();
  const std::size_t kitty = EncodeKitty(chart, kStandardPalette).size();
  const std::size_t sixel = EncodeSixel(chart, kStandardPalette).size();
  const std::size_t symbols = RenderSymbols(chart, kStandardPalette, {80, 24}, true, {}).size();
  const std::size_t halves =
      RenderSymbols(chart, kStandardPalette, {80, 24}, true, {}, SymbolRenderer::kHalfBlocks).size();
  std::printf(
      "worked example 40/75: kitty %zu bytes, sixel %zu bytes, symbols 80x24 %zu bytes "
      "(half blocks %zu bytes)\n",
      kitty, sixel, symbols, halves);
  EXPECT_LE(sixel, 1500u);
}

}  // namespace
}  // namespace barchart::platform
