// The terminal displays: what each sends, read back the way a terminal
// would read it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "expected_chart.h"
#include "picture_decode.h"
#include "platform/console/escapes.h"
#include "platform/displays/encoders.h"
#include "platform/displays/symbol_grid.h"
#include "platform/displays/terminal_displays.h"

namespace barchart::platform {
namespace {

using test::ExpectedChart;
using test::ExpectedColumn;

Framebuffer WorkedExample() { return ExpectedChart({{40, 53}, {75, 100}}); }

// Every colour, in runs of every length and in single pixels, with many
// colours in one band: what a chart never has, to stress the encoders.
Framebuffer Busy() {
  Framebuffer fb;
  for (int y = 0; y < kScreenHeight; ++y)
    for (int x = 0; x < kScreenWidth; ++x) {
      std::uint8_t c;
      if (y < 100)
        c = static_cast<std::uint8_t>((x * 7 + y * 13 + (x * y) % 5) % 16);
      else if (y < 200)
        c = static_cast<std::uint8_t>((x / (1 + y % 9)) % 16);
      else if (y < 300)
        c = static_cast<std::uint8_t>(y % 16);
      else
        c = static_cast<std::uint8_t>(((x ^ y) >> 2) % 3 == 0 ? 15 : 0);
      fb.Set(x, y, c);
    }
  return fb;
}

struct NamedPicture {
  const char* name;
  Framebuffer picture;
};

std::vector<NamedPicture> Pictures() {
  Framebuffer blank;
  Framebuffer white;
  white.Clear(15);
  return {{"worked example", WorkedExample()},
          {"five bars with small heights", ExpectedChart({{255, 100}, {3, 1}, {0, 0}, {14, 5}, {255, 100}})},
          {"busy", Busy()},
          {"blank", blank},
          {"white", white}};
}

class FakeTerminal final : public TerminalWriter {
 public:
  void WriteBytes(std::string_view bytes) override { written += bytes; }
  void Flush() override { ++flushes; }
  void SetCutEnd(std::string_view bytes) override { cut_ends.emplace_back(bytes); }
  TerminalSize Size() const override { return size; }
  bool TrueColour() const override { return true_colour; }

