// The chart in real sixel terminals at the sizes people use, as a person
// sees it: xterm as a VT340 and mlterm, each on an X server of the test's
// own (Xvfb, 24 bits), typed at with xdotool, photographed with xwd, and the
// photograph compared with the chart modelled from the layout rules. The
// picture must stand at the screen's top-left corner exactly as on a tall
// screen (nothing scrolled) and every pixel of it must have its colour.
//
// BARCHART_SCREENSHOTS=<folder> keeps each terminal's last photograph there
// (X window dump format) for people to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop.h"
#include "expected_chart.h"
#include "platform/graphics/framebuffer.h"
#include "pty_harness.h"

namespace barchart::test {
namespace {

using Clock = std::chrono::steady_clock;
using platform::kScreenHeight;
using platform::kScreenWidth;
using platform::Rgb;

// Terminals and X under the sanitizers on a busy machine are slow.
constexpr milliseconds kRealDeadline{60000};

// Sixel colours are whole percents: a channel of 0 or 255 comes back
// exactly, any other within a few levels.
constexpr int kSixelTolerance = 4;

struct TerminalCase {
  const char* name;
  const char* program;
  int cols;
  int rows;
  int font_size = 0;  // mlterm's, in pixels; 0: its default
};
void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }

class RealTerminal : public ::testing::TestWithParam<TerminalCase> {
 protected:
  void SetUp() override {
    std::string why_not;
    server_ = SharedXvfb(why_not);
    if (server_ == nullptr) GTEST_SKIP() << why_not;
    if (FindOnPath(GetParam().program).empty())
      GTEST_SKIP() << GetParam().program << " is not installed (scripts/deps.sh test installs it)";
    std::filesystem::copy_file(BARCHART_DRIVER, dir_.File("EGAVGA.DRV"));
  }
  const std::string& display() const { return server_->display(); }

  // The terminal, without borders, at the top-left corner of the screen,
  // running the program and then writing its exit code to a file.
  void StartTerminal(const TerminalCase& c) {
    const std::string run = "cd '" + dir_.path() + "' && '" + BARCHART_BINARY + "'; echo $? > status";
    const std::string geometry = std::to_string(c.cols) + "x" + std::to_string(c.rows) + "+0+0";
    std::vector<std::string> argv;
    if (std::string(c.program) == "xterm") {
      argv = {"xterm", "-ti", "vt340", "-geometry", geometry, "-b", "0", "-bw", "0"};
    } else {
      argv = {"mlterm", "-g", geometry, "--bg", "black", "--fg", "white", "--border=0", "--sb=false"};
      if (c.font_size > 0) argv.insert(argv.end(), {"-w", std::to_string(c.font_size)});
    }
    argv.insert(argv.end(), {"-e", "sh", "-c", run});
    terminal_.Start(argv, TerminalEnv(display()));
  }

  // Waits for the terminal to close now that its shell has ended. A
  // terminal can miss its child's end when the signal comes just before it
  // waits for its next event (seen once in a loaded run with mlterm): each
  // second without the close, a Shift press and release (nothing typed)
  // wakes it. The program is no longer involved.
  bool ReapTerminal(milliseconds deadline) {
    const auto until = Clock::now() + deadline;
    while (!terminal_.Wait(milliseconds(1000))) {
      if (Clock::now() >= until) return false;
      Tool({"xdotool", "key", "shift"});
    }
    return true;
  }

  // Runs an X tool; whether it finished with exit code 0.
  bool Tool(const std::vector<std::string>& argv, std::string* out = nullptr) {
    return ToolSucceeds(display(), argv, kRealDeadline, out);
  }

  std::optional<Screenshot> Photograph(const std::string& window) {
    return PhotographWindow(display(), window, GetParam().name);
  }

