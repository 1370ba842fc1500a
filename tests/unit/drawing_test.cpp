// The drawing primitives: clipping at every screen edge, lines, outlines,
// text, and the border fill within its fixed work memory.
#include "platform/graphics/drawing.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

namespace barchart::platform {
namespace {

using draw::FillResult;

constexpr int W = kScreenWidth;
constexpr int H = kScreenHeight;

std::unique_ptr<Framebuffer> Blank(std::uint8_t colour = 0) {
  auto fb = std::make_unique<Framebuffer>();
  fb->Clear(colour);
  return fb;
}

int CountColour(const Framebuffer& fb, std::uint8_t colour) {
  int n = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) n += fb.At(x, y) == colour;
  return n;
}

bool SamePicture(const Framebuffer& a, const Framebuffer& b) {
  return std::equal(a.Data(), a.Data() + W * H, b.Data());
}

// ---------------------------------------------------------------- PutPixel

struct PointCase {
  int x, y;
  bool drawn;
};

TEST(PutPixel, DrawsOnScreenAndNothingBeyondAnyEdge) {
  const PointCase cases[] = {
      {0, 0, true},
      {W - 1, 0, true},
      {0, H - 1, true},
      {W - 1, H - 1, true},
      {-1, 0, false},
      {W, 0, false},
      {0, -1, false},
      {0, H, false},
      {INT_MIN, 0, false},
      {INT_MAX, 0, false},
      {0, INT_MIN, false},
      {0, INT_MAX, false},
      {INT_MIN, INT_MIN, false},
      {INT_MAX, INT_MAX, false},
  };
  for (const auto& c : cases) {
    auto fb = Blank();
    draw::PutPixel(*fb, c.x, c.y, 9);
    EXPECT_EQ(CountColour(*fb, 9), c.drawn ? 1 : 0) << c.x << "," << c.y;
    if (c.drawn) {
      EXPECT_EQ(fb->At(c.x, c.y), 9);
    }
  }
}

TEST(PutPixel, KeepsOnlyTheLowFourBitsOfTheColour) {
  auto fb = Blank();
  draw::PutPixel(*fb, 3, 4, 0x11);
  EXPECT_EQ(fb->At(3, 4), 1);
}

// -------------------------------------------------------------------- Line

struct LineCase {
  const char* name;
  int x1, y1, x2, y2;
  int pixels;  // expected number drawn on screen
};

TEST(Line, ClipsAtAndBeyondEachEdge) {
  const LineCase cases[] = {
      {"inside, horizontal", 10, 20, 30, 20, 21},
      {"inside, vertical, reversed", 7, 40, 7, 10, 31},
      {"single point", 5, 5, 5, 5, 1},
      {"top row, endless", INT_MIN, 0, INT_MAX, 0, W},
      {"just above the top", INT_MIN, -1, INT_MAX, -1, 0},
      {"bottom row, endless", INT_MAX, H - 1, INT_MIN, H - 1, W},
      {"just below the bottom", INT_MIN, H, INT_MAX, H, 0},
      {"left column, endless", 0, INT_MIN, 0, INT_MAX, H},
      {"just left of the screen", -1, INT_MIN, -1, INT_MAX, 0},
      {"right column, endless", W - 1, INT_MAX, W - 1, INT_MIN, H},
      {"just right of the screen", W, INT_MIN, W, INT_MAX, 0},
      {"runs off the left", -100, 50, 20, 50, 21},
      {"runs off the right", 600, 50, 1000, 50, 40},
      {"diagonal corner to corner of int", INT_MIN, INT_MIN, INT_MAX, INT_MAX, H},
      {"diagonal missing the screen", INT_MIN, INT_MIN + 1000, -1, INT_MAX, 0},
      {"sloped, wholly off screen", -500, -10, -1, -400, 0},
      {"sloped, inside", 0, 0, 9, 3, 10},
  };
  for (const auto& c : cases) {
    auto fb = Blank();
    draw::Line(*fb, c.x1, c.y1, c.x2, c.y2, 2);
    EXPECT_EQ(CountColour(*fb, 2), c.pixels) << c.name;
  }
}

TEST(Line, DiagonalThroughTheOriginHitsOnlyTheDiagonal) {
  auto fb = Blank();
  draw::Line(*fb, INT_MIN, INT_MIN, INT_MAX, INT_MAX, 3);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ASSERT_EQ(fb->At(x, y) == 3, x == y) << x << "," << y;
}

// Every pixel of a sloped line lies within half a pixel of the ideal line,
// measured along the minor axis, and there is one pixel for each step of the
// major axis.
TEST(Line, SlopedLinesStayWithinHalfAPixelOfTheIdealLine) {
  const LineCase cases[] = {
      {"shallow", 10, 10, 400, 137, 391},
      {"steep", 300, 5, 251, 470, 466},
      {"falling", 600, 20, 30, 300, 571},
      {"upwards steep", 50, 479, 80, 0, 480},
  };
  for (const auto& c : cases) {
    auto fb = Blank();
    draw::Line(*fb, c.x1, c.y1, c.x2, c.y2, 5);
    EXPECT_EQ(CountColour(*fb, 5), c.pixels) << c.name;
    EXPECT_EQ(fb->At(c.x1, c.y1), 5) << c.name;
    EXPECT_EQ(fb->At(c.x2, c.y2), 5) << c.name;
    const long dx = c.x2 - c.x1, dy = c.y2 - c.y1;
    const long major = std::max(std::labs(dx), std::labs(dy));
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        if (fb->At(x, y) != 5) continue;
        // Distance from the ideal line times the major length.
        const long cross = std::labs((x - c.x1) * dy - (y - c.y1) * dx);
        ASSERT_LE(2 * cross, major) << c.name << " at " << x << "," << y;
      }
  }
}

