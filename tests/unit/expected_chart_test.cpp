// The chart the tests expect, modelled from the layout rules: checked
// against points of its geometry.
#include <gtest/gtest.h>

#include "display_examples.h"
#include "expected_chart.h"
#include "platform/graphics/framebuffer.h"

namespace barchart::platform {
namespace {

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
  const Framebuffer fb = test::ExpectedChart({{200, 100}, {6, 3}, {2, 1}, {0, 0}});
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