  std::string written;
  int flushes = 0;
  std::vector<std::string> cut_ends;  // as set, in order
  TerminalSize size{80, 24};
  bool true_colour = true;
};

// --- Kitty ---------------------------------------------------------------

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

// What a kitty terminal shows: the top-left part by the one placement,
// placed again (not sent again) at every new size, and nothing where there
// is no room.
TEST(TerminalDisplay, KittyShowsThePartThatFitsAndPlacesItAgainAtANewSize) {
  FakeTerminal terminal;
  auto display = MakeKittyDisplay(terminal);
  ASSERT_TRUE(display->Reserve());
  display->Open();
  const Framebuffer picture = WorkedExample();
  struct Step {
    TerminalSize size;
    int width, height;  // shown; 0: nothing
  };
  for (const Step& step : {Step{{80, 24, 720, 432}, 640, 414}, Step{{80, 1, 720, 18}, 0, 0},
                           Step{{60, 20, 540, 360}, 540, 342}, Step{{120, 40, 1080, 720}, 640, 480}}) {
    SCOPED_TRACE(std::to_string(step.size.columns) + "x" + std::to_string(step.size.rows));
    terminal.size = step.size;
    EXPECT_TRUE(display->Show(picture, kStandardPalette));
    const auto commands = test::DecodeKitty(test::SplitTerminalStrings(terminal.written).strings);
    EXPECT_EQ(commands[0].Key("a"), "T") << "sent once, first";
    for (std::size_t k = 1; k < commands.size(); ++k) EXPECT_NE(commands[k].Key("a"), "T");
    const auto shown = test::KittyPlacements(commands);
    ASSERT_EQ(shown.size(), step.width > 0 ? 1u : 0u);
    if (shown.empty()) continue;
    ASSERT_EQ(shown[0].error, "");
    ASSERT_EQ(shown[0].width, step.width);
    ASSERT_EQ(shown[0].height, step.height);
    int wrong = 0;
    for (int y = 0; y < step.height; ++y)
      for (int x = 0; x < step.width; ++x) {
        const std::uint8_t* p = &shown[0].rgb[(std::size_t(y) * step.width + x) * 3];
        wrong += Rgb{p[0], p[1], p[2]} != kStandardPalette[picture.At(x, y)];
      }
    EXPECT_EQ(wrong, 0);
  }
}

// A transfer cut short anywhere is ended by a last chunk of nothing, which
// the console writes in place of the rest (after the ST of a chunk cut): set
// around the transfer only, not around a placement, which ST alone ends.
TEST(TerminalDisplay, AKittyTransferCutShortIsEndedByALastChunkOfNothing) {
  const std::string end = "\x1b_Gq=2,m=0;\x1b\\";
  FakeTerminal terminal;
  auto display = MakeKittyDisplay(terminal);
  ASSERT_TRUE(display->Reserve());
  display->Open();
  EXPECT_TRUE(display->Show(WorkedExample(), kStandardPalette));
  EXPECT_EQ(terminal.cut_ends, (std::vector<std::string>{end, ""}));
  terminal.size = {60, 20, 540, 360};
  EXPECT_TRUE(display->Show(WorkedExample(), kStandardPalette));
  EXPECT_EQ(terminal.cut_ends.size(), 2u) << "a placement sets none";

  // Cut after any of its chunks, or inside one (ended by ST first), the
  // transfer is over once the end comes: nothing after it is taken as more.
  const auto strings =
      test::SplitTerminalStrings(EncodeKitty(WorkedExample(), kStandardPalette, PngCompression::kStored)).strings;
  ASSERT_GT(strings.size(), 2u);
  for (std::size_t cut : {std::size_t{1}, strings.size() / 2, strings.size() - 1}) {
    SCOPED_TRACE(cut);
    std::vector<test::TerminalString> taken(strings.begin(), strings.begin() + static_cast<std::ptrdiff_t>(cut));
    taken.back().body.resize(taken.back().body.size() / 2);  // cut inside the last chunk taken
    for (const auto& s : test::SplitTerminalStrings(end).strings) taken.push_back(s);
    taken.push_back(test::SplitTerminalStrings(KittyPlaceCommand()).strings[0]);
    const auto commands = test::DecodeKitty(taken);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_NE(commands[0].error, "") << "a cut transfer is no picture";
    EXPECT_NE(commands[0].error, "last chunk missing");
    EXPECT_EQ(commands[1].Key("a"), "p") << "the next command is one of its own";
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

// --- Sixel ---------------------------------------------------------------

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

// --- Text symbols --------------------------------------------------------

// Just enough of a terminal to read symbol output: cursor placement, SGR
// colours, UTF-8 characters. Anything else is noted as a fault.
struct Screen {
  Screen(int c, int r)
      : columns(c), rows(r), text(r, std::vector<std::string>(c, " ")), bg(r, std::vector<std::string>(c)) {}

  void Feed(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
      const unsigned char b = static_cast<unsigned char>(s[i]);
      if (b == 0x1b) {
        if (i + 1 >= s.size() || s[i + 1] != '[') {
          faults.push_back("escape other than CSI");
          return;
        }
        std::size_t j = i + 2;
        while (j < s.size() && (s[j] < 0x40 || s[j] > 0x7E)) ++j;
        if (j >= s.size()) {
          faults.push_back("unterminated CSI");
          return;
        }
        Csi(std::string(s.substr(i + 2, j - i - 2)), s[j]);
        i = j + 1;
        continue;
      }
      if (b == '\n') ++line_feeds;
      if (b < 0x20 || b == 0x7F) {
        faults.push_back("control byte " + std::to_string(b));
        ++i;
        continue;
      }
      const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      Put(std::string(s.substr(i, n)));
      i += n;
    }
  }

  void Csi(const std::string& params, char final) {
    std::vector<int> p;
    if (final == 'l' || final == 'h') return;  // modes
    std::size_t pos = 0;
    while (pos <= params.size()) {
      const std::size_t end = std::min(params.find(';', pos), params.size());
      p.push_back(end > pos ? std::atoi(params.substr(pos, end - pos).c_str()) : 0);
      pos = end + 1;
    }
    if (final == 'H') {
      row = std::max(p[0], 1) - 1;
      column = (p.size() > 1 ? std::max(p[1], 1) : 1) - 1;
    } else if (final == 'J') {
      // clearing: not used by symbol output
    } else if (final == 'm') {
      for (std::size_t k = 0; k < p.size(); ++k) {
        if (p[k] == 0 || p[k] == 49) current_bg.clear();
        if ((p[k] == 38 || p[k] == 48) && k + 1 < p.size()) {
          const std::size_t n = p[k + 1] == 2 ? 3 : 1;
          if (p[k] == 48) {
            current_bg.clear();
            for (std::size_t m = k + 1; m <= k + 1 + n && m < p.size(); ++m) current_bg += std::to_string(p[m]) + ";";
          }
          k += 1 + n;
        }
      }
      if (params.find("38;2;") != std::string::npos || params.find("48;2;") != std::string::npos)
        true_colour_seen = true;
      if (params.find("38;5;") != std::string::npos || params.find("48;5;") != std::string::npos) indexed_seen = true;
    } else {
      faults.push_back(std::string("CSI final ") + final);
    }
  }

  void Put(const std::string& ch) {
    if (row >= rows) {
      faults.push_back("text below the last row");
      return;
    }
    if (column >= columns) {
      ++past_right_edge;  // would wrap and, on the last row, scroll
      return;
    }
    text[row][column] = ch;
    bg[row][column] = current_bg;
    ++column;
  }

  // n cells of row r from column c, as text.
  std::string Cells(int r, int c, int n) const {
    std::string s;
    for (int k = c; k < c + n && k < columns; ++k) s += text[r][k];
    return s;
  }

  int columns, rows;
  std::vector<std::vector<std::string>> text;
  std::vector<std::vector<std::string>> bg;
  int row = 0, column = 0;
  std::string current_bg;
  int line_feeds = 0;
  int past_right_edge = 0;
  bool true_colour_seen = false, indexed_seen = false;
  std::vector<std::string> faults;
};

// The chart draws its outlines and labels in colour 1.
constexpr std::uint8_t kLabelColour = 1;

std::vector<PictureText> WorkedExampleTexts() {
  return {{10, 152, "40%", kLabelColour}, {60, 105, "75%", kLabelColour}};
}

struct SymbolCase {
  const char* name;
  SymbolRenderer renderer;
  bool true_colour;
};

const SymbolCase kSymbolCases[] = {
    {"library, 24-bit", SymbolRenderer::kBest, true},
    {"library, 256 colours", SymbolRenderer::kBest, false},
    {"half blocks, 24-bit", SymbolRenderer::kHalfBlocks, true},
    {"half blocks, 256 colours", SymbolRenderer::kHalfBlocks, false},
};

TEST(SymbolPicture, FillsTheTerminalWithoutScrollingAndShowsTheLabelsAsText) {
  if (!SymbolLibraryAvailable()) std::printf("symbol library not loadable: library cases use half blocks\n");
  for (const SymbolCase& c : kSymbolCases) {
    SCOPED_TRACE(c.name);
    const auto texts = WorkedExampleTexts();
    Screen screen(80, 24);
    screen.Feed(RenderSymbols(WorkedExample(), kStandardPalette, {80, 24}, c.true_colour, texts, c.renderer));
    EXPECT_TRUE(screen.faults.empty()) << screen.faults.front();
    EXPECT_EQ(screen.line_feeds, 0);
    EXPECT_EQ(screen.past_right_edge, 0);
    EXPECT_EQ(c.true_colour, screen.true_colour_seen);
    EXPECT_EQ(!c.true_colour, screen.indexed_seen);
    // Each label at the cell of its pixel position: (x * 80 / 640, y * 24 / 480).
    EXPECT_EQ(screen.Cells(7, 1, 3), "40%") << screen.Cells(7, 0, 80);
    EXPECT_EQ(screen.Cells(5, 7, 3), "75%") << screen.Cells(5, 0, 80);
    // ... on the red of its bar, so that it stays readable.
    const std::string red = c.true_colour ? "2;170;0;0;" : std::to_string(NearestXterm256(kStandardPalette[4])) + ";";
    EXPECT_EQ(screen.bg[7][1], c.true_colour ? red : "5;" + red);
    EXPECT_EQ(screen.bg[5][8], c.true_colour ? red : "5;" + red);
    // Every row was drawn to the right edge.
    for (int r = 0; r < 24; ++r) EXPECT_EQ(screen.text[r][79].empty(), false);
  }
}

TEST(SymbolPicture, ALabelGoesOnWhatCoversItsCellApartFromItsOwnColour) {
  // At 80 x 24 a cell is 8 x 20 pixels. Cell 0: 12 rows blue (1) over 8 red
  // (4); cell 1: all blue.
  Framebuffer picture;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 16; ++x) picture.Set(x, y, x >= 8 || y < 12 ? 1 : 4);
  const std::string black = "2;0;0;0;", blue = "2;0;0;170;", red = "2;170;0;0;";
  struct Case {
    std::uint8_t text_colour;
    std::string under_first, under_second;
  };
  for (const Case& c : {Case{1, red, black}, Case{4, blue, blue}, Case{2, blue, blue}}) {
    SCOPED_TRACE(int(c.text_colour));
    const std::vector<PictureText> texts = {{0, 0, "ab", c.text_colour}};
    Screen screen(80, 24);
    screen.Feed(RenderSymbols(picture, kStandardPalette, {80, 24}, true, texts, SymbolRenderer::kHalfBlocks));
    EXPECT_EQ(screen.Cells(0, 0, 2), "ab");
    EXPECT_EQ(screen.bg[0][0], c.under_first);
    EXPECT_EQ(screen.bg[0][1], c.under_second);
  }
}

TEST(SymbolPicture, BarHeightsKeepTheirProportion) {
  // Half blocks at 80 x 24: each half cell is 8 x 10 pixels. The tall bar
  // (rows 5-200) is coloured in cells of rows 0-9, the 53-pixel bar
  // (rows 147-200) only in rows 7-9; below row 10 all is black.
  Screen screen(80, 24);
  screen.Feed(RenderSymbols(WorkedExample(), kStandardPalette, {80, 24}, true, {}, SymbolRenderer::kHalfBlocks));
  auto black = [&](int r, int c) { return screen.text[r][c] == " " && screen.bg[r][c] == "2;0;0;0;"; };
  for (int r = 0; r < 24; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(black(r, 10), r >= 10);          // inside bar 2
    EXPECT_EQ(black(r, 4), r < 7 || r >= 10);  // inside bar 1
    EXPECT_TRUE(black(r, 40));                 // right of the bars
  }
}

TEST(SymbolPicture, TextsAreClippedToTheTerminal) {
  const std::vector<PictureText> texts = {
      {630, 470, "255%"},                             // bottom right corner: one cell left for it
      {-20, 0, "abcdef"},                             // starts left of the screen
      {10, 480, "below"},                             // below the picture: not shown
      {10, 100, std::string("\x01\x1b\x9b\xff", 4)},  // no byte reaches the terminal raw
  };
  // Down to one cell, and up to more cells than the picture has pixels across.
  for (const TerminalSize size : {TerminalSize{20, 10}, TerminalSize{1, 1}, TerminalSize{80, 24},
                                  TerminalSize{300, 100}, TerminalSize{700, 300}}) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
    for (const SymbolCase& c : kSymbolCases) {
      SCOPED_TRACE(c.name);
      if (size.columns > 300 && c.renderer == SymbolRenderer::kBest) continue;  // slow, and no more to see
      Screen screen(size.columns, size.rows);
      screen.Feed(RenderSymbols(WorkedExample(), kStandardPalette, size, c.true_colour, texts, c.renderer));
      EXPECT_TRUE(screen.faults.empty()) << screen.faults.front();
      EXPECT_EQ(screen.line_feeds, 0);
      EXPECT_EQ(screen.past_right_edge, 0);
    }
  }
  Screen screen(20, 10);
  screen.Feed(RenderSymbols(WorkedExample(), kStandardPalette, {20, 10}, true, texts, SymbolRenderer::kHalfBlocks));
  EXPECT_EQ(screen.text[9][19], "2");
  EXPECT_EQ(screen.Cells(0, 0, 5), "bcdef");  // cells left of the screen dropped
  EXPECT_EQ(screen.Cells(2, 0, 4), "????");
}

TEST(SymbolPicture, AHugeTerminalGetsAtMostTheCappedGridInItsTopLeftCorner) {
  // Beyond 320 x 240 cells nothing more of the picture could be seen: the
  // rows and columns past those are left as they are (cleared when the
  // picture opened).
  for (const TerminalSize size : {TerminalSize{65535, 65535}, TerminalSize{1000, 100}, TerminalSize{60, 4000}}) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
    const TerminalSize grid{std::min(size.columns, 320), std::min(size.rows, 240)};
    EXPECT_EQ(SymbolGrid(size).columns, grid.columns);
    EXPECT_EQ(SymbolGrid(size).rows, grid.rows);
    const auto texts = WorkedExampleTexts();
    for (const SymbolCase& c : kSymbolCases) {
      SCOPED_TRACE(c.name);
      Screen screen(grid.columns, grid.rows);
      screen.Feed(RenderSymbols(WorkedExample(), kStandardPalette, size, c.true_colour, texts, c.renderer));
      EXPECT_TRUE(screen.faults.empty()) << screen.faults.front();
      EXPECT_EQ(screen.past_right_edge, 0);
      EXPECT_FALSE(screen.text[grid.rows - 1][grid.columns - 1].empty());
    }
    Screen console(grid.columns, grid.rows);
    console.Feed(RenderLinuxConsoleSymbols(WorkedExample(), kStandardPalette, size, texts));
    EXPECT_TRUE(console.faults.empty()) << console.faults.front();
    EXPECT_EQ(console.past_right_edge, 0);
  }
}