// A line reaching far off screen draws, on screen, exactly what a short
// piece of the same line draws there.
TEST(Line, FarOffScreenEndsDrawTheSamePixelsAsAShortPiece) {
  // Both of slope exactly 1/2; the long one reaches 10^8 pixels further out
  // at either end.
  auto shortPiece = Blank();
  draw::Line(*shortPiece, 0, 100, 638, 419, 6);
  auto longLine = Blank();
  const int k = 100'000'000;
  draw::Line(*longLine, 0 - 2 * k, 100 - k, 638 + 2 * k, 419 + k, 6);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x <= 638; ++x) ASSERT_EQ(shortPiece->At(x, y), longLine->At(x, y)) << x << "," << y;
  EXPECT_EQ(longLine->At(639, 420), 6);
}

// --------------------------------------------------------------- Rectangle

TEST(Rectangle, DrawsTheOutlineOnlyAndLeavesTheInside) {
  auto fb = Blank(7);
  draw::Rectangle(*fb, 5, 147, 55, 200, 1);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const bool inBox = x >= 5 && x <= 55 && y >= 147 && y <= 200;
      const bool edge = inBox && (x == 5 || x == 55 || y == 147 || y == 200);
      ASSERT_EQ(fb->At(x, y), edge ? 1 : 7) << x << "," << y;
    }
}

TEST(Rectangle, CornersGivenInAnyOrderDrawTheSameOutline) {
  auto a = Blank();
  auto b = Blank();
  draw::Rectangle(*a, 55, 200, 5, 5, 1);
  draw::Rectangle(*b, 5, 5, 55, 200, 1);
  EXPECT_TRUE(SamePicture(*a, *b));
}

TEST(Rectangle, OfHeightZeroIsOneLine) {
  auto fb = Blank();
  draw::Rectangle(*fb, 205, 200, 255, 200, 1);
  EXPECT_EQ(CountColour(*fb, 1), 51);
}

TEST(Rectangle, ClipsEachSideOnItsOwn) {
  struct Case {
    const char* name;
    int x1, y1, x2, y2;
    int pixels;
  } const cases[] = {
      {"around the whole screen", -1, -1, W, H, 0},
      {"huge around the screen", INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0},
      {"the screen's own edges", 0, 0, W - 1, H - 1, 2 * W + 2 * H - 4},
      {"left part off screen", -10, 10, 100, 20, 2 * 101 + 11 - 2},
      {"only its bottom edge on screen", 0, INT_MIN, 9, 0, 10 + 2 - 2},
  };
  for (const auto& c : cases) {
    auto fb = Blank();
    draw::Rectangle(*fb, c.x1, c.y1, c.x2, c.y2, 1);
    EXPECT_EQ(CountColour(*fb, 1), c.pixels) << c.name;
  }
}

