/*
 * Paints a bar chart into a fresh framebuffer from fixed coordinates, to serve as a reference
 * picture. A first pass fills each bar's inside and then draws its outline; a second pass writes
 * the percentage labels on top. Both passes write through one helper that drops pixels out of
 * bounds. An empty list gives an untouched framebuffer.
 */
#include "expected_chart.h"

#include <algorithm>
#include <cassert>
#include <string>

#include "platform/graphics/font8x8.h"

namespace barchart::test {
namespace {

constexpr int kBaseline = 200;
constexpr int kTallTop = 5;
constexpr int kFirstLeft = 5;
constexpr int kBarWidth = 50;
constexpr int kLabelShift = 5;
constexpr std::uint8_t kOutline = 1;
constexpr std::uint8_t kInside = 4;

void Put(platform::Framebuffer& fb, int x, int y, std::uint8_t colour) {
  if (platform::Framebuffer::InBounds(x, y)) fb.Set(x, y, colour);
}

}  // namespace

platform::Framebuffer ExpectedChart(const std::vector<ExpectedColumn>& columns) {
  assert(columns.size() <= 5);
  platform::Framebuffer fb;
  std::uint8_t largest = 0;
  for (const ExpectedColumn& c : columns) largest = std::max(largest, c.value);

  for (std::size_t i = 0; i < columns.size(); ++i) {
    const ExpectedColumn& c = columns[i];
    assert(c.height <= 100);
    const int left = kFirstLeft + kBarWidth * static_cast<int>(i);
    // Neighbours share an edge column: bar 0 spans x 5 to 55 and bar 1 starts at 55.
    const int right = left + kBarWidth;
    // A height of 40 that is not the largest value gives top 160, with rows 161 to 199 inside.
    const int top = c.value == largest ? kTallTop : kBaseline - c.height;
    for (int y = top + 1; y < kBaseline; ++y)
      for (int x = left + 1; x < right; ++x) Put(fb, x, y, kInside);
    for (int x = left; x <= right; ++x) {
      Put(fb, x, top, kOutline);
      Put(fb, x, kBaseline, kOutline);
    }
    for (int y = top; y <= kBaseline; ++y) {
      Put(fb, left, y, kOutline);
      Put(fb, right, y, kOutline);
    }
  }
  // Labels over everything: no later bar reaches a label of an earlier one.
  const auto& font = platform::DefaultFont();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string label = std::to_string(columns[i].value) + "%";
    const int x0 = kFirstLeft + kBarWidth * static_cast<int>(i) + kLabelShift;
    // The label follows the scaled height, not top, so height 100 puts it at y 105 even inside the
    // tall outline.
    const int y0 = kBaseline - columns[i].height + kLabelShift;
    for (std::size_t k = 0; k < label.size(); ++k) {
      const auto& glyph = font[static_cast<std::uint8_t>(label[k])];
      for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 8; ++col)
          if (glyph[row] & (0x80 >> col)) Put(fb, x0 + 8 * static_cast<int>(k) + col, y0 + row, kOutline);
    }
  }
  return fb;
}

}  // namespace barchart::test
