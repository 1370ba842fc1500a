// The chart a run should show, modelled from the layout rules alone (not by
// calling the program's drawing code), for comparing pictures.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/graphics/framebuffer.h"

namespace barchart::test {

struct ExpectedColumn {
  std::uint8_t value = 0;
  std::uint8_t height = 0;  // the scaled height, 0 to 100
};

// Up to five columns, in order. A column whose value is the largest gets the
// tall outline from y = 5. Every bar with an inside has exactly its inside
// filled (also bars of height 2 to 5); a bar of height 0 or 1 has none, and
// nothing outside the bars is filled. Labels are drawn last, their unset
// glyph pixels leaving the picture as it was.
platform::Framebuffer ExpectedChart(const std::vector<ExpectedColumn>& columns);

}  // namespace barchart::test