// ----------------------------------------------------------------- OutText

// Every screen pixel: a set glyph pixel of the text at (x, y) has the text
// colour, every other pixel still has the background colour.
void ExpectTextOnly(const Framebuffer& fb, long x, long y, std::string_view text, std::uint8_t colour,
                    std::uint8_t background) {
  const Font& font = DefaultFont();
  for (int py = 0; py < H; ++py)
    for (int px = 0; px < W; ++px) {
      const long dx = px - x, dy = py - y;
      bool set = false;
      if (dy >= 0 && dy < 8 && dx >= 0 && dx < 8L * static_cast<long>(text.size())) {
        const Glyph& g = font[static_cast<unsigned char>(text[dx / 8])];
        set = (g[dy] & (0x80 >> (dx % 8))) != 0;
      }
      ASSERT_EQ(fb.At(px, py), set ? colour : background) << px << "," << py;
    }
}

TEST(OutText, DrawsOnlyTheSetGlyphPixelsInsideItsCells) {
  auto fb = Blank(4);
  draw::OutText(*fb, 10, 152, "255%", DefaultFont(), 1);
  ExpectTextOnly(*fb, 10, 152, "255%", 1, 4);
}

TEST(OutText, ClipsPerPixelAtAndBeyondEachEdge) {
  struct Case {
    int x, y;
    std::string text;
  } const cases[] = {
      {0, 0, "0%"},         {-3, -5, "40%"},      {-8, 10, "AB"},
      {-17, 10, "ABC"},     {636, 476, "99%"},    {630, 100, std::string(300, 'M')},
      {W, 10, "X"},         {-16, 10, "XY"},      {10, H, "X"},
      {10, -8, "X"},        {INT_MIN, 0, "255%"}, {INT_MAX, 0, "255%"},
      {0, INT_MIN, "255%"}, {0, INT_MAX, "255%"}, {INT_MAX - 3, INT_MAX - 3, "%%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " " + c.text.substr(0, 5));
    auto fb = Blank();
    draw::OutText(*fb, c.x, c.y, c.text, DefaultFont(), 1);
    ExpectTextOnly(*fb, c.x, c.y, c.text, 1, 0);
  }
}

TEST(OutText, EmptyTextDrawsNothing) {
  auto fb = Blank();
  draw::OutText(*fb, 10, 10, "", DefaultFont(), 1);
  EXPECT_EQ(CountColour(*fb, 0), W * H);
}

// ------------------------------------------------------------------- Font

TEST(DefaultFont, EveryPrintableCharacterHasItsOwnVisibleGlyph) {
  const Font& font = DefaultFont();
  const Glyph empty{};
  EXPECT_EQ(font[' '], empty);
  for (int c = 0x21; c <= 0x7E; ++c) {
    EXPECT_NE(font[c], empty) << static_cast<char>(c);
    for (int d = 0x21; d < c; ++d)
      EXPECT_NE(font[c], font[d]) << static_cast<char>(c) << " looks like " << static_cast<char>(d);
  }
}

// --------------------------------------------------------------- FloodFill

// The fill's work memory between two guard zones that must stay untouched.
struct GuardedWork {
  std::array<std::byte, 64> before;
  FillWork work;
  std::array<std::byte, 64> after;
  GuardedWork() {
    before.fill(std::byte{0xA5});
    after.fill(std::byte{0xA5});
  }
  bool GuardsIntact() const {
    for (auto b : before)
      if (b != std::byte{0xA5}) return false;
    for (auto b : after)
      if (b != std::byte{0xA5}) return false;
    return true;
  }
};

TEST(FloodFill, FillsExactlyTheInsideOfAClosedOutline) {
  auto fb = Blank();
  GuardedWork w;
  draw::Rectangle(*fb, 5, 147, 55, 200, 1);
  EXPECT_EQ(draw::FloodFill(*fb, 10, 152, 1, 4, w.work), FillResult::kDone);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const bool inBox = x >= 5 && x <= 55 && y >= 147 && y <= 200;
      const bool edge = inBox && (x == 5 || x == 55 || y == 147 || y == 200);
      ASSERT_EQ(fb->At(x, y), edge ? 1 : inBox ? 4 : 0) << x << "," << y;
    }
}

