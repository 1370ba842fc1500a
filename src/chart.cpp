#include "chart.h"

#include <cstdint>
#include <string_view>

#include "platform/console/operations.h"
#include "platform/graphics/graph.h"

namespace barchart {

using namespace platform;

namespace {

constexpr int kBaseline = 200;
constexpr int kMaximumTop = 5;
constexpr int kShift = 5;  // from a bar's corner to its fill seed and label
constexpr std::uint8_t kBarStep = 50;
constexpr std::uint16_t kDrawColour = 1;
constexpr std::uint16_t kFillColour = 4;

// The value in decimal digits followed by "%".
struct Label {
  char text[5];
  std::uint8_t length = 0;
  std::string_view View() const { return {text, length}; }
};

Label LabelText(std::uint8_t value) {
  Label label;
  if (value >= 100) label.text[label.length++] = static_cast<char>('0' + value / 100);
  if (value >= 10) label.text[label.length++] = static_cast<char>('0' + value / 10 % 10);
  label.text[label.length++] = static_cast<char>('0' + value % 10);
  label.text[label.length++] = '%';
  return label;
}

}  // namespace

void DrawChart(const ColumnTable& table) {
  DrawBars(table);
  ReadKey();
  CloseGraph();
}

void DrawBars(const ColumnTable& table) {
  std::int16_t GraphDriver = Detect;
  std::int16_t GraphMode = 0;
  std::uint8_t BarLeft = 0;
  std::uint8_t BarRight = 0;
  std::uint8_t BarTop = 0;

  InitGraph(GraphDriver, GraphMode, "");
  SetColor(kDrawColour);
  SetLineStyle(SolidLn, 0, 14);  // refused: lines stay 1 pixel wide
  SetFillStyle(SolidFill, kFillColour);
  BarLeft = 5;
  BarRight = 55;

  if (table.Count >= 1) {
    for (std::uint8_t column = 1;; ++column) {
      const std::uint8_t height = table.Height[column];
      const bool maximum = table.Value[column] == table.MaxValue;
      BarTop = static_cast<std::uint8_t>(kBaseline - height);
      Rectangle(BarLeft, maximum ? kMaximumTop : BarTop, BarRight, kBaseline);

      // The fill seed stands 5 pixels into the bar. A bar of height 5 or
      // less is lower than that: its seed moves up onto the inside's last
      // row, and a bar with no inside (height 0 or 1) gets no fill, so that
      // nothing around the bars is ever filled.
      int seed_y = BarTop + kShift;
      if (maximum || height >= 2) {
        if (seed_y > kBaseline - 1) seed_y = kBaseline - 1;
        FloodFill(BarLeft + kShift, seed_y, kDrawColour);
      }

      OutTextXY(BarLeft + kShift, BarTop + kShift, LabelText(table.Value[column]).View());
      BarLeft = static_cast<std::uint8_t>(BarLeft + kBarStep);
      BarRight = static_cast<std::uint8_t>(BarRight + kBarStep);
      if (column == table.Count) break;
    }
  }
}

}  // namespace barchart
