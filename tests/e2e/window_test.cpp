// The chart in a desktop window, as a person on a desktop meets it: the real
// program in a pseudo-terminal with DISPLAY pointing at an X server of the
// test's own (Xvfb), the window found and photographed with the usual X
// tools, keys and closes sent to it the way a desktop sends them. (Every way
// a run can end is checked with the window among the other displays, in the
// ways-out table.)
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "desktop.h"
#include "expectations.h"
#include "expected_chart.h"
#include "processes.h"
#include "program_output.h"
#include "pty_harness.h"

namespace barchart::test {
namespace {

class WindowDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not;
    server_ = SharedXvfb(why_not);
    if (server_ == nullptr) GTEST_SKIP() << why_not;
    std::filesystem::copy_file(BARCHART_DRIVER, dir_.File("EGAVGA.DRV"));
  }

  const std::string& display() const { return server_->display(); }

  // The program started on a plain colour terminal without sixel, with
  // DISPLAY set to our server, its first question on the screen.
  PtySession& StartProgram() {
    PtyOptions o;
    o.program = BARCHART_BINARY;
    o.cwd = dir_.path();
    UsePlainTerminalEnv(o);
    SetEnv(o, "DISPLAY", display());
    o.attributes = AttributesReply::kNoSixel;
    session_ = std::make_unique<PtySession>(std::move(o));
    EXPECT_TRUE(StartAtPrompt(*session_));
    return *session_;
  }

  // Runs the worked example up to its key wait: the chart shown in a window.
  PtySession& StartChart() {
    PtySession& s = StartProgram();
    s.Send("2\r");
    EXPECT_TRUE(s.WaitForRow(2, ValueRow(1))) << s.Screen();
    s.Send("40\r");
    EXPECT_TRUE(s.WaitForRow(4, ValueRow(2))) << s.Screen();
    s.Send("75\r");
    return s;
  }

  // The window once it shows the chart, pixel for pixel; 0 if it never does.
  unsigned long WaitForChartWindow(PtySession& s, std::string& last_difference) {
    return test::WaitForChartWindow(display(), s, ExpectedChart({{40, 53}, {75, 100}}), last_difference);
  }

  // Ends with code, the line settings as they were before the run.
  void ExpectExit(PtySession& s, int code) {
    ExpectExitCode(s, code, kWindowDeadline);
    EXPECT_EQ(TermiosDifference(s.TermiosBefore(), s.TermiosNow()), "");
  }

  // The text screen as graphics closing leaves it, and no window left.
  void ExpectClosedCleanly(PtySession& s) {
    ExpectTextScreenBack(s);
    ToolResult left = RunTool({"xdotool", "search", "--name", "^barchart$"}, display(), nullptr);
    EXPECT_TRUE(left.finished);
    EXPECT_EQ(left.out, "") << "a window is still there";
  }

  const Xvfb* server_ = nullptr;
  TempDir dir_;
  std::unique_ptr<PtySession> session_;
};

TEST_F(WindowDisplay, ChartShowsInWindowAndKeyInWindowEndsTheWait) {
  PtySession& s = StartChart();
  std::string difference;
  const unsigned long window = WaitForChartWindow(s, difference);
  ASSERT_NE(window, 0u) << difference << "\n" << s.Screen();

  // While the window shows, the terminal is cleared with its cursor hidden.
  s.Pump(0);
  EXPECT_TRUE(ScreenEmpty(s)) << s.Screen();
  EXPECT_FALSE(s.CursorVisible());
  EXPECT_EQ(s.Strings().size(), 0u) << "a picture was sent to the terminal too";

  RunTool({"xdotool", "key", "--window", std::to_string(window), "x"}, display(), &s);
  ExpectExit(s, 0);
  ExpectClosedCleanly(s);
}

TEST_F(WindowDisplay, KeyTypedAtTerminalEndsTheWait) {
  PtySession& s = StartChart();
  std::string difference;
  ASSERT_NE(WaitForChartWindow(s, difference), 0u) << difference;
  s.Send("x");
  ExpectExit(s, 0);
  ExpectClosedCleanly(s);
}

// Every way the desktop can take the window away ends the wait like a key:
// the close button (the window manager's WM_DELETE_WINDOW), the window
// destroyed by another client, the program's connection killed.
TEST_F(WindowDisplay, ClosingWindowFromDesktopCountsAsKey) {
  enum class How { kDeleteWindow, kDestroy, kKillClient };
  for (How how : {How::kDeleteWindow, How::kDestroy, How::kKillClient}) {
    SCOPED_TRACE(how == How::kDeleteWindow ? "WM_DELETE_WINDOW" : how == How::kDestroy ? "destroyed" : "killed");
    PtySession& s = StartChart();
    std::string difference;
    const unsigned long window = WaitForChartWindow(s, difference);
    ASSERT_NE(window, 0u) << difference;
    const std::string id = std::to_string(window);
    switch (how) {
      case How::kDeleteWindow: ASSERT_TRUE(SendDeleteWindow(display(), window)); break;
      case How::kDestroy: RunTool({"xdotool", "windowclose", id}, display(), &s); break;
      case How::kKillClient: RunTool({"xdotool", "windowkill", id}, display(), &s); break;
    }
    ExpectExit(s, 0);
    EXPECT_FALSE(s.ScreenContains("X Error")) << s.Screen();
    ExpectClosedCleanly(s);
  }
}