TEST(FloodFill, NeighbouringBarsSharingAnEdgeFillSeparately) {
  auto fb = Blank();
  GuardedWork w;
  draw::Rectangle(*fb, 5, 147, 55, 200, 1);
  draw::Rectangle(*fb, 55, 5, 105, 200, 1);
  EXPECT_EQ(draw::FloodFill(*fb, 60, 105, 1, 4, w.work), FillResult::kDone);
  EXPECT_EQ(fb->At(30, 170), 0);  // the first bar is not reached
  EXPECT_EQ(fb->At(56, 6), 4);
  EXPECT_EQ(fb->At(104, 199), 4);
  EXPECT_EQ(CountColour(*fb, 4), 49 * 194);
}

TEST(FloodFill, SeedOnTheBorderOrOffScreenFillsNothing) {
  const PointCase seeds[] = {
      {5, 200, false}, {30, 147, false},          {-1, 0, false}, {W, 0, false}, {0, -1, false},
      {0, H, false},   {INT_MIN, INT_MAX, false},
  };
  for (const auto& s : seeds) {
    auto fb = Blank();
    draw::Rectangle(*fb, 5, 147, 55, 200, 1);
    const auto before = std::make_unique<Framebuffer>(*fb);
    GuardedWork w;
    EXPECT_EQ(draw::FloodFill(*fb, s.x, s.y, 1, 4, w.work), FillResult::kDone);
    EXPECT_TRUE(SamePicture(*fb, *before)) << s.x << "," << s.y;
  }
}

TEST(FloodFill, AnOpenAreaIsBoundedByTheScreenEdges) {
  auto fb = Blank();
  GuardedWork w;
  EXPECT_EQ(draw::FloodFill(*fb, 320, 240, 1, 4, w.work), FillResult::kDone);
  EXPECT_EQ(CountColour(*fb, 4), W * H);

  // An outline partly off screen: the screen's edges close it.
  auto corner = Blank();
  draw::Rectangle(*corner, -10, -10, 20, 20, 1);
  EXPECT_EQ(draw::FloodFill(*corner, 3, 3, 1, 4, w.work), FillResult::kDone);
  EXPECT_EQ(CountColour(*corner, 4), 20 * 20);
  EXPECT_EQ(corner->At(21, 5), 0);
  EXPECT_TRUE(w.GuardsIntact());
}

TEST(FloodFill, DoesNotLeakThroughADiagonalBorder) {
  auto fb = Blank();
  GuardedWork w;
  draw::Rectangle(*fb, 0, 0, 20, 20, 1);
  draw::Line(*fb, 6, 1, 1, 6, 1);  // pixels touching only at their corners
  EXPECT_EQ(draw::FloodFill(*fb, 1, 1, 1, 4, w.work), FillResult::kDone);
  EXPECT_EQ(CountColour(*fb, 4), 1 + 2 + 3 + 4 + 5);  // x + y < 7
  EXPECT_EQ(fb->At(4, 4), 0);
}

// A hook: inside the box, a wall leaves one gap, under the last (or the
// first) pixel of the runs beside it. The part behind the wall is reached
// only through that one pixel, from whichever side the seed is.
TEST(FloodFill, ReachesAnAreaOpenOnlyUnderTheEndOfARun) {
  struct Case {
    const char* name;
    int wall_from, wall_to;  // the wall on row 20, inside x 11..29
    int seed_y;
  } const cases[] = {
      {"gap under the last pixel, seed above", 11, 28, 15},
      {"gap under the last pixel, seed below", 11, 28, 25},
      {"gap under the first pixel, seed above", 12, 29, 15},
      {"gap under the first pixel, seed below", 12, 29, 25},
  };
  for (const auto& c : cases) {
    auto fb = Blank();
    GuardedWork w;
    draw::Rectangle(*fb, 10, 10, 30, 30, 1);
    draw::Line(*fb, c.wall_from, 20, c.wall_to, 20, 1);
    EXPECT_EQ(draw::FloodFill(*fb, 20, c.seed_y, 1, 4, w.work), FillResult::kDone) << c.name;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const bool box = x >= 10 && x <= 30 && y >= 10 && y <= 30;
        const bool outline = box && (x == 10 || x == 30 || y == 10 || y == 30);
        const bool wall = y == 20 && x >= c.wall_from && x <= c.wall_to;
        ASSERT_EQ(fb->At(x, y), outline || wall ? 1 : box ? 4 : 0) << c.name << " at " << x << "," << y;
      }
    EXPECT_EQ(CountColour(*fb, 4), 19 * 19 - 18) << c.name;
  }
}

