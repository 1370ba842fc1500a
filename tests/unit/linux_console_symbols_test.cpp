// The text symbols for the Linux console, read as the console shows them.
#include <algorithm>
#include <array>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "display_examples.h"
#include "platform/displays/encoders.h"
#include "platform/displays/symbols/symbol_grid.h"
#include "terminal_screen.h"

namespace barchart::platform {
namespace {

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
  test::TerminalScreen screen(80, 24, test::TerminalModel::kLinuxConsole);
  screen.Feed(RenderLinuxConsoleSymbols(picture, kStandardPalette, {80, 24}, {}));
  ASSERT_TRUE(screen.Faults().empty()) << screen.Faults().front();
  for (int r = 0; r < 24; ++r)
    for (int c = 0; c < 80; ++c) {
      const int k = r * 80 + c;
      const std::array<int, 4> expected = {kConsoleIndex[pattern(k, 0, 0)], kConsoleIndex[pattern(k, 7, 0)],
                                           kConsoleIndex[pattern(k, 0, 19)], kConsoleIndex[pattern(k, 7, 19)]};
      ASSERT_EQ(screen.Quadrants(r, c), expected) << "cell " << r << "," << c << ": " << screen.Console(r, c).glyph;
      // Blink only where both colours shown are bright: otherwise the
      // bright one can be the foreground.
      if (screen.Console(r, c).blink) {
        EXPECT_NE(screen.Console(r, c).glyph, "█") << r << "," << c;
        EXPECT_GE(std::min(screen.Console(r, c).fg, screen.Console(r, c).bg), 8) << r << "," << c;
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
      test::TerminalScreen screen(grid.columns, grid.rows, test::TerminalModel::kLinuxConsole);
      screen.Feed(RenderLinuxConsoleSymbols(picture, kStandardPalette, size, texts));
      EXPECT_TRUE(screen.Faults().empty()) << screen.Faults().front();
    }
  }
  // The labels as text, bright white, at the cells of their pixel positions.
  test::TerminalScreen screen(80, 24, test::TerminalModel::kLinuxConsole);
  screen.Feed(RenderLinuxConsoleSymbols(WorkedExample(), kStandardPalette, {80, 24}, texts));
  for (const auto& [r, c, text] : {std::tuple{7, 1, "40%"}, std::tuple{5, 7, "75%"}})
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(screen.Console(r, c + k).glyph, std::string(1, text[k]));
      EXPECT_EQ(screen.Console(r, c + k).fg, 15);
    }
  EXPECT_EQ(screen.Console(5, 8).bg, 1) << "the 5 on the red of its bar";
}

}  // namespace
}  // namespace barchart::platform
