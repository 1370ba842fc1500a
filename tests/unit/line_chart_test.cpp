// The chart on a terminal without colours: what it sends, read by libvterm.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display_examples.h"
#include "platform/displays/encoders.h"
#include "terminal_screen.h"

namespace barchart::platform {
namespace {

std::string LineChart(const Framebuffer& picture, TerminalSize size, const std::vector<PictureText>& texts) {
  return RenderSymbols(picture, kStandardPalette, size, false, texts, SymbolRenderer::kLines);
}

// A cell as a person sees it: its character, in brackets where reversed.
std::string Seen(const test::TerminalScreen& screen, int row, int column) {
  std::string cell = screen.Reverse(row, column) ? "[" : "";
  cell += screen.Cells(row, column, 1);
  if (screen.Reverse(row, column)) cell += ']';
  return cell;
}

// Every byte 7-bit, and the line set, once chosen, always put back.
void ExpectSevenBitWithTheSetPutBack(const std::string& bytes) {
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; }));
  const std::size_t lines = bytes.rfind("\x1b(0");
  ASSERT_NE(lines, std::string::npos);
  EXPECT_NE(bytes.find("\x1b(B", lines), std::string::npos);
}

TEST(LineChart, BarsReversedTheirOutlinesAsLinesTheLabelsAsText) {
  // At 80 x 24 a cell is 8 x 20 pixels. Bar 1 (x 5-55, y 147-200) and bar 2
  // (x 55-105, y 5-200) share the edge x = 55, in column 6.
  const std::string bytes = LineChart(WorkedExample(), {80, 24}, WorkedExampleTexts());
  ExpectSevenBitWithTheSetPutBack(bytes);
  test::TerminalScreen screen(80, 24, test::TerminalModel::kXterm);
  screen.Feed(bytes);
  struct Cell {
    int row, column;
    const char* seen;
  };
  static constexpr Cell kCells[] = {
      {0, 6, "┌"},   {0, 7, "[─]"}, {0, 12, "[─]"}, {0, 13, "┐"},   // bar 2's top
      {3, 6, "│"},   {3, 9, "[ ]"}, {3, 13, "│"},   {3, 3, " "},    // bar 1 not yet
      {5, 7, "[7]"}, {5, 8, "[5]"}, {5, 9, "[%]"},                  // its label
      {7, 0, "┌"},   {7, 1, "[4]"}, {7, 3, "[%]"},  {7, 4, "[─]"},  // bar 1's top and label
      {7, 6, "[┤]"}, {8, 6, "[│]"}, {9, 3, "[ ]"},  {9, 0, "│"},    // the edge between
      {10, 0, "└"},  {10, 3, "─"},  {10, 6, "┴"},   {10, 13, "┘"},  // the baseline
      {11, 3, " "},  {9, 14, " "},  {23, 79, " "},
  };
  for (const Cell& c : kCells) EXPECT_EQ(Seen(screen, c.row, c.column), c.seen) << c.row << "," << c.column;
}

TEST(LineChart, BarsOfEqualHeightAreKeptApartAndEveryTerminalSizeFits) {
  const Framebuffer three_equal = test::ExpectedChart({{9, 100}, {9, 100}, {9, 100}});
  const std::vector<PictureText> kLabels = {{10, 105, "9%", 1}, {60, 105, "9%", 1}, {110, 105, "9%", 1}};
  for (const TerminalSize size : {TerminalSize{80, 24}, TerminalSize{132, 24}, TerminalSize{20, 10}}) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
    const std::string bytes = LineChart(three_equal, size, kLabels);
    ExpectSevenBitWithTheSetPutBack(bytes);
    test::TerminalScreen screen(size.columns, size.rows);
    screen.Feed(bytes);
    EXPECT_EQ(screen.LineFeeds(), 0);
    EXPECT_EQ(screen.PastRightEdge(), 0);
    // Below the labels (y = 170): each of the four edges a line (the shared ones in
    // reverse video, between the insides), and every bar's inside reversed.
    const int row = 170 * size.rows / 480;
    int edges = 0;
    std::string reversed;
    for (int c = 0; c < size.columns; ++c) {
      edges += screen.Cells(row, c, 1) == "│";
      reversed += screen.Reverse(row, c) ? '#' : '.';
    }
    EXPECT_EQ(edges, 4) << screen.Row(row);
    const std::size_t first = reversed.find('#'), last = reversed.rfind('#');
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(reversed.substr(first, last - first).find('.'), std::string::npos) << reversed;
    EXPECT_GE(last - first, static_cast<std::size_t>(size.columns) * 140 / 640) << reversed;
  }
}

}  // namespace
}  // namespace barchart::platform
