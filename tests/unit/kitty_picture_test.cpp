// The kitty encoder and its fit: the picture read back as a kitty terminal
// reads it.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display_examples.h"
#include "picture_decode.h"
#include "platform/displays/encoders.h"

namespace barchart::platform {
namespace {

TEST(KittyPicture, EveryPixelArrivesInItsPaletteColourInA4BitPng) {
  // Stored: what is sent where zlib cannot be loaded.
  for (const PngCompression compression : {PngCompression::kBest, PngCompression::kStored}) {
    for (const auto& [name, picture] : Pictures()) {
      SCOPED_TRACE(std::string(name) + (compression == PngCompression::kStored ? ", stored" : ""));
      const auto split = test::SplitTerminalStrings(EncodeKitty(picture, kStandardPalette, compression));
      EXPECT_TRUE(split.text.empty());
      const auto commands = test::DecodeKitty(split.strings);
      ASSERT_EQ(commands.size(), 1u);
      ASSERT_EQ(commands[0].error, "");
      const test::PngImage& png = commands[0].png;
      EXPECT_EQ(png.width, kScreenWidth);
      EXPECT_EQ(png.height, kScreenHeight);
      EXPECT_EQ(png.bit_depth, 4);
      EXPECT_EQ(png.colour_type, 3);
      EXPECT_EQ(png.palette, std::vector<Rgb>(kStandardPalette.begin(), kStandardPalette.end()));
      ASSERT_EQ(commands[0].data.size(), std::size_t{kScreenWidth} * kScreenHeight * 3);
      int wrong = 0;
      for (int y = 0; y < kScreenHeight; ++y)
        for (int x = 0; x < kScreenWidth; ++x) {
          const std::uint8_t* p = &commands[0].data[(std::size_t(y) * kScreenWidth + x) * 3];
          wrong += Rgb{p[0], p[1], p[2]} != kStandardPalette[picture.At(x, y)];
        }
      EXPECT_EQ(wrong, 0);
    }
  }
}

TEST(KittyPicture, IsOneFixedIdImageWithoutRepliesOrCellScaling) {
  // Stored, the picture takes many chunks; compressed, the chart fits in one.
  for (const bool stored : {true, false}) {
    SCOPED_TRACE(stored ? "stored" : "compressed");
    const std::string encoded =
        EncodeKitty(WorkedExample(), kStandardPalette, stored ? PngCompression::kStored : PngCompression::kBest);
    const auto split = test::SplitTerminalStrings(encoded);
    const auto commands = test::DecodeKitty(split.strings);
    ASSERT_EQ(commands.size(), 1u);
    const auto& c = commands[0];
    ASSERT_EQ(c.error, "");
    EXPECT_EQ(c.Key("a"), "T");
    EXPECT_EQ(c.Key("f"), "100");
    EXPECT_EQ(c.Key("i"), std::to_string(kKittyImageId));
    EXPECT_EQ(c.Key("i"), "4242");
    EXPECT_EQ(c.Key("q"), "2");
    EXPECT_EQ(c.Key("C"), "1");
    // The PNG carries its size and is not compressed again.
    for (const char* key : {"s", "v", "o", "c", "r"}) EXPECT_FALSE(c.keys.contains(key)) << key;
    ASSERT_EQ(c.chunk_sizes.size() > 1, stored);
    for (std::size_t k = 0; k < c.chunk_sizes.size(); ++k) {
      EXPECT_LE(c.chunk_sizes[k], kKittyChunkBytes);
      if (k + 1 < c.chunk_sizes.size()) {
        EXPECT_EQ(c.chunk_sizes[k], kKittyChunkBytes);
      }
    }
    EXPECT_EQ(c.Key("m"), stored ? "1" : "0");
    // Later chunks carry only m (and q, so that no chunk is answered).
    for (std::size_t k = 1; k < split.strings.size(); ++k) {
      const std::string& body = split.strings[k].body;
      const std::string control = body.substr(0, body.find(';'));
      EXPECT_TRUE(control == "Gq=2,m=1" || (k + 1 == split.strings.size() && control == "Gq=2,m=0")) << control;
    }
  }
}

TEST(KittyPicture, EncodesAgainWithoutGrowingItsBuffers) {
  KittyEncoder encoder;
  ASSERT_TRUE(encoder.Reserve());
  const std::string_view first = encoder.Encode(Busy(), kStandardPalette);
  const char* buffer = first.data();
  const std::string chart(encoder.Encode(WorkedExample(), kStandardPalette));
  EXPECT_EQ(encoder.Encode(Busy(), kStandardPalette).data(), buffer);
  EXPECT_EQ(chart, EncodeKitty(WorkedExample(), kStandardPalette));
}

// The room: the screen's height less one text row, in whole pixels, and its
// width, each at most the picture's; the picture's own where unknown.
TEST(KittyPicture, FitsTheRoomAboveTheLastTextRow) {
  struct Case {
    TerminalSize size;
    KittyFit fit;
  };
  const std::vector<Case> cases = {
      {{80, 24, 720, 432}, {640, 414}},    // 9 x 18 cells
      {{120, 40, 1080, 720}, {640, 480}},  // room for all of it
      {{60, 24, 540, 432}, {540, 414}},
      {{70, 24, 632, 433}, {632, 414}},  // cells of a fraction of a pixel: the last row begins at 414.96
      {{80, 24, 720, 479}, {640, 459}},  // the last row begins at 459.04, not 19 whole pixels times 23
      {{80, 24, 0, 0}, {640, 480}},      // nothing known: all of it
      {{80, 24, 540, 0}, {540, 480}},    // only the width known
      {{80, 1, 720, 18}, {640, 0}},      // no room at all
      {{80, 24, 40, 12}, {640, 480}},    // less than a pixel a cell: unknown
      {{65535, 65535, 65535, 65535}, {640, 480}},
  };
  for (const Case& c : cases) {
    const KittyFit fit = FitKitty(c.size);
    EXPECT_EQ(fit.width, c.fit.width) << c.size.columns << "x" << c.size.rows;
    EXPECT_EQ(fit.height, c.fit.height) << c.size.columns << "x" << c.size.rows;
  }
}

// With no room at all, the picture is sent and not placed.
TEST(KittyPicture, WithNoRoomIsSentWithoutAPlacement) {
  KittyEncoder encoder;
  ASSERT_TRUE(encoder.Reserve());
  const auto sent = test::DecodeKitty(
      test::SplitTerminalStrings(std::string(encoder.Encode(WorkedExample(), kStandardPalette, {640, 0}))).strings);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Key("a"), "t");
  EXPECT_EQ(sent[0].error, "");
  EXPECT_TRUE(test::KittyPlacements(sent).empty());
}

}  // namespace
}  // namespace barchart::platform
