// The text symbols: what they send, read by libvterm.
#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "display_examples.h"
#include "platform/displays/encoders.h"
#include "platform/displays/symbols/symbol_grid.h"
#include "terminal_screen.h"

namespace barchart::platform {
namespace {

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
    test::TerminalScreen screen(80, 24);
    screen.Feed(RenderSymbols(WorkedExample(), kStandardPalette, {80, 24}, c.true_colour, texts, c.renderer));
    EXPECT_TRUE(screen.Faults().empty()) << screen.Faults().front();
    EXPECT_EQ(screen.LineFeeds(), 0);
    EXPECT_EQ(screen.PastRightEdge(), 0);
    EXPECT_EQ(c.true_colour, screen.TrueColourSeen());
    EXPECT_EQ(!c.true_colour, screen.IndexedSeen());
    // Each label at the cell of its pixel position: (x * 80 / 640, y * 24 / 480).
    EXPECT_EQ(screen.Cells(7, 1, 3), "40%") << screen.Cells(7, 0, 80);
    EXPECT_EQ(screen.Cells(5, 7, 3), "75%") << screen.Cells(5, 0, 80);
    // ... on the red of its bar, so that it stays readable.
    const std::string red = c.true_colour ? "2;170;0;0;" : std::to_string(NearestXterm256(kStandardPalette[4])) + ";";
    EXPECT_EQ(screen.Background(7, 1), c.true_colour ? red : "5;" + red);
    EXPECT_EQ(screen.Background(5, 8), c.true_colour ? red : "5;" + red);
    // Every row was drawn to the right edge.
    for (int r = 0; r < 24; ++r) EXPECT_EQ(screen.Text(r, 79).empty(), false);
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
    test::TerminalScreen screen(80, 24);
    screen.Feed(RenderSymbols(picture, kStandardPalette, {80, 24}, true, texts, SymbolRenderer::kHalfBlocks));
    EXPECT_EQ(screen.Cells(0, 0, 2), "ab");
    EXPECT_EQ(screen.Background(0, 0), c.under_first);
    EXPECT_EQ(screen.Background(0, 1), c.under_second);
  }
}

// Where a cell is narrower or lower than a character of the picture's font,
// the text written over the symbols covers less than the character's pixels:
// none of them may be left around it.
TEST(SymbolPicture, NoGlyphIsLeftBesideTheLabelsAtAnySize) {
  const auto texts = WorkedExampleTexts();
  for (const TerminalSize size : {TerminalSize{80, 24}, TerminalSize{120, 40}, TerminalSize{200, 60}}) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
    for (const SymbolCase& c : kSymbolCases) {
      SCOPED_TRACE(c.name);
      test::TerminalScreen screen(size.columns, size.rows);
      screen.Feed(RenderSymbols(WorkedExample(), kStandardPalette, size, c.true_colour, texts, c.renderer));
      const std::string red =
          c.true_colour ? "2;170;0;0;" : "5;" + std::to_string(NearestXterm256(kStandardPalette[4])) + ";";
      // Every cell wholly inside bar 1 (x 6-54, y 148-199) and bar 2 (x
      // 56-104, y 6-199) shows nothing but red, the labels' own cells aside.
      for (const auto& [left, right, top] : {std::tuple{6, 54, 148}, std::tuple{56, 104, 6}}) {
        for (int r = (top * size.rows + 479) / 480; (r + 1) * 480 / size.rows <= 200; ++r) {
          for (int col = (left * size.columns + 639) / 640; (col + 1) * 640 / size.columns <= right + 1; ++col) {
            const std::string text = screen.Text(r, col);
            if (text != " " && text != "\u2588" && text != "\u2580" && text != "\u2584" && text != "\u258C" &&
                text != "\u2590")
              continue;  // a label's character
            const bool red_only = (text == " " || screen.Foreground(r, col) == red) &&
                                  (text == "\u2588" || screen.Background(r, col) == red);
            EXPECT_TRUE(red_only) << "row " << r << " column " << col << ": " << text << " on "
                                  << screen.Background(r, col) << " in " << screen.Foreground(r, col);
          }
        }
      }
    }
  }
}

