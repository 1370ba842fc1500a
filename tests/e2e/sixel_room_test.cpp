// The sixel picture at the size a terminal really has, and detection that
// survives a slow link: the real program in a pseudo-terminal of each size,
// told its pixels by the window size, by its answers to the queries, or not
// at all; answers that come late, in pieces, or never; and what is left on
// the terminal for the shell once the program has ended.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "expectations.h"
#include "expected_chart.h"
#include "picture_decode.h"
#include "platform/graphics/framebuffer.h"
#include "pty_harness.h"

namespace barchart::test {
namespace {

using Clock = std::chrono::steady_clock;
using platform::Framebuffer;
using platform::kScreenHeight;
using platform::kScreenWidth;

// The worked example: 40 and 75, bars of 53 and 100 pixels.
const std::string kAnswers = "2\r40\r75\r";
Framebuffer WorkedExample() { return ExpectedChart({{40, 53}, {75, 100}}); }

// How the terminal tells its size in pixels.
enum class Pixels { kWindowSize, kQueries, kNone };

const char* Name(Pixels p) {
  switch (p) {
    case Pixels::kWindowSize: return "pixels in the window size";
    case Pixels::kQueries: return "pixels only in the answers to the queries";
    case Pixels::kNone: return "no pixels anywhere";
  }
  return "?";
}

std::vector<SixelImage> SixelImages(const PtySession& s) {
  std::vector<SixelImage> images;
  for (const std::string& x : s.Strings())
    if (x.starts_with("\x1bP")) images.push_back(DecodeSixel(x.substr(2, x.size() - 4)));
  return images;
}

// Empty when the image is the expected picture's top-left part of its own
// size, pixel for pixel, in registers of the palette's colours.
std::string Difference(const SixelImage& image, const Framebuffer& expected) {
  if (!image.error.empty()) return "sixel does not decode: " + image.error;
  if (image.outside != 0) return std::to_string(image.outside) + " pixels outside the raster";
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t got = image.At(x, y), want = expected.At(x, y);
      if (got != want || !image.defined[got])
        return "at (" + std::to_string(x) + "," + std::to_string(y) + ") register " + std::to_string(got) +
               ", colour " + std::to_string(want) + " expected";
    }
  for (int reg = 0; reg < platform::kColours; ++reg) {
    if (!image.defined[reg]) continue;
    const platform::Rgb got = image.Colour(reg), want = platform::kStandardPalette[reg];
    if (std::abs(got.r - want.r) > 1 || std::abs(got.g - want.g) > 1 || std::abs(got.b - want.b) > 1)
      return "register " + std::to_string(reg) + " is not palette colour " + std::to_string(reg);
  }
  return "";
}

class SixelTerminal : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::copy_file(BARCHART_DRIVER, dir_.File("EGAVGA.DRV")); }

  // A terminal that answers the attributes query with sixel.
  PtyOptions Options(int cols, int rows, int cell_width, int cell_height, Pixels pixels) {
    PtyOptions o;
    o.program = BARCHART_BINARY;
    o.cwd = dir_.path();
    UsePlainTerminalEnv(o);
    o.attributes = AttributesReply::kSixel;
    o.cols = cols;
    o.rows = rows;
    if (pixels != Pixels::kNone) {
      o.cell_width = cell_width;
      o.cell_height = cell_height;
    }
    o.pixels_in_window_size = pixels == Pixels::kWindowSize;
    o.answers_pixel_queries = pixels == Pixels::kQueries;
    return o;
  }

  PtySession& Start(PtyOptions o, bool wait_for_prompt = true) {
    session_ = std::make_unique<PtySession>(std::move(o));
    PtySession& s = *session_;
    if (wait_for_prompt) {
      EXPECT_TRUE(StartAtPrompt(s));
    } else {
      std::string error;
      EXPECT_TRUE(s.Start(error)) << error;
    }
    return s;
  }

  // The finished picture shown: count sixel strings, then the cursor hidden
  // in the top-left corner.
  static bool WaitForSixels(PtySession& s, std::size_t count) {
    return s.WaitFor([&] {
      return SixelImages(s).size() >= count && !s.CursorVisible() && s.Cursor().row == 0 && s.Cursor().col == 0 &&
             s.RawOutput().ends_with("\x1b[H");
    });
  }

  TempDir dir_;
  std::unique_ptr<PtySession> session_;
};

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