// --- The Linux console ---------------------------------------------------

// The Linux console as it reads symbol output: SGR 30-37 and 40-47 with
// bold brightening the foreground and blink the background, its font's
// block characters. Anything it could not show is noted as a fault.
struct ConsoleScreen {
  struct Cell {
    std::string glyph = " ";
    int fg = 7, bg = 0;  // console colours 0-15, brightness included
    bool blink = false;
  };
  ConsoleScreen(int c, int r) : columns(c), rows(r), cells(r, std::vector<Cell>(c)) {}

  void Feed(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
      const unsigned char b = static_cast<unsigned char>(s[i]);
      if (b == 0x1b) {
        std::size_t j = i + 2;
        while (j < s.size() && (s[j] < 0x40 || s[j] > 0x7E)) ++j;
        if (s.substr(i, 2) != "\x1b[" || j >= s.size()) {
          faults.push_back("escape other than CSI");
          return;
        }
        Csi(std::string(s.substr(i + 2, j - i - 2)), s[j]);
        i = j + 1;
        continue;
      }
      const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      const std::string ch(s.substr(i, n));
      i += n;
      static const std::vector<std::string> kGlyphs = {" ", "█", "▀", "▄", "▌", "▐"};
      if (std::find(kGlyphs.begin(), kGlyphs.end(), ch) == kGlyphs.end() &&
          (ch.size() != 1 || ch[0] < 0x21 || ch[0] > 0x7E))
        faults.push_back("character the console's font lacks: " + ch);
      if (row >= rows || column >= columns) {
        faults.push_back("outside the screen");
        continue;
      }
      cells[row][column++] = Cell{ch, fg + (bold ? 8 : 0), bg + (blink ? 8 : 0), blink};
    }
  }

  void Csi(const std::string& params, char final) {
    if (final == 'H') {
      const std::size_t semi = params.find(';');
      row = std::atoi(params.c_str()) - 1;
      column = semi == std::string::npos ? 0 : std::atoi(params.c_str() + semi + 1) - 1;
      return;
    }
    if (final != 'm') {
      faults.push_back(std::string("CSI final ") + final);
      return;
    }
    std::size_t pos = 0;
    while (pos <= params.size()) {
      const std::size_t end = std::min(params.find(';', pos), params.size());
      const int p = std::atoi(params.substr(pos, end - pos).c_str());
      pos = end + 1;
      if (p == 0) {
        fg = 7, bg = 0, bold = blink = false;
      } else if (p == 1 || p == 22) {
        bold = p == 1;
      } else if (p == 5 || p == 25) {
        blink = p == 5;
      } else if (p >= 30 && p <= 37) {
        fg = p - 30;
      } else if (p >= 40 && p <= 47) {
        bg = p - 40;
      } else {
        faults.push_back("SGR " + std::to_string(p));
      }
    }
  }

  // The cell's colours as the console shows them: top left, top right,
  // bottom left, bottom right.
  std::array<int, 4> Quadrants(int r, int c) const {
    const Cell& e = cells[r][c];
    const int f = e.fg, b = e.bg;
    if (e.glyph == "█") return {f, f, f, f};
    if (e.glyph == "▀") return {f, f, b, b};
    if (e.glyph == "▄") return {b, b, f, f};
    if (e.glyph == "▌") return {f, b, f, b};
    if (e.glyph == "▐") return {b, f, b, f};
    return {b, b, b, b};
  }

  int columns, rows;
  std::vector<std::vector<Cell>> cells;
  int row = 0, column = 0, fg = 7, bg = 0;
  bool bold = false, blink = false;
  std::vector<std::string> faults;
};