// Whatever the colours, the fill ends; a pixel already in the fill colour
// counts as filled, so it bounds the area like the border does.
TEST(FloodFill, EndsWhateverTheColours) {
  struct Case {
    const char* name;
    std::uint16_t border, fill;
    int expectedFillPixels;  // in the fill colour afterwards
  } const cases[] = {
      // Nothing to do: the seed already has the fill colour.
      {"fill equals the area's colour", 1, 0, W * H - 200 - 49},
      // The colour-4 line is neither border nor fill here, so it is filled.
      {"fill equals the border", 1, 1, 51 * 51},
      // No border at all: the outline is filled over, the line was red already.
      {"border colour not on screen", 9, 4, W * H},
      // The red line stops the fill: the upper half of the inside, plus the
      // line itself. Colours above 15 count by their low four bits.
      {"fill colour inside the area; colours above 15", 0x11, 0x14, 24 * 49 + 49},
  };
  for (const auto& c : cases) {
    auto fb = Blank();
    GuardedWork w;
    draw::Rectangle(*fb, 5, 5, 55, 55, 1);
    // A line already in colour 4 across the inside: the fill stops at it.
    draw::Line(*fb, 6, 30, 54, 30, 4);
    EXPECT_EQ(draw::FloodFill(*fb, 10, 10, c.border, c.fill, w.work), FillResult::kDone) << c.name;
    EXPECT_EQ(CountColour(*fb, static_cast<std::uint8_t>(c.fill & 0x0F)), c.expectedFillPixels) << c.name;
  }
}

// Rows that alternate between open rows and combs of one-pixel teeth leave
// hundreds of pending seeds per row: far more than 4096 bytes can hold.
TEST(FloodFill, AnAreaOutgrowingTheWorkMemoryStopsWithOutOfWork) {
  auto fb = Blank();
  for (int y = 1; y < H; y += 2)
    for (int x = 1; x < W; x += 2) draw::PutPixel(*fb, x, y, 1);
  GuardedWork w;
  EXPECT_EQ(draw::FloodFill(*fb, 0, 0, 1, 4, w.work), FillResult::kOutOfWork);
  EXPECT_TRUE(w.GuardsIntact());
  // What was filled so far stays; nothing else changed colour.
  EXPECT_GT(CountColour(*fb, 4), 0);
  EXPECT_EQ(CountColour(*fb, 1), (W / 2) * (H / 2));
  EXPECT_EQ(CountColour(*fb, 4) + CountColour(*fb, 0) + CountColour(*fb, 1), W * H);
}

// The chart's hardest fill: a seed below the baseline spreads over the
// background around five labelled bars. It must fit in the work memory.
TEST(FloodFill, BackgroundAroundFiveLabelledBarsFitsInTheWorkMemory) {
  auto fb = Blank();
  GuardedWork w;
  for (int i = 0; i < 5; ++i) {
    const int left = 5 + 50 * i;
    draw::Rectangle(*fb, left, 5 + 20 * i, left + 50, 200, 1);
    draw::OutText(*fb, left + 5, 205, "255%", DefaultFont(), 1);
  }
  const int before = CountColour(*fb, 0);
  EXPECT_EQ(draw::FloodFill(*fb, 10, 203, 1, 4, w.work), FillResult::kDone);
  EXPECT_TRUE(w.GuardsIntact());
  int insides = 0;
  for (int i = 0; i < 5; ++i) insides += 49 * (194 - 20 * i);
  // Everything black outside the bars turned red; the insides stay black
  // (the holes inside '%' and the digits are closed by the glyphs).
  EXPECT_EQ(fb->At(0, 0), 4);
  EXPECT_EQ(fb->At(639, 479), 4);
  EXPECT_EQ(fb->At(30, 100), 0);
  EXPECT_GE(CountColour(*fb, 0), insides);
  EXPECT_EQ(CountColour(*fb, 4) + CountColour(*fb, 0), before);
}

}  // namespace
}  // namespace barchart::platform