// The queries go out once, first of all, and only where detection needs
// them: never where an escape sequence would show as text, nor where the
// environment names a picture terminal whose window size holds its pixels;
// the pixel sizes only where the window size holds none.
TEST_F(SixelTerminal, TheQueriesAreSentOnceAtStartUpOnlyWhereDetectionNeedsThem) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    bool unset_term;
    bool pixels;
    std::string queries;
  };
  const std::vector<Case> cases = {
      {"plain terminal, pixels known", {}, false, true, "\x1b[c"},
      {"plain terminal, no pixels", {}, false, false, "\x1b[14t\x1b[16t\x1b[c"},
      {"TERM=dumb", {{"TERM", "dumb"}}, false, false, ""},
      {"TERM unset", {}, true, false, ""},
      {"kitty named, pixels known", {{"TERM", "xterm-kitty"}}, false, true, ""},
      {"kitty named, no pixels", {{"TERM", "xterm-kitty"}}, false, false, "\x1b[14t\x1b[16t\x1b[c"},
      {"sixel terminal named, pixels known", {{"TERM", "foot"}}, false, true, ""},
      {"sixel terminal named, no pixels", {{"TERM", "foot"}}, false, false, "\x1b[14t\x1b[16t\x1b[c"},
      {"inside tmux, kitty named outside", {{"TMUX", "1"}, {"KITTY_WINDOW_ID", "1"}}, false, true, "\x1b[c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyOptions o = Options(80, 24, 8, 16, c.pixels ? Pixels::kWindowSize : Pixels::kNone);
    for (const auto& [name, value] : c.env) SetEnv(o, name, value);
    if (c.unset_term) UnsetEnv(o, "TERM");
    PtySession& s = Start(std::move(o));
    EXPECT_TRUE(s.RawOutput().starts_with(c.queries + kCountPrompt + "\r\n")) << s.RawOutput();
    ASSERT_TRUE(s.Send("\x1c"));
    ExpectExitCode(s, 255);
    EXPECT_EQ(s.RawOutput().find("\x1b[", c.queries.size()), std::string::npos) << "asked once only";
    ExpectTerminalAsFound(s);
  }
}

// Over a slow link the answer comes late; a terminal that answers at all
// gets its display. The answers are typed right after the prompt, so the
// chart opens before the answer has come and waits for it.
TEST_F(SixelTerminal, AnAnswerThatComesLateStillGetsThePicture) {
  for (const int delay : {300, 800}) {
    SCOPED_TRACE("answered after " + std::to_string(delay) + " ms");
    PtyOptions o = Options(80, 24, 6, 13, Pixels::kWindowSize);
    o.answer_delay = milliseconds(delay);
    PtySession& s = Start(std::move(o));
    ASSERT_TRUE(s.Send(kAnswers));
    ASSERT_TRUE(WaitForSixels(s, 1)) << s.Screen();
    EXPECT_EQ(Difference(SixelImages(s)[0], WorkedExample()), "");
    EXPECT_EQ(s.RawOutput().find("62;4c"), std::string::npos) << "the answer is never echoed as keys";
    ASSERT_TRUE(s.Send("x"));
    ExpectExitCode(s, 0);
    ExpectTerminalAsFound(s);
  }
}

TEST_F(SixelTerminal, ATerminalThatNeverAnswersGetsSymbolsOnceTheBoundHasPassed) {
  PtyOptions o = Options(80, 24, 6, 13, Pixels::kWindowSize);
  o.attributes = AttributesReply::kNever;
  o.typed_ahead = kAnswers;  // the chart opens at once
  const Clock::time_point start = Clock::now();
  PtySession& s = Start(std::move(o), false);
  ASSERT_TRUE(s.WaitFor([&] { return s.ScreenContains("75%") && !s.CursorVisible(); })) << s.Screen();
  const auto waited = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  EXPECT_TRUE(s.Strings().empty()) << "no picture string: symbols";
  // About a second from the query, sent just after the start; a generous
  // upper limit for slow builds.
  EXPECT_GE(waited.count(), 1000);
  EXPECT_LT(waited.count(), 5000);
  ASSERT_TRUE(s.Send("x"));
  ExpectExitCode(s, 0);
  ExpectTerminalAsFound(s);
}