// The console colour of each palette colour: the same 16, in its order.
constexpr std::array<int, 16> kConsoleIndex = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

TEST(LinuxConsoleSymbols, EachCellShowsTwoPaletteColoursExactly) {
  // At 80 x 24 a cell is 8 x 20 pixels. Every pair of colours as top and
  // bottom, and as left and right, then every colour alone.
  Framebuffer picture;
  auto pattern = [](int k, int x, int y) {
    if (k < 256) return y < 10 ? k / 16 : k % 16;
    if (k < 512) return x < 4 ? (k - 256) / 16 : (k - 256) % 16;
    return k % 16;
  };
  for (int y = 0; y < kScreenHeight; ++y)
    for (int x = 0; x < kScreenWidth; ++x)
      picture.Set(x, y, static_cast<std::uint8_t>(pattern(y / 20 * 80 + x / 8, x % 8, y % 20)));
  ConsoleScreen screen(80, 24);
  screen.Feed(RenderLinuxConsoleSymbols(picture, kStandardPalette, {80, 24}, {}));
  ASSERT_TRUE(screen.faults.empty()) << screen.faults.front();
  for (int r = 0; r < 24; ++r)
    for (int c = 0; c < 80; ++c) {
      const int k = r * 80 + c;
      const std::array<int, 4> expected = {kConsoleIndex[pattern(k, 0, 0)], kConsoleIndex[pattern(k, 7, 0)],
                                           kConsoleIndex[pattern(k, 0, 19)], kConsoleIndex[pattern(k, 7, 19)]};
      ASSERT_EQ(screen.Quadrants(r, c), expected) << "cell " << r << "," << c << ": " << screen.cells[r][c].glyph;
      // Blink only where both colours shown are bright: otherwise the
      // bright one can be the foreground.
      if (screen.cells[r][c].blink) {
        EXPECT_NE(screen.cells[r][c].glyph, "█") << r << "," << c;
        EXPECT_GE(std::min(screen.cells[r][c].fg, screen.cells[r][c].bg), 8) << r << "," << c;
      }
    }
}

