// The terminal displays behind their interface: what each writes as it
// opens, shows and closes, read back as a terminal would.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display_examples.h"
#include "expected_chart.h"
#include "picture_decode.h"
#include "platform/console/output/escapes.h"
#include "platform/displays/encoders.h"
#include "platform/displays/terminal_displays.h"
#include "terminal_screen.h"

namespace barchart::platform {
namespace {

struct DisplayCase {
  const char* name;
  std::unique_ptr<Display> (*make)(TerminalWriter&);
  std::string close;  // what Close sends
};

std::vector<DisplayCase> Displays() {
  const std::string tail =
      std::string(esc::kClearScreen) + std::string(esc::kCursorHome) + std::string(esc::kShowCursor);
  return {{"kitty", MakeKittyDisplay, std::string(KittyDeleteCommand()) + tail},
          {"sixel", MakeSixelDisplay, tail},
          {"symbols", MakeSymbolsDisplay, std::string(esc::kResetAttributes) + tail}};
}

// What a kitty terminal shows: the top-left part by the one placement,
// placed again (not sent again) at every new size, and nothing where there
// is no room.
TEST(TerminalDisplay, KittyShowsThePartThatFitsAndPlacesItAgainAtANewSize) {
  FakeTerminal terminal;
  auto display = MakeKittyDisplay(terminal);
  ASSERT_TRUE(display->Reserve());
  display->Open();
  const Framebuffer picture = WorkedExample();
  struct Step {
    TerminalSize size;
    int width, height;  // shown; 0: nothing
  };
  for (const Step& step : {Step{{80, 24, 720, 432}, 640, 414}, Step{{80, 1, 720, 18}, 0, 0},
                           Step{{60, 20, 540, 360}, 540, 342}, Step{{120, 40, 1080, 720}, 640, 480}}) {
    SCOPED_TRACE(std::to_string(step.size.columns) + "x" + std::to_string(step.size.rows));
    terminal.size = step.size;
    EXPECT_TRUE(display->Show(picture, kStandardPalette));
    const auto commands = test::DecodeKitty(test::SplitTerminalStrings(terminal.written).strings);
    EXPECT_EQ(commands[0].Key("a"), "T") << "sent once, first";
    for (std::size_t k = 1; k < commands.size(); ++k) EXPECT_NE(commands[k].Key("a"), "T");
    const auto shown = test::KittyPlacements(commands);
    ASSERT_EQ(shown.size(), step.width > 0 ? 1u : 0u);
    if (shown.empty()) continue;
    ASSERT_EQ(shown[0].error, "");
    ASSERT_EQ(shown[0].width, step.width);
    ASSERT_EQ(shown[0].height, step.height);
    int wrong = 0;
    for (int y = 0; y < step.height; ++y)
      for (int x = 0; x < step.width; ++x) {
        const std::uint8_t* p = &shown[0].rgb[(std::size_t(y) * step.width + x) * 3];
        wrong += Rgb{p[0], p[1], p[2]} != kStandardPalette[picture.At(x, y)];
      }
    EXPECT_EQ(wrong, 0);
  }
}

// A transfer cut short anywhere is ended by a last chunk of nothing, which
// the console writes in place of the rest (after the ST of a chunk cut): set
// around the transfer only, not around a placement, which ST alone ends.
TEST(TerminalDisplay, AKittyTransferCutShortIsEndedByALastChunkOfNothing) {
  const std::string end = "\x1b_Gq=2,m=0;\x1b\\";
  FakeTerminal terminal;
  auto display = MakeKittyDisplay(terminal);
  ASSERT_TRUE(display->Reserve());
  display->Open();
  EXPECT_TRUE(display->Show(WorkedExample(), kStandardPalette));
  EXPECT_EQ(terminal.cut_ends, (std::vector<std::string>{end, ""}));
  terminal.size = {60, 20, 540, 360};
  EXPECT_TRUE(display->Show(WorkedExample(), kStandardPalette));
  EXPECT_EQ(terminal.cut_ends.size(), 2u) << "a placement sets none";

  // Cut after any of its chunks, or inside one (ended by ST first), the
  // transfer is over once the end comes: nothing after it is taken as more.
  const auto strings =
      test::SplitTerminalStrings(EncodeKitty(WorkedExample(), kStandardPalette, PngCompression::kStored)).strings;
  ASSERT_GT(strings.size(), 2u);
  for (std::size_t cut : {std::size_t{1}, strings.size() / 2, strings.size() - 1}) {
    SCOPED_TRACE(cut);
    std::vector<test::TerminalString> taken(strings.begin(), strings.begin() + static_cast<std::ptrdiff_t>(cut));
    taken.back().body.resize(taken.back().body.size() / 2);  // cut inside the last chunk taken
    for (const auto& s : test::SplitTerminalStrings(end).strings) taken.push_back(s);
    taken.push_back(test::SplitTerminalStrings(KittyPlaceCommand()).strings[0]);
    const auto commands = test::DecodeKitty(taken);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_NE(commands[0].error, "") << "a cut transfer is no picture";
    EXPECT_NE(commands[0].error, "last chunk missing");
    EXPECT_EQ(commands[1].Key("a"), "p") << "the next command is one of its own";
  }
}

TEST(TerminalDisplay, OpensShowsFromTheCornerAndClosesInOrder) {
  for (const DisplayCase& c : Displays()) {
    SCOPED_TRACE(c.name);
    FakeTerminal terminal;
    auto display = c.make(terminal);
    ASSERT_TRUE(display->Reserve());
    EXPECT_EQ(terminal.written, "");
    display->Open();
    EXPECT_EQ(terminal.written, std::string(esc::kClearScreen) + std::string(esc::kHideCursor));
    EXPECT_EQ(terminal.flushes, 1);

    terminal.written.clear();
    EXPECT_TRUE(display->Show(WorkedExample(), kStandardPalette));
    EXPECT_EQ(terminal.flushes, 2);
    EXPECT_TRUE(terminal.written.starts_with(esc::kCursorHome));
    EXPECT_TRUE(terminal.written.ends_with(std::string(esc::kSt) + std::string(esc::kCursorHome)) ||
                std::string(c.name) == "symbols");
    EXPECT_TRUE(terminal.written.ends_with(esc::kCursorHome));
    const std::string first = terminal.written;

    // Shown again, as after a resize: kitty places the picture it sent once
    // again by its id; the others send the same picture again.
    terminal.written.clear();
    EXPECT_TRUE(display->Show(WorkedExample(), kStandardPalette));
    if (std::string(c.name) == "kitty")
      EXPECT_EQ(terminal.written, std::string(esc::kCursorHome) + KittyPlaceCommand() + std::string(esc::kCursorHome));
    else
      EXPECT_EQ(terminal.written, first);

    terminal.written.clear();
    display->Close();
    EXPECT_EQ(terminal.written, c.close);
    EXPECT_EQ(terminal.flushes, 4);
  }
}

TEST(TerminalDisplay, SixelIsSentAgainFittedToTheNewSize) {
  FakeTerminal terminal;
  terminal.size = {80, 24, 480, 312};
  auto display = MakeSixelDisplay(terminal);
  ASSERT_TRUE(display->Reserve());
  display->Open();
  auto raster = [&] {
    const auto split = test::SplitTerminalStrings(terminal.written);
    if (split.strings.size() != 1) return std::string("strings: ") + std::to_string(split.strings.size());
    const auto image = test::DecodeSixel(split.strings[0].body);
    return std::to_string(image.width) + "x" + std::to_string(image.height);
  };
  terminal.written.clear();
  EXPECT_TRUE(display->Show(WorkedExample(), kStandardPalette));
  EXPECT_EQ(raster(), "480x294");
  terminal.size = {100, 40, 600, 520};
  terminal.written.clear();
  EXPECT_TRUE(display->Show(WorkedExample(), kStandardPalette));
  EXPECT_EQ(raster(), "600x480");
  terminal.size = {80, 1, 480, 13};
  terminal.written.clear();
  EXPECT_TRUE(display->Show(WorkedExample(), kStandardPalette));
  EXPECT_EQ(terminal.written, std::string(esc::kCursorHome) + std::string(esc::kCursorHome)) << "no room, no picture";
}

TEST(TerminalDisplay, ShowsAChangedPicture) {
  for (const DisplayCase& c : Displays()) {
    SCOPED_TRACE(c.name);
    FakeTerminal terminal;
    auto display = c.make(terminal);
    ASSERT_TRUE(display->Reserve());
    display->Open();
    EXPECT_TRUE(display->Show(WorkedExample(), kStandardPalette));
    const std::string first = terminal.written;
    terminal.written.clear();
    display->Open();
    EXPECT_TRUE(display->Show(test::ExpectedChart({{40, 50}, {80, 100}}), kStandardPalette));
    EXPECT_NE(terminal.written, first);
  }
}

TEST(SymbolsDisplay, WritesTheTextsItWasToldOfAtTheCurrentSize) {
  FakeTerminal terminal;
  auto display = MakeSymbolsDisplay(terminal);
  display->Open();
  display->Text(10, 152, "40%", kLabelColour);
  display->Text(60, 105, "75%", kLabelColour);
  EXPECT_TRUE(display->Show(WorkedExample(), kStandardPalette));
  {
    test::TerminalScreen screen(80, 24);
    screen.Feed(terminal.written);
    EXPECT_EQ(screen.Cells(7, 1, 3), "40%");
    EXPECT_EQ(screen.Cells(5, 7, 3), "75%");
    EXPECT_EQ(screen.CursorRow(), 0);  // cursor left in the corner
    EXPECT_EQ(screen.CursorColumn(), 0);
  }
  // Resized to 40 x 12: the picture and its texts follow.
  terminal.size = {40, 12};
  terminal.written.clear();
  EXPECT_TRUE(display->Show(WorkedExample(), kStandardPalette));
  {
    test::TerminalScreen screen(40, 12);
    screen.Feed(terminal.written);
    EXPECT_TRUE(screen.Faults().empty());
    EXPECT_EQ(screen.PastRightEdge(), 0);
    EXPECT_EQ(screen.Cells(3, 0, 3), "40%");  // (10 * 40 / 640, 152 * 12 / 480) = (0, 3)
    EXPECT_EQ(screen.Cells(2, 3, 3), "75%");  // (3, 2)
  }
  // Opened again: the texts of the earlier picture are gone.
  display->Open();
  terminal.written.clear();
  EXPECT_TRUE(display->Show(Framebuffer{}, kStandardPalette));
  EXPECT_EQ(terminal.written.find("40%"), std::string::npos);
}

}  // namespace
}  // namespace barchart::platform
