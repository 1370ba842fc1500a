// The chart on a Wayland desktop, as a person there meets it: a headless
// sway of the test's own (tests/support/wayland.*), the program in a
// pseudo-terminal on a plain colour terminal with WAYLAND_DISPLAY set, its
// window found in sway's tree and photographed with grim, keys typed at it
// through a virtual keyboard.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "desktop.h"
#include "expectations.h"
#include "expected_chart.h"
#include "program_output.h"
#include "pty_harness.h"
#include "wayland.h"

namespace barchart::test {
namespace {

using Clock = std::chrono::steady_clock;

// Every window floats at the size it asks for, without borders, so that
// its contents stand where sway's tree says.
constexpr const char* kFloatingWindows =
    "default_border none\ndefault_floating_border none\nfor_window [title=\".*\"] floating enable";

// An output on which the window is twice the chart's size: the largest
// whole factor that leaves room for a frame and a panel.
constexpr int kOutputWidth = 1920;
constexpr int kOutputHeight = 1200;
constexpr int kScale = 2;

// Empty when shot is the chart enlarged scale times, pixel for pixel in
// the standard palette; else how it differs.
std::string ScaledChartDifference(const Screenshot& shot, const platform::Framebuffer& chart, int scale) {
  if (shot.width != platform::kScreenWidth * scale || shot.height != platform::kScreenHeight * scale)
    return "window is " + std::to_string(shot.width) + "x" + std::to_string(shot.height);
  int wrong = 0;
  std::string first;
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) {
      const platform::Rgb want = platform::kStandardPalette[chart.At(x / scale, y / scale)];
      const platform::Rgb got = shot.At(x, y);
      if (got.r == want.r && got.g == want.g && got.b == want.b) continue;
      if (wrong++ == 0) first = " first at (" + std::to_string(x) + "," + std::to_string(y) + ")";
    }
  return wrong == 0 ? "" : std::to_string(wrong) + " pixels differ," + first;
}

class WaylandWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    if (!desktop_.Start(kOutputWidth, kOutputHeight, kFloatingWindows, error)) GTEST_SKIP() << error;
    // The program runs as the desktop's user, who opens the driver file
    // for reading and writing.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    std::filesystem::copy_file(BARCHART_DRIVER, dir_.File("EGAVGA.DRV"));
    ASSERT_TRUE(GiveToDesktopUser(dir_.File("EGAVGA.DRV")));
  }

  // The worked example up to its key wait, on a plain colour terminal of a
  // Wayland desktop with no X server.
  PtySession& StartChart() {
    PtyOptions o;
    const std::vector<std::string> argv = AsDesktopUser({BARCHART_BINARY});
    o.program = argv.front();
    o.args.assign(argv.begin() + 1, argv.end());
    o.cwd = dir_.path();
    UsePlainTerminalEnv(o);
    for (const auto& [name, value] : desktop_.ClientEnv()) SetEnv(o, name, value);
    UnsetEnv(o, "DISPLAY");
    for (const auto& [name, value] : extra_env_) SetEnv(o, name, value);
    o.attributes = AttributesReply::kNoSixel;
    session_ = std::make_unique<PtySession>(std::move(o));
    PtySession& s = *session_;
    EXPECT_TRUE(StartAtPrompt(s, kWindowDeadline));
    s.Send("2\r");
    EXPECT_TRUE(s.WaitForRow(2, ValueRow(1))) << s.Screen();
    s.Send("40\r");
    EXPECT_TRUE(s.WaitForRow(4, ValueRow(2))) << s.Screen();
    s.Send("75\r");
    return s;
  }

  // Waits for the window to show the chart at its scale; the last
  // difference seen, empty once it does.
  std::string WaitForChart(PtySession& s) {
    const platform::Framebuffer chart = ExpectedChart({{40, 53}, {75, 100}});
    std::string difference = "no window mapped";
    const auto until = Clock::now() + kWindowDeadline;
    while (Clock::now() < until) {
      if (const auto window = desktop_.FindWindow("name", "barchart", &s)) {
        std::string error;
        if (const auto shot = desktop_.Photograph(&s, error))
          difference =
              ScaledChartDifference(Crop(*shot, window->x, window->y, window->width, window->height), chart, kScale);
        else
          difference = error;
        if (difference.empty()) return difference;
      }
      s.Pump(100);
    }
    return difference;
  }

  TempDir dir_;
  HeadlessSway desktop_;
  std::vector<std::pair<std::string, std::string>> extra_env_;
  std::unique_ptr<PtySession> session_;
};