TEST(LinuxConsoleSymbols, OnlyTheConsolesGlyphsAndColoursAtEverySize) {
  const auto texts = WorkedExampleTexts();
  for (const auto& [name, picture] : Pictures()) {
    for (const TerminalSize size : {TerminalSize{1, 1}, TerminalSize{20, 10}, TerminalSize{80, 24},
                                    TerminalSize{133, 41}, TerminalSize{700, 300}}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(size.columns) + "x" + std::to_string(size.rows));
      const TerminalSize grid = SymbolGrid(size);
      ConsoleScreen screen(grid.columns, grid.rows);
      screen.Feed(RenderLinuxConsoleSymbols(picture, kStandardPalette, size, texts));
      EXPECT_TRUE(screen.faults.empty()) << screen.faults.front();
    }
  }
  // The labels as text, bright white, at the cells of their pixel positions.
  ConsoleScreen screen(80, 24);
  screen.Feed(RenderLinuxConsoleSymbols(WorkedExample(), kStandardPalette, {80, 24}, texts));
  for (const auto& [r, c, text] : {std::tuple{7, 1, "40%"}, std::tuple{5, 7, "75%"}})
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(screen.cells[r][c + k].glyph, std::string(1, text[k]));
      EXPECT_EQ(screen.cells[r][c + k].fg, 15);
    }
  EXPECT_EQ(screen.cells[5][8].bg, 1) << "the 5 on the red of its bar";
}