// A terminal without UTF-8: nothing but ASCII, each cell a space in the
// colour that covers most of it, the labels as text on their bars.
TEST(SymbolPicture, WithoutUtf8EachCellASpaceInItsColour) {
  struct Case {
    const char* name;
    bool true_colour, sixteen;
    std::string red;  // how the bars' inside is set
  };
  const Case cases[] = {
      {"24-bit", true, false, "2;170;0;0;"},
      {"256 colours", false, false, "5;" + std::to_string(NearestXterm256(kStandardPalette[4])) + ";"},
      {"16 colours", false, true, "5;1;"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = RenderSymbols(WorkedExample(), kStandardPalette, {80, 24}, c.true_colour, c.sixteen,
                                            WorkedExampleTexts(), SymbolRenderer::kCellColours);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; }));
    test::TerminalScreen screen(80, 24);
    screen.Feed(bytes);
    EXPECT_TRUE(screen.Faults().empty()) << screen.Faults().front();
    EXPECT_EQ(screen.Cells(7, 1, 3), "40%");
    EXPECT_EQ(screen.Cells(5, 7, 3), "75%");
    for (int r = 0; r < 24; ++r)
      for (int col = 0; col < 80; ++col) {
        const bool label = (r == 7 && col >= 1 && col < 4) || (r == 5 && col >= 7 && col < 10);
        if (!label) {
          ASSERT_EQ(screen.Text(r, col), " ") << r << "," << col;
        }
        // Bar 2 (x 55-105) fills most of columns 7-12 down to row 9 (y 200).
        const bool inside = col >= 7 && col <= 12 && r <= 9;
        if (inside) {
          EXPECT_EQ(screen.Background(r, col), c.red) << r << "," << col;
        }
        if (col == 40) {
          EXPECT_NE(screen.Background(r, col), c.red) << r;
        }
      }
  }
}

TEST(SymbolPicture, BarHeightsKeepTheirProportion) {
  // Half blocks at 80 x 24: each half cell is 8 x 10 pixels. The tall bar
  // (rows 5-200) is coloured in cells of rows 0-9, the 53-pixel bar
  // (rows 147-200) only in rows 7-9; below row 10 all is black.
  test::TerminalScreen screen(80, 24);
  screen.Feed(RenderSymbols(WorkedExample(), kStandardPalette, {80, 24}, true, {}, SymbolRenderer::kHalfBlocks));
  auto black = [&](int r, int c) { return screen.Text(r, c) == " " && screen.Background(r, c) == "2;0;0;0;"; };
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
      test::TerminalScreen screen(size.columns, size.rows);
      screen.Feed(RenderSymbols(WorkedExample(), kStandardPalette, size, c.true_colour, texts, c.renderer));
      EXPECT_TRUE(screen.Faults().empty()) << screen.Faults().front();
      EXPECT_EQ(screen.LineFeeds(), 0);
      EXPECT_EQ(screen.PastRightEdge(), 0);
    }
  }
  test::TerminalScreen screen(20, 10);
  screen.Feed(RenderSymbols(WorkedExample(), kStandardPalette, {20, 10}, true, texts, SymbolRenderer::kHalfBlocks));
  EXPECT_EQ(screen.Text(9, 19), "2");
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
      test::TerminalScreen screen(grid.columns, grid.rows);
      screen.Feed(RenderSymbols(WorkedExample(), kStandardPalette, size, c.true_colour, texts, c.renderer));
      EXPECT_TRUE(screen.Faults().empty()) << screen.Faults().front();
      EXPECT_EQ(screen.PastRightEdge(), 0);
      EXPECT_FALSE(screen.Text(grid.rows - 1, grid.columns - 1).empty());
    }
    test::TerminalScreen console(grid.columns, grid.rows);
    console.Feed(RenderLinuxConsoleSymbols(WorkedExample(), kStandardPalette, size, texts));
    EXPECT_TRUE(console.Faults().empty()) << console.Faults().front();
    EXPECT_EQ(console.PastRightEdge(), 0);
  }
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

}  // namespace
}  // namespace barchart::platform
