// The kitty picture at the size a terminal really has: the real program in a
// pseudo-terminal of each size, told its pixels by the window size, by its
// answers to the queries, or not at all. The picture is sent once; what a
// kitty terminal shows of it is its one placement's source rectangle, read
// back as kitty keeps placements.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "picture_decode.h"
#include "picture_terminal.h"

namespace barchart::test {
namespace {

using platform::Framebuffer;
using platform::kScreenHeight;
using platform::kScreenWidth;

// Where the terminal tells its pixels: in the window size (there also a pixel
// short of whole cells, as a window that is not a whole number of cells
// tall), in the answers to the queries, or nowhere.
enum class Pixels { kWindowSize, kWindowSizeAPixelShort, kWidthOnlyInWindowSize, kQueries, kNone };

std::vector<KittyCommand> Commands(const PtySession& s) {
  return DecodeKitty(SplitTerminalStrings(s.RawOutput()).strings);
}

int Transmissions(const PtySession& s) {
  const std::vector<KittyCommand> commands = Commands(s);
  return static_cast<int>(std::count_if(commands.begin(), commands.end(),
                                        [](const KittyCommand& c) { return c.Key("a") == "T" || c.Key("a") == "t"; }));
}

// Empty when the placement shows the expected picture's top-left part of
// width x height, pixel for pixel.
std::string Difference(const KittyPlacement& shown, const Framebuffer& expected, int width, int height) {
  if (!shown.error.empty()) return shown.error;
  if (shown.width != width || shown.height != height)
    return "shows " + std::to_string(shown.width) + "x" + std::to_string(shown.height) + ", not " +
           std::to_string(width) + "x" + std::to_string(height);
  int wrong = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
      wrong += platform::Rgb{shown.rgb[at], shown.rgb[at + 1], shown.rgb[at + 2]} !=
               platform::kStandardPalette[expected.At(x, y)];
    }
  return wrong == 0 ? "" : std::to_string(wrong) + " pixels differ";
}

class KittyTerminal : public PictureTerminal {
 protected:
  PtyOptions Options(int cols, int rows, int cell_width, int cell_height, Pixels pixels) const {
    PtyOptions o = ProgramOptions(cols, rows);
    SetEnv(o, "TERM", "xterm-kitty");
    if (pixels != Pixels::kNone) {
      o.cell_width = cell_width;
      o.cell_height = cell_height;
    }
    o.pixels_in_window_size = pixels == Pixels::kWindowSize;
    if (pixels == Pixels::kWindowSizeAPixelShort) {
      o.width_px = cols * cell_width;
      o.height_px = rows * cell_height - 1;
    }
    if (pixels == Pixels::kWidthOnlyInWindowSize) o.width_px = cols * cell_width;
    o.answers_pixel_queries = pixels == Pixels::kQueries || pixels == Pixels::kWidthOnlyInWindowSize;
    return o;
  }

  // The picture placed count times (its transmission the first), then the
  // cursor hidden in the top-left corner.
  static bool WaitForPlacements(PtySession& s, std::size_t count) {
    return s.WaitFor([&] {
      std::size_t placed = 0;
      for (const KittyCommand& c : Commands(s)) placed += c.Key("a") == "T" || c.Key("a") == "p";
      return placed >= count && !s.CursorVisible() && s.Cursor().row == 0 && s.Cursor().col == 0 &&
             s.RawOutput().ends_with("\x1b[H");
    });
  }
};

// The room is the screen's height less one text row, in whole pixels, and
// its width, each at most the picture's; where nothing tells the size, all
// of it is placed.
TEST_F(KittyTerminal, ThePictureShowsOnlyWhatFitsAboveTheLastTextRow) {
  struct Case {
    const char* name;
    int cols, rows, cell_width, cell_height;
    Pixels pixels;
    int width, height;  // shown
    int pixel_queries;
  };
  const std::vector<Case> cases = {
      {"80x24 of 9x18, a 720x432 window", 80, 24, 9, 18, Pixels::kWindowSize, 640, 414, 0},
      {"120x40 of 9x18: room for all of it", 120, 40, 9, 18, Pixels::kWindowSize, 640, 480, 0},
      {"80x24 over 720x479: the last row begins at 459.04", 80, 24, 9, 20, Pixels::kWindowSizeAPixelShort, 640, 459, 0},
      {"60x24 of 9x18: narrower than the picture", 60, 24, 9, 18, Pixels::kWindowSize, 540, 414, 0},
      {"80x24 of 9x18 told by the answers", 80, 24, 9, 18, Pixels::kQueries, 640, 414, 2},
      {"the window size's width only, the rest from the answers", 60, 24, 9, 18, Pixels::kWidthOnlyInWindowSize, 540,
       414, 2},
      {"no pixels anywhere", 80, 24, 9, 18, Pixels::kNone, 640, 480, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtySession& s = Start(Options(c.cols, c.rows, c.cell_width, c.cell_height, c.pixels));
    ASSERT_TRUE(s.Send(kAnswers));
    ASSERT_TRUE(WaitForPlacements(s, 1)) << s.Screen();
    const std::vector<KittyPlacement> shown = KittyPlacements(Commands(s));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(Difference(shown[0], WorkedExample(), c.width, c.height), "");
    EXPECT_EQ(Transmissions(s), 1);
    EXPECT_EQ(s.PixelQueries(), c.pixel_queries) << "asked only where the window size does not tell";
    EXPECT_EQ(s.AttributeQueries(), c.pixel_queries > 0 ? 1 : 0) << "the end of the answers";
    ASSERT_TRUE(s.Send("x"));
    ExpectExitCode(s, 0);
    ExpectTerminalAsFound(s);
    EXPECT_TRUE(KittyPlacements(Commands(s)).empty()) << "the picture taken off";
  }
}

// Placed again by the same placement id, the picture replaces its placement
// before: kitty keeps every placement, and one with another id would stay.
TEST_F(KittyTerminal, AResizeAtTheKeyWaitPlacesThePictureAgainFittedToTheNewSize) {
  PtySession& s = Start(Options(80, 24, 9, 18, Pixels::kWindowSize));
  ASSERT_TRUE(s.Send(kAnswers));
  ASSERT_TRUE(WaitForPlacements(s, 1)) << s.Screen();
  struct Step {
    int cols, rows, width, height;
  };
  // 120 x 40 has room for all of it; 60 x 20 is 540 x 360, 342 above its last row.
  std::size_t placed = 1;
  for (const Step& step : {Step{120, 40, 640, 480}, Step{60, 20, 540, 342}, Step{80, 24, 640, 414}}) {
    SCOPED_TRACE(std::to_string(step.cols) + "x" + std::to_string(step.rows));
    ASSERT_TRUE(s.Resize(step.cols, step.rows));
    ASSERT_TRUE(WaitForPlacements(s, ++placed)) << s.Screen();
    const std::vector<KittyPlacement> shown = KittyPlacements(Commands(s));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(Difference(shown[0], WorkedExample(), step.width, step.height), "");
  }
  EXPECT_EQ(Transmissions(s), 1) << "sent once, placed again";
  ASSERT_TRUE(s.Send("x"));
  ExpectExitCode(s, 0);
  ExpectTerminalAsFound(s);
}

}  // namespace
}  // namespace barchart::test