TEST(SymbolColours, StandardPaletteMapsToNearestFixedXtermEntries) {
  // Levels of the 6x6x6 cube: 0, 95, 135, 175, 215, 255; 0xAA -> 175, 0x55 -> 95.
  EXPECT_EQ(NearestXterm256(Rgb{0, 0, 0}), 16);
  EXPECT_EQ(NearestXterm256(Rgb{0x00, 0x00, 0xAA}), 16 + 3);           // blue
  EXPECT_EQ(NearestXterm256(Rgb{0xAA, 0x00, 0x00}), 16 + 3 * 36);      // red
  EXPECT_EQ(NearestXterm256(Rgb{0xAA, 0x55, 0x00}), 16 + 3 * 36 + 6);  // brown
  EXPECT_EQ(NearestXterm256(Rgb{0x55, 0x55, 0x55}), 240);              // grey ramp: 88
  EXPECT_EQ(NearestXterm256(Rgb{0xFF, 0xFF, 0xFF}), 231);
  for (const Rgb& c : kStandardPalette) {
    const int n = NearestXterm256(c);
    EXPECT_GE(n, 16);
    for (int i = 16; i < 256; ++i) {
      const Rgb a = Xterm256Colour(n), b = Xterm256Colour(i);
      auto d = [&](Rgb e) { return (e.r - c.r) * (e.r - c.r) + (e.g - c.g) * (e.g - c.g) + (e.b - c.b) * (e.b - c.b); };
      ASSERT_LE(d(a), d(b));
    }
  }
}