  const Xvfb* server_ = nullptr;
  TempDir dir_;
  XClient terminal_;
};

TEST_P(RealTerminal, TheChartStandsWholeAndExactAtTheTopLeftCornerAndTheKeyEndsTheRun) {
  const TerminalCase& c = GetParam();
  StartTerminal(c);
  ASSERT_GT(terminal_.pid(), 0);
  // The text area is the whole window: no border, no scroll bar.
  std::string why;
  const std::optional<TerminalWindow> found =
      TerminalWindowOf(display(), terminal_.pid(), {.cols = c.cols, .rows = c.rows, .deadline = kRealDeadline}, why);
  ASSERT_TRUE(found) << why;
  const std::string& window = found->id;
  const int width = found->width, height = found->height;
  const int cell_height = height / c.rows;
  // What fits above the last text row, in whole six-row bands; the chart's
  // lowest label ends at row 212, so here that is all of it.
  const int shown_height = std::min(kScreenHeight, (c.rows - 1) * cell_height / 6 * 6);
  const int shown_width = std::min(kScreenWidth, width);
  ASSERT_GT(shown_height, 212) << "these sizes have room for the whole chart";

  // Keys go to the window under the pointer; typed once the first prompt
  // shows, as a person types: writing in the first text row beyond the
  // cursor's cell, which the background (the bottom-right pixel, where no
  // text reaches) fills until then.
  ASSERT_TRUE(Tool({"xdotool", "mousemove", std::to_string(width / 2), std::to_string(height / 2)}));
  const auto prompt_until = Clock::now() + kRealDeadline;
  bool prompted = false;
  while (!prompted && Clock::now() < prompt_until) {
    if (const auto shot = Photograph(window)) {
      const Rgb background = shot->At(shot->width - 1, shot->height - 1);
      for (int y = 0; y < cell_height && !prompted; ++y)
        for (int x = 2 * (width / c.cols); x < shot->width && !prompted; ++x) prompted = shot->At(x, y) != background;
    }
    if (!prompted) std::this_thread::sleep_for(milliseconds(100));
  }
  ASSERT_TRUE(prompted) << "the program's first prompt never showed";
  ASSERT_TRUE(Tool({"xdotool", "key", "--delay", "30", "2", "Return", "4", "0", "Return", "7", "5", "Return"}));

  const platform::Framebuffer chart = test::ExpectedChart({{40, 53}, {75, 100}});
  std::string difference = "no photograph";
  const auto until = Clock::now() + kRealDeadline;
  while (Clock::now() < until) {
    if (const auto shot = Photograph(window)) {
      difference = ChartDifference(*shot, chart, shown_width, shown_height, kSixelTolerance);
      if (difference.empty()) break;
    }
    std::this_thread::sleep_for(milliseconds(200));
  }
  EXPECT_EQ(difference, "") << "the top-left " << shown_width << "x" << shown_height << " pixels of the window";

  ASSERT_TRUE(Tool({"xdotool", "key", "x"}));
  const std::string status = dir_.File("status");
  const auto end = Clock::now() + kRealDeadline;
  while (Clock::now() < end && ReadFile(status).empty()) std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(ReadFile(status), "0\n") << "the program's exit code";
  EXPECT_TRUE(ReapTerminal(kRealDeadline)) << "the terminal did not close after the program ended";
}

const TerminalCase kTerminals[] = {
    {"xterm_vt340_80x24", "xterm", 80, 24},
    {"xterm_vt340_100x40", "xterm", 100, 40},
    // Its default font gives 22 pixels a row here (528 in all); a 12-pixel
    // font gives 16 (384 in all), less than the whole picture's 480.
    {"mlterm_80x24", "mlterm", 80, 24},
    {"mlterm_80x24_font_12", "mlterm", 80, 24, 12},
};

std::string TerminalName(const ::testing::TestParamInfo<TerminalCase>& param_info) { return param_info.param.name; }

INSTANTIATE_TEST_SUITE_P(Sixel, RealTerminal, ::testing::ValuesIn(kTerminals), TerminalName);

}  // namespace
}  // namespace barchart::test
