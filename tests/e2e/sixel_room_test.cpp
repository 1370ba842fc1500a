// The sixel picture at the size a terminal really has: the real program in a
// pseudo-terminal of each size, told its pixels by the window size, by its
// answers to the queries, or not at all, and a resize at the key wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sixel_terminal.h"

namespace barchart::test {
namespace {

using platform::kScreenHeight;
using platform::kScreenWidth;

// The room is the screen's height less one text row: a picture reaching into
// the last row scrolls the screen. The picture fills it in whole bands of
// six rows, up to its 480, and is as wide as the screen, up to its 640.
TEST_F(SixelTerminal, ThePictureFillsTheRoomAboveTheLastTextRowWithTheChartsTopRows) {
  struct Size {
    int cols, rows, cell_width, cell_height;
  };
  const std::vector<Size> sizes = {
      {80, 24, 6, 13}, {80, 24, 8, 16}, {40, 10, 6, 13}, {100, 40, 6, 13}, {132, 50, 10, 20}};
  for (const Size& z : sizes) {
    for (Pixels pixels : {Pixels::kWindowSize, Pixels::kQueries, Pixels::kNone}) {
      SCOPED_TRACE(std::to_string(z.cols) + "x" + std::to_string(z.rows) + " cells of " + std::to_string(z.cell_width) +
                   "x" + std::to_string(z.cell_height) + ", " + Name(pixels));
      PtySession& s = Start(Options(z.cols, z.rows, z.cell_width, z.cell_height, pixels));
      ASSERT_TRUE(s.Send(kAnswers));
      ASSERT_TRUE(WaitForSixels(s, 1)) << s.Screen();
      const int row_pixels = pixels == Pixels::kNone ? 10 : z.cell_height;
      const int room = (z.rows - 1) * row_pixels;
      const int width = pixels == Pixels::kNone ? kScreenWidth : std::min(kScreenWidth, z.cols * z.cell_width);
      const std::vector<SixelImage> images = SixelImages(s);
      ASSERT_EQ(images.size(), 1u);
      const SixelImage& image = images[0];
      EXPECT_LE(image.height, std::min(room, kScreenHeight));
      EXPECT_GE(image.height, std::min(room - 5, kScreenHeight));
      EXPECT_EQ(image.height % 6, 0);
      EXPECT_EQ(image.width, width);
      EXPECT_EQ(Difference(image, WorkedExample()), "");
      EXPECT_EQ(s.AttributeQueries(), 1);
      EXPECT_EQ(s.PixelQueries(), pixels == Pixels::kWindowSize ? 0 : 2)
          << "asked only where the window size says nothing";
      ASSERT_TRUE(s.Send("x"));
      ExpectExitCode(s, 0);
      ExpectTerminalAsFound(s);
    }
  }
}

// A window size with pixels in one dimension only does not tell the size:
// the queries are sent as where it holds none, and the picture fitted to
// their answers.
TEST_F(SixelTerminal, AWindowSizeWithPixelsInOneDimensionOnlyStillAsksTheQueries) {
  struct Case {
    const char* name;
    int width_px, height_px;
  };
  for (const Case& c : {Case{"the width only", 80 * 6, 0}, Case{"the height only", 0, 24 * 13}}) {
    SCOPED_TRACE(c.name);
    PtyOptions o = Options(80, 24, 6, 13, Pixels::kQueries);
    o.width_px = c.width_px;
    o.height_px = c.height_px;
    PtySession& s = Start(std::move(o));
    EXPECT_EQ(s.PixelQueries(), 2);
    ASSERT_TRUE(s.Send(kAnswers));
    ASSERT_TRUE(WaitForSixels(s, 1)) << s.Screen();
    const SixelImage image = SixelImages(s).back();
    EXPECT_EQ(image.width, 480);
    EXPECT_EQ(image.height, 294);  // 299 rows of room
    EXPECT_EQ(Difference(image, WorkedExample()), "");
    ASSERT_TRUE(s.Send("x"));
    ExpectExitCode(s, 0);
    ExpectTerminalAsFound(s);
  }
}

// Cells of a fraction of a pixel (9.025 wide, as in xterm.js): the room is
// the screen's 632 pixels, not 70 whole cells of 9.
TEST_F(SixelTerminal, AFractionalCellLosesNoPixelOfTheScreensWidth) {
  PtyOptions o = Options(70, 24, 0, 0, Pixels::kNone);
  o.width_px = 632;
  o.height_px = 432;
  PtySession& s = Start(std::move(o));
  ASSERT_TRUE(s.Send(kAnswers));
  ASSERT_TRUE(WaitForSixels(s, 1)) << s.Screen();
  const SixelImage image = SixelImages(s).back();
  EXPECT_EQ(image.width, 632);
  EXPECT_EQ(image.height, 414);
  EXPECT_EQ(Difference(image, WorkedExample()), "");
  ASSERT_TRUE(s.Send("x"));
  ExpectExitCode(s, 0);
  ExpectTerminalAsFound(s);
}

TEST_F(SixelTerminal, AResizeAtTheKeyWaitSendsThePictureAgainFittedToTheNewSize) {
  for (Pixels pixels : {Pixels::kWindowSize, Pixels::kQueries}) {
    SCOPED_TRACE(Name(pixels));
    PtySession& s = Start(Options(80, 24, 6, 13, pixels));
    ASSERT_TRUE(s.Send(kAnswers));
    ASSERT_TRUE(WaitForSixels(s, 1)) << s.Screen();
    struct Step {
      int cols, rows, width, height;
    };
    // 100 x 40 has room for all of it; 40 x 10 has 117 rows, above the baseline.
    for (const Step& step : {Step{100, 40, 600, 480}, Step{40, 10, 240, 114}}) {
      const std::size_t shown = SixelImages(s).size();
      ASSERT_TRUE(s.Resize(step.cols, step.rows));
      ASSERT_TRUE(WaitForSixels(s, shown + 1)) << s.Screen();
      const SixelImage image = SixelImages(s).back();
      EXPECT_EQ(image.width, step.width);
      EXPECT_EQ(image.height, step.height);
      EXPECT_EQ(Difference(image, WorkedExample()), "");
    }
    ASSERT_TRUE(s.Send("x"));
    ExpectExitCode(s, 0);
    ExpectTerminalAsFound(s);
  }
}

}  // namespace
}  // namespace barchart::test