// --- The displays --------------------------------------------------------

struct DisplayCase {
  const char* name;
  std::unique_ptr<Display> (*make)(TerminalWriter&);
  std::string close;  // what Close sends
};

std::vector<DisplayCase> Displays() {
  const std::string tail =
      std::string(esc::kClearScreen) + std::string(esc::kCursorHome) + std::string(esc::kShowCursor);
  return {{"kitty", MakeKittyDisplay, std::string(KittyDeleteCommand()) + tail},
          {"sixel", MakeSixelDisplay, tail},
          {"symbols", MakeSymbolsDisplay, std::string(esc::kResetAttributes) + tail}};
}

TEST(TerminalDisplay, OpensShowsFromTheCornerAndClosesInOrder) {
  for (const DisplayCase& c : Displays()) {
    SCOPED_TRACE(c.name);
    FakeTerminal terminal;
    auto display = c.make(terminal);
    ASSERT_TRUE(display->Reserve());
    EXPECT_EQ(terminal.written, "");
    display->Open();
    EXPECT_EQ(terminal.written, std::string(esc::kClearScreen) + std::string(esc::kHideCursor));
    EXPECT_EQ(terminal.flushes, 1);

    terminal.written.clear();
    EXPECT_TRUE(display->Show(WorkedExample(), kStandardPalette));
    EXPECT_EQ(terminal.flushes, 2);
    EXPECT_TRUE(terminal.written.starts_with(esc::kCursorHome));
    EXPECT_TRUE(terminal.written.ends_with(std::string(esc::kSt) + std::string(esc::kCursorHome)) ||
                std::string(c.name) == "symbols");
    EXPECT_TRUE(terminal.written.ends_with(esc::kCursorHome));
    const std::string first = terminal.written;

    // Shown again, as after a resize: kitty places the picture it sent once
    // again by its id; the others send the same picture again.
    terminal.written.clear();
    EXPECT_TRUE(display->Show(WorkedExample(), kStandardPalette));
    if (std::string(c.name) == "kitty")
      EXPECT_EQ(terminal.written, std::string(esc::kCursorHome) + KittyPlaceCommand() + std::string(esc::kCursorHome));
    else
      EXPECT_EQ(terminal.written, first);

    terminal.written.clear();
    display->Close();
    EXPECT_EQ(terminal.written, c.close);
    EXPECT_EQ(terminal.flushes, 4);
  }
}

TEST(TerminalDisplay, SixelIsSentAgainFittedToTheNewSize) {
  FakeTerminal terminal;
  terminal.size = {80, 24, 480, 312};
  auto display = MakeSixelDisplay(terminal);
  ASSERT_TRUE(display->Reserve());
  display->Open();
  auto raster = [&] {
    const auto split = test::SplitTerminalStrings(terminal.written);
    if (split.strings.size() != 1) return std::string("strings: ") + std::to_string(split.strings.size());
    const auto image = test::DecodeSixel(split.strings[0].body);
    return std::to_string(image.width) + "x" + std::to_string(image.height);
  };
  terminal.written.clear();
  EXPECT_TRUE(display->Show(WorkedExample(), kStandardPalette));
  EXPECT_EQ(raster(), "480x294");
  terminal.size = {100, 40, 600, 520};
  terminal.written.clear();
  EXPECT_TRUE(display->Show(WorkedExample(), kStandardPalette));
  EXPECT_EQ(raster(), "600x480");
  terminal.size = {80, 1, 480, 13};
  terminal.written.clear();
  EXPECT_TRUE(display->Show(WorkedExample(), kStandardPalette));
  EXPECT_EQ(terminal.written, std::string(esc::kCursorHome) + std::string(esc::kCursorHome)) << "no room, no picture";
}

TEST(TerminalDisplay, ShowsAChangedPicture) {
  for (const DisplayCase& c : Displays()) {
    SCOPED_TRACE(c.name);
    FakeTerminal terminal;
    auto display = c.make(terminal);
    ASSERT_TRUE(display->Reserve());
    display->Open();
    EXPECT_TRUE(display->Show(WorkedExample(), kStandardPalette));
    const std::string first = terminal.written;
    terminal.written.clear();
    display->Open();
    EXPECT_TRUE(display->Show(ExpectedChart({{40, 50}, {80, 100}}), kStandardPalette));
    EXPECT_NE(terminal.written, first);
  }
}