// The window gone once it has shown, while the run is stopped (its process
// killed, or the window destroyed), then a continue, with a resize or
// without, before the key the loss is taken as: the run ends with 0 and
// nothing of the chart reaches the terminal.
TEST_F(WindowDisplay, AResizeOrAContinueAfterTheWindowWentShowsNothingInTheTerminal) {
  const struct {
    const char* name;
    bool killed;  // else destroyed
    bool resized;
  } cases[] = {
      {"the window's process killed, a continue", true, false},
      {"the window's process killed, a resize and a continue", true, true},
      {"the window destroyed, a continue", false, false},
      {"the window destroyed, a resize and a continue", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PtySession& s = StartChart();
    std::string difference;
    const unsigned long window = WaitForChartWindow(s, difference);
    ASSERT_NE(window, 0u) << difference;
    ASSERT_TRUE(s.WaitIdle()) << "the key wait";
    const std::size_t shown_at = s.RawOutput().size();
    pid_t process = 0;
    for (const pid_t child : ChildrenOf(s.pid()))
      if (MapsLibrary(child, "libSDL2")) process = child;
    ASSERT_NE(process, 0) << "no window process";
    ASSERT_TRUE(s.Signal(SIGSTOP) && s.WaitStopped());
    if (c.killed) {
      ASSERT_EQ(kill(process, SIGKILL), 0);
      ASSERT_TRUE(s.WaitFor([&] { return ProcessGone(process); }, kWindowDeadline));
    } else {
      RunTool({"xdotool", "windowclose", std::to_string(window)}, display(), nullptr);
      ASSERT_TRUE(s.WaitFor([&] { return FindShownWindow(display(), "^barchart$", nullptr) == 0; }, kWindowDeadline));
    }
    if (c.resized) {
      ASSERT_TRUE(s.Resize(100, 30));
    }
    ASSERT_TRUE(s.Signal(SIGCONT));
    ExpectExit(s, 0);
    // The symbols draw with block characters; the window's run writes none.
    EXPECT_EQ(s.RawOutput().find("\xe2\x96", shown_at), std::string::npos) << "the chart was drawn in the terminal";
    ExpectClosedCleanly(s);
  }
}

TEST_F(WindowDisplay, CtrlPauseInWindowIsBreak) {
  PtySession& s = StartChart();
  std::string difference;
  const unsigned long window = WaitForChartWindow(s, difference);
  ASSERT_NE(window, 0u) << difference;
  RunTool({"xdotool", "key", "--window", std::to_string(window), "ctrl+Pause"}, display(), &s);
  ASSERT_TRUE(s.WaitForText("^C", kWindowDeadline)) << s.Screen();
  EXPECT_EQ(s.Row(0), "^C") << s.Screen();
  ExpectExit(s, 255);
}

TEST_F(WindowDisplay, CtrlBackslashAtTerminalIsBreak) {
  PtySession& s = StartChart();
  std::string difference;
  ASSERT_NE(WaitForChartWindow(s, difference), 0u) << difference;
  s.Send("\x1c");
  ASSERT_TRUE(s.WaitForText("^C", kWindowDeadline)) << s.Screen();
  ExpectExit(s, 255);
}

// With no desktop to open a window on, the chart goes to the terminal as
// symbols, and nothing waits for a window that cannot come.
class NoDesktop : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::copy_file(BARCHART_DRIVER, dir_.File("EGAVGA.DRV")); }

  void RunToSymbols(const std::optional<std::string>& display) {
    PtyOptions o;
    o.program = BARCHART_BINARY;
    o.cwd = dir_.path();
    UsePlainTerminalEnv(o);
    if (display) SetEnv(o, "DISPLAY", *display);
    PtySession s(std::move(o));
    ASSERT_TRUE(StartAtPrompt(s));
    s.Send("2\r");
    ASSERT_TRUE(s.WaitForRow(2, ValueRow(1))) << s.Screen();
    s.Send("40\r");
    ASSERT_TRUE(s.WaitForRow(4, ValueRow(2))) << s.Screen();
    s.Send("75\r");
    ASSERT_TRUE(s.WaitFor([&] { return s.ScreenContains("40%") && s.ScreenContains("75%"); }, kWindowDeadline))
        << s.Screen();
    EXPECT_FALSE(s.ScreenContains("Bagannin")) << s.Screen();
    s.Send("x");
    ExpectExitCode(s, 0, kWindowDeadline);
    EXPECT_EQ(TermiosDifference(s.TermiosBefore(), s.TermiosNow()), "");
    EXPECT_TRUE(ScreenEmpty(s)) << s.Screen();
  }

  TempDir dir_;
};

TEST_F(NoDesktop, WithoutDisplayChartIsSymbols) { RunToSymbols(std::nullopt); }

TEST_F(NoDesktop, DisplayWithNoServerFallsBackToSymbols) {
  // A display number with no server and no lock behind it.
  int number = 99;
  while (access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0 ||
         access(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), F_OK) == 0)
    ++number;
  // Appended, not ":" + a string: GCC 12 warns falsely about that.
  std::string display(1, ':');
  display += std::to_string(number);
  RunToSymbols(display);
}

}  // namespace
}  // namespace barchart::test