// Everything typed at once, the answer arriving 300 ms after the query: the
// run ends, one way or another, only once the answer has come, so that none
// of it is left for the shell to read.
TEST_F(SixelTerminal, AnAnswerStillDueAtTheEndIsWaitedForAndNeverLeftForTheShell) {
  struct Case {
    const char* name;
    std::string keys;
    int code;
  };
  const std::vector<Case> cases = {
      {"the chart and its key", kAnswers + "x", 0},
      {"a malformed number", "x\r", 106},
      {"a division by zero", "1\r0\r", 200},
      {"the Break", kAnswers + "\x1c", 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyOptions o = Options(80, 24, 6, 13, Pixels::kWindowSize);
    o.answer_delay = milliseconds(300);
    PtySession& s = Start(std::move(o));
    ASSERT_TRUE(s.Send(c.keys));
    ExpectExitCode(s, c.code);
    ExpectTerminalAsFound(s);
    if (c.code == 0) {
      EXPECT_EQ(SixelImages(s).size(), 1u) << "the late answer still chose sixel";
    }
    s.Pump(500);  // an answer still due would arrive meanwhile
    EXPECT_EQ(s.AnswersPending(), 0u);
    EXPECT_EQ(s.UnreadInput(), "");
    EXPECT_EQ(s.RawOutput().find("62;4c"), std::string::npos) << "the answer echoed by the shell's settings";
  }
}

TEST_F(SixelTerminal, AQuitSignalEndsTheRunAtOnceWhileAnAnswerIsStillDue) {
  PtyOptions o = Options(80, 24, 6, 13, Pixels::kWindowSize);
  o.attributes = AttributesReply::kNever;
  PtySession& s = Start(std::move(o));
  const Clock::time_point sent = Clock::now();
  ASSERT_TRUE(s.Signal(SIGTERM));
  ExpectExitCode(s, 255);
  EXPECT_LT(std::chrono::duration_cast<milliseconds>(Clock::now() - sent).count(), 500);
  ExpectTerminalAsFound(s);
}

// An answer split in time (a slow link cuts it between packets) is still
// an answer: never keys, whether it arrives at the prompt or while the
// chart opens.
TEST_F(SixelTerminal, AnAttributesAnswerSplitInTimeIsRecognisedAndNeverTyped) {
  struct Case {
    const char* name;
    int split_ms;
    std::size_t split_at;  // the bytes before the cut
    bool typed_ahead;      // the answers typed before the start: the chart opens at once
  };
  for (const Case& c :
       {Case{"split by 80 ms as the chart opens", 80, 4, true},
        Case{"split by 300 ms as the chart opens", 300, 4, true}, Case{"split by 300 ms at the prompt", 300, 4, false},
        Case{"split after its Esc by 100 ms as the chart opens", 100, 1, true},
        Case{"split after its Esc by 100 ms at the prompt", 100, 1, false}}) {
    SCOPED_TRACE(c.name);
    PtyOptions o = Options(80, 24, 6, 13, Pixels::kWindowSize);
    o.answer_split = milliseconds(c.split_ms);
    o.answer_split_at = c.split_at;
    if (c.typed_ahead) o.typed_ahead = kAnswers;
    PtySession& s = Start(std::move(o), !c.typed_ahead);
    if (!c.typed_ahead) {
      // Keys come after the whole answer, as a terminal sends them.
      ASSERT_TRUE(s.WaitFor([&] { return s.AttributeQueries() == 1 && s.AnswersPending() == 0; }));
      ASSERT_TRUE(s.Send(kAnswers));
    }
    ASSERT_TRUE(WaitForSixels(s, 1)) << s.Screen();
    EXPECT_EQ(Difference(SixelImages(s)[0], WorkedExample()), "");
    // Nothing of the answer was taken as a key: the key wait goes on.
    EXPECT_FALSE(s.WaitExit(milliseconds(300)).finished) << "the key wait ended by itself";
    EXPECT_EQ(s.RawOutput().find("2;4c"), std::string::npos) << "the rest of the answer typed as keys";
    ASSERT_TRUE(s.Send("x"));
    ExpectExitCode(s, 0);
    ExpectTerminalAsFound(s);
  }
}

// An answer that begins just before the bound, about a second after the
// query, and ends after it: it gets the grace of an answer begun, counted
// from its last byte, whether it was cut after ESC [ ? 6 or after its Esc.
TEST_F(SixelTerminal, AnAnswerBegunJustBeforeTheBoundAndEndedWithinTheGraceGetsThePicture) {
  for (const std::size_t split_at : {4u, 1u}) {
    SCOPED_TRACE("cut after " + std::to_string(split_at) + " bytes");
    PtyOptions o = Options(80, 24, 6, 13, Pixels::kWindowSize);
    o.typed_ahead = kAnswers;  // the chart opens at once and waits
    o.answer_delay = milliseconds(900);
    o.answer_split = milliseconds(130);
    o.answer_split_at = split_at;
    PtySession& s = Start(std::move(o), false);
    ASSERT_TRUE(WaitForSixels(s, 1)) << s.Screen();
    EXPECT_EQ(Difference(SixelImages(s)[0], WorkedExample()), "");
    EXPECT_FALSE(s.WaitExit(milliseconds(300)).finished) << "the key wait ended by itself";
    ASSERT_TRUE(s.Send("x"));
    ExpectExitCode(s, 0);
    ExpectTerminalAsFound(s);
  }
}

// A terminal whose answer never ends (ESC [ ? 62, then ";1" every 150 ms,
// forever), with the answers typed ahead: the answer is dropped about two
// seconds after the query and the chart opens without it, on symbols.
TEST_F(SixelTerminal, AnAnswerThatNeverEndsIsDroppedAndTheRunGoesOn) {
  PtyOptions o = Options(80, 24, 6, 13, Pixels::kWindowSize);
  o.typed_ahead = kAnswers;
  o.answer_trickle = milliseconds(150);
  const Clock::time_point start = Clock::now();
  PtySession& s = Start(std::move(o), false);
  ASSERT_TRUE(s.WaitFor([&] { return s.ScreenContains("75%") && !s.CursorVisible(); })) << s.Screen();
  const auto waited = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  EXPECT_GE(waited.count(), 1900);
  EXPECT_TRUE(s.Strings().empty()) << "no picture string: symbols";
  EXPECT_EQ(s.RawOutput().find(";1;1"), std::string::npos) << "the answer typed as keys";
  // Whatever the answer's bytes around it, a key ends the key wait.
  ASSERT_TRUE(s.Send("x"));
  ExpectExitCode(s, 0);
  ExpectTerminalAsFound(s);
}

}  // namespace
}  // namespace barchart::test