TEST(SymbolsDisplay, WritesTheTextsItWasToldOfAtTheCurrentSize) {
  FakeTerminal terminal;
  auto display = MakeSymbolsDisplay(terminal);
  display->Open();
  display->Text(10, 152, "40%", kLabelColour);
  display->Text(60, 105, "75%", kLabelColour);
  EXPECT_TRUE(display->Show(WorkedExample(), kStandardPalette));
  {
    Screen screen(80, 24);
    screen.Feed(terminal.written);
    EXPECT_EQ(screen.Cells(7, 1, 3), "40%");
    EXPECT_EQ(screen.Cells(5, 7, 3), "75%");
    EXPECT_EQ(screen.row, 0);  // cursor left in the corner
    EXPECT_EQ(screen.column, 0);
  }
  // Resized to 40 x 12: the picture and its texts follow.
  terminal.size = {40, 12};
  terminal.written.clear();
  EXPECT_TRUE(display->Show(WorkedExample(), kStandardPalette));
  {
    Screen screen(40, 12);
    screen.Feed(terminal.written);
    EXPECT_TRUE(screen.faults.empty());
    EXPECT_EQ(screen.past_right_edge, 0);
    EXPECT_EQ(screen.Cells(3, 0, 3), "40%");  // (10 * 40 / 640, 152 * 12 / 480) = (0, 3)
    EXPECT_EQ(screen.Cells(2, 3, 3), "75%");  // (3, 2)
  }
  // Opened again: the texts of the earlier picture are gone.
  display->Open();
  terminal.written.clear();
  EXPECT_TRUE(display->Show(Framebuffer{}, kStandardPalette));
  EXPECT_EQ(terminal.written.find("40%"), std::string::npos);
}

// --- Test support --------------------------------------------------------

TEST(ExpectedChart, FollowsTheBarGeometry) {
  const Framebuffer fb = WorkedExample();
  struct Point {
    int x, y;
    std::uint8_t colour;
  };
  const Point points[] = {
      {5, 147, 1},  {55, 147, 1}, {5, 200, 1},  {105, 200, 1}, {55, 5, 1},    {105, 5, 1},
      {30, 147, 1}, {6, 148, 4},  {54, 199, 4}, {56, 6, 4},    {104, 199, 4}, {80, 104, 4},
      {4, 147, 0},  {5, 146, 0},  {54, 4, 0},   {106, 100, 0}, {30, 201, 0},  {55, 4, 0},
  };
  for (const Point& p : points) EXPECT_EQ(fb.At(p.x, p.y), p.colour) << p.x << "," << p.y;
  // Labels: some pixel of colour 1 in each label cell, none of colour 1
  // inside the bars elsewhere.
  int label1 = 0, label2 = 0, stray = 0;
  for (int y = 148; y < 200; ++y)
    for (int x = 6; x < 55; ++x) {
      const bool in_label = x >= 10 && x < 34 && y >= 152 && y < 160;
      if (fb.At(x, y) == 1) (in_label ? label1 : stray)++;
    }
  for (int y = 105; y < 113; ++y)
    for (int x = 60; x < 84; ++x) label2 += fb.At(x, y) == 1;
  EXPECT_GT(label1, 10);
  EXPECT_GT(label2, 10);
  EXPECT_EQ(stray, 0);
}

TEST(ExpectedChart, SmallBarsFillOnlyTheirInside) {
  // Heights 3 and 1 (value 0 of height 0 as well): rows 198-199 filled for
  // height 3, nothing for height 1 or 0, nothing outside the bars.
  const Framebuffer fb = ExpectedChart({{200, 100}, {6, 3}, {2, 1}, {0, 0}});
  int red_outside = 0;
  for (int y = 0; y < kScreenHeight; ++y)
    for (int x = 0; x < kScreenWidth; ++x) {
      const bool inside_tall = x > 5 && x < 55 && y > 5 && y < 200;
      const bool inside_3 = x > 55 && x < 105 && y > 197 && y < 200;
      if (fb.At(x, y) == 4 && !inside_tall && !inside_3) ++red_outside;
    }
  EXPECT_EQ(red_outside, 0);
  EXPECT_EQ(fb.At(56, 198), 4);
  EXPECT_EQ(fb.At(104, 199), 4);
  EXPECT_EQ(fb.At(56, 197), 1);   // top edge of height 3
  EXPECT_EQ(fb.At(106, 199), 1);  // height 1: top edge at 199
  EXPECT_EQ(fb.At(180, 199), 0);  // height 0: a line along the baseline only
  EXPECT_EQ(fb.At(180, 200), 1);
}

}  // namespace
}  // namespace barchart::platform