TEST_F(WaylandWindow, ChartShowsExactAtItsScaleAndAKeyTypedAtTheWindowEndsTheRun) {
  if (FindOnPath("wtype").empty()) GTEST_SKIP() << "wtype is not installed (scripts/deps.sh test)";
  PtySession& s = StartChart();
  ASSERT_EQ(WaitForChart(s), "") << s.Screen();

  // While the window shows, the terminal is cleared with its cursor hidden.
  s.Pump(0);
  EXPECT_TRUE(ScreenEmpty(s)) << s.Screen();
  EXPECT_FALSE(s.CursorVisible());
  EXPECT_EQ(s.Strings().size(), 0u) << "a picture was sent to the terminal too";

  // A key at the window, typed again until the run ends: a virtual
  // keyboard's keys can be lost.
  const auto until = Clock::now() + kWindowDeadline;
  ExitStatus status;
  while (!status.finished && Clock::now() < until) {
    ASSERT_TRUE(TypeAtWindow(desktop_, "x", &s));
    status = s.WaitExit(milliseconds(2000));
  }
  ASSERT_TRUE(status.finished && status.exited) << status.Describe();
  EXPECT_EQ(status.code, 0);
  ExpectTerminalAsFound(s);
  ExpectTextScreenBack(s);
}

// The desktop taking the window away ends the wait as a key does: the
// compositor closing it (as its close button would), or the compositor
// ending and the connection with it.
TEST_F(WaylandWindow, TheCompositorClosingTheWindowOrEndingCountsAsAKey) {
  for (const bool compositor_ends : {false, true}) {
    SCOPED_TRACE(compositor_ends ? "the compositor ends" : "the compositor closes the window");
    PtySession& s = StartChart();
    ASSERT_EQ(WaitForChart(s), "") << s.Screen();
    if (compositor_ends) {
      desktop_.Stop();
    } else {
      const ToolResult closed = desktop_.Run({"swaymsg", "[title=\"^barchart$\"]", "kill"}, &s);
      ASSERT_TRUE(closed.finished && closed.code == 0) << closed.out;
    }
    ExpectExitCode(s, 0, kWindowDeadline);
    ExpectTerminalAsFound(s);
    ExpectTextScreenBack(s);
  }
}

// A window that cannot show pixels is no display: detection goes on to the
// symbols, and the terminal shows the chart. (SDL asked for a window
// surface without a renderer behind it has none on Wayland.)
TEST_F(WaylandWindow, AWindowThatCannotShowPixelsGivesWayToTheSymbols) {
  extra_env_ = {{"SDL_FRAMEBUFFER_ACCELERATION", "0"}};
  PtySession& s = StartChart();
  ASSERT_TRUE(s.WaitFor([&] { return s.ScreenContains("40%") && s.ScreenContains("75%"); }, kWindowDeadline))
      << s.Screen();
  EXPECT_FALSE(desktop_.FindWindow("name", "barchart", &s)) << "a window was mapped";
  s.Send("x");
  ExpectExitCode(s, 0, kWindowDeadline);
  ExpectTerminalAsFound(s);
  ExpectTextScreenBack(s);
}

// With an X server and a Wayland socket both there, the window opens on
// the X server, as SDL prefers, exact as ever.
TEST_F(WaylandWindow, WithAnXServerTooTheWindowOpensThere) {
  std::string why_not;
  const Xvfb* server = SharedXvfb(why_not);
  if (server == nullptr) GTEST_SKIP() << why_not;
  PtyOptions o;
  o.program = BARCHART_BINARY;
  o.cwd = dir_.path();
  UsePlainTerminalEnv(o);
  for (const auto& [name, value] : desktop_.ClientEnv()) SetEnv(o, name, value);
  SetEnv(o, "DISPLAY", server->display());
  o.attributes = AttributesReply::kNoSixel;
  PtySession s(std::move(o));
  ASSERT_TRUE(StartAtPrompt(s, kWindowDeadline));
  s.Send("2\r");
  ASSERT_TRUE(s.WaitForRow(2, ValueRow(1))) << s.Screen();
  s.Send("40\r");
  ASSERT_TRUE(s.WaitForRow(4, ValueRow(2))) << s.Screen();
  s.Send("75\r");
  std::string difference;
  const unsigned long window =
      WaitForChartWindow(server->display(), s, ExpectedChart({{40, 53}, {75, 100}}), difference);
  ASSERT_NE(window, 0u) << difference << "\n" << s.Screen();
  EXPECT_FALSE(desktop_.FindWindow("name", "barchart", &s)) << "a window on the Wayland desktop too";
  RunTool({"xdotool", "key", "--window", std::to_string(window), "x"}, server->display(), &s);
  ExpectExitCode(s, 0, kWindowDeadline);
  ExpectTerminalAsFound(s);
  ExpectTextScreenBack(s);
}

}  // namespace
}  // namespace barchart::test
