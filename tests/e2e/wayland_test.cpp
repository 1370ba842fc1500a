// The chart on a Wayland desktop, as a person there meets it: a headless
// sway of the test's own (tests/support/wayland.*), the program in a
// pseudo-terminal on a plain colour terminal with WAYLAND_DISPLAY set, its
// window found in sway's tree and photographed with grim, keys typed at it
// through a virtual keyboard.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "desktop.h"
#include "expectations.h"
#include "expected_chart.h"
#include "program_output.h"
#include "pty_harness.h"
#include "wayland.h"

namespace barchart::test {
namespace {

using Clock = std::chrono::steady_clock;

// An output on which the window is twice the chart's size: the largest
// whole factor that leaves room for a frame and a panel.
constexpr int kOutputWidth = 1920;
constexpr int kOutputHeight = 1200;
constexpr int kScale = 2;

class WaylandWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    if (!desktop_.Start(kOutputWidth, kOutputHeight, kFloatingWindows, error)) GTEST_SKIP() << error;
    // The program runs as the desktop's user, who may not reach the
    // build's folder, and opens the driver file for reading and writing.
    program_ = CopyForAnotherUser(BARCHART_BINARY, dir_);
    ASSERT_FALSE(program_.empty());
    std::filesystem::copy_file(BARCHART_DRIVER, dir_.File("EGAVGA.DRV"));
    ASSERT_TRUE(GiveToDesktopUser(dir_.File("EGAVGA.DRV")));
  }

  // The worked example up to its key wait, on a plain colour terminal of a
  // Wayland desktop with no X server.
  PtySession& StartChart() {
    PtyOptions o;
    const std::vector<std::string> argv = AsDesktopUser({program_});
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

  // A key typed at the window ends the run with exit code 0; typed again
  // while the run goes on, as a virtual keyboard's keys can be lost.
  void ExpectAKeyAtTheWindowEndsTheRun(PtySession& s) {
    const auto until = Clock::now() + kWindowDeadline;
    ExitStatus status;
    while (!status.finished && Clock::now() < until) {
      ASSERT_TRUE(TypeAtWindow(desktop_, "x", &s));
      status = s.WaitExit(milliseconds(2000));
    }
    ASSERT_TRUE(status.finished && status.exited) << status.Describe();
    EXPECT_EQ(status.code, 0);
  }

  TempDir dir_;
  std::string program_;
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

  ExpectAKeyAtTheWindowEndsTheRun(s);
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
      desktop_.End();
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
// next, the symbols on a terminal with colours, the Graph Error where there
// is none. (SDL asked for a window surface without a renderer behind it has
// none on Wayland.)
TEST_F(WaylandWindow, AWindowThatCannotShowPixelsGivesWayToTheNextDisplay) {
  for (const char* term : {"xterm-256color", "vt100"}) {
    SCOPED_TRACE(std::string(term) + ": its symbols");
    extra_env_ = {{"SDL_FRAMEBUFFER_ACCELERATION", "0"}, {"TERM", term}};
    PtySession& s = StartChart();
    ASSERT_TRUE(s.WaitFor([&] { return s.ScreenContains("40%") && s.ScreenContains("75%"); }, kWindowDeadline))
        << s.Screen();
    EXPECT_FALSE(desktop_.FindWindow("name", "barchart", &s)) << "a window was mapped";
    s.Send("x");
    ExpectExitCode(s, 0, kWindowDeadline);
    ExpectTextScreenBack(s);
    ExpectTerminalAsFound(s);
  }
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

// SDL_VIDEODRIVER names the window system SDL takes: with an X server
// there too, wayland opens the window on the Wayland desktop.
TEST_F(WaylandWindow, SdlVideoDriverChoosesWaylandOverAnXServer) {
  std::string why_not;
  const Xvfb* server = SharedXvfb(why_not);
  if (server == nullptr) GTEST_SKIP() << why_not;
  if (FindOnPath("wtype").empty()) GTEST_SKIP() << "wtype is not installed (scripts/deps.sh test)";
  extra_env_ = {{"DISPLAY", server->display()}, {"SDL_VIDEODRIVER", "wayland"}};
  PtySession& s = StartChart();
  ASSERT_EQ(WaitForChart(s), "") << s.Screen();
  EXPECT_EQ(FindShownWindow(server->display(), "^barchart$", &s), 0u) << "a window on the X server too";
  ExpectAKeyAtTheWindowEndsTheRun(s);
  ExpectTerminalAsFound(s);
}

// foot, a sixel terminal of Wayland's own, as a person there uses it: typed
// at through the compositor, its window photographed. The picture is the
// part of the chart that fits above the last text row, in whole six-row
// sixel bands, within a few levels where sixel's percents round a colour.
struct FootCase {
  const char* name;
  int cols;
  int rows;
};
void PrintTo(const FootCase& c, std::ostream* os) { *os << c.name; }

constexpr int kSixelTolerance = 4;

// Whether every pixel of shot in the rectangle is colour; how many are not.
int PixelsNotOf(const Screenshot& shot, int x0, int y0, int width, int height, platform::Rgb colour) {
  int wrong = 0;
  for (int y = y0; y < y0 + height; ++y)
    for (int x = x0; x < x0 + width; ++x) {
      const platform::Rgb got = shot.At(x, y);
      if (got.r != colour.r || got.g != colour.g || got.b != colour.b) ++wrong;
    }
  return wrong;
}

class FootUnderSway : public ::testing::TestWithParam<FootCase> {
 protected:
  void SetUp() override {
    for (const char* tool : {"foot", "wtype"})
      if (FindOnPath(tool).empty()) GTEST_SKIP() << tool << " is not installed (scripts/deps.sh test)";
    std::string error;
    if (!desktop_.Start(kOutputWidth, kOutputHeight, kFloatingWindows, error)) GTEST_SKIP() << error;
    // The terminal's user runs the program (the build's folder may be out
    // of its reach), writes the size and the exit code here, and opens the
    // driver file for reading and writing.
    program_ = CopyForAnotherUser(BARCHART_BINARY, dir_);
    ASSERT_FALSE(program_.empty());
    std::filesystem::copy_file(BARCHART_DRIVER, dir_.File("EGAVGA.DRV"));
    ASSERT_TRUE(GiveToDesktopUser(dir_.path()) && GiveToDesktopUser(dir_.File("EGAVGA.DRV")));
    ASSERT_EQ(WhyDesktopUserCannotRun(desktop_, program_), "");
  }

  // The program's exit code once it has ended; empty while it runs.
  std::string Status() const { return ReadFile(dir_.File("status")); }

  // foot's window once it is mapped and has its size; its contents then.
  std::optional<SwayWindow> WaitForWindow() {
    const auto until = Clock::now() + kWindowDeadline;
    while (Clock::now() < until) {
      if (auto window = desktop_.FindWindow("app_id", "foot", nullptr); window && window->focused) return window;
      std::this_thread::sleep_for(milliseconds(50));
    }
    return std::nullopt;
  }

  // The window's contents photographed, at most every 200 ms until done
  // says yes or the deadline passes; the last photograph.
  std::optional<Screenshot> PhotographUntil(const SwayWindow& w, const std::function<bool(const Screenshot&)>& done,
                                            milliseconds deadline = kWindowDeadline) {
    std::optional<Screenshot> last;
    const auto until = Clock::now() + deadline;
    while (Clock::now() < until) {
      std::string error;
      if (const auto shot = desktop_.Photograph(nullptr, error)) {
        last = Crop(*shot, w.x, w.y, w.width, w.height);
        if (done(*last)) break;
      }
      std::this_thread::sleep_for(milliseconds(200));
    }
    return last;
  }

  // Waits for the count prompt (writing in the first text row, over the
  // background), types the answers at the window and waits for the chart
  // in its top-left shown_width x shown_height pixels; shot is the last
  // photograph.
  // Where the pane's text can be read (pane), each answer is typed once its
  // prompt shows, and typed again where a virtual keyboard lost it.
  void AnswerAndWaitForTheChart(const SwayWindow& window, int cell_height, platform::Rgb background, int shown_width,
                                int shown_height, std::optional<Screenshot>& shot,
                                const std::function<std::string()>& pane = nullptr) {
    shot = PhotographUntil(window, [&](const Screenshot& s) {
      return !Status().empty() || PixelsNotOf(s, 0, 0, s.width, cell_height, background) > 0;
    });
    ASSERT_EQ(Status(), "") << "the program's exit code, before its first prompt";
    if (pane) {
      ASSERT_NO_FATAL_FAILURE(TypeAnswersSeen(pane));
    } else {
      ASSERT_TRUE(TypeAtWindow(desktop_, "2\n40\n75\n", nullptr));
    }

    const platform::Framebuffer chart = ExpectedChart({{40, 53}, {75, 100}});
    std::string difference = "no photograph";
    const auto chart_or_end = [&](const Screenshot& s) {
      difference = ChartDifference(s, chart, shown_width, shown_height, kSixelTolerance);
      return difference.empty() || !Status().empty();
    };
    shot = PhotographUntil(window, chart_or_end, pane ? milliseconds(15000) : kWindowDeadline);
    if (pane && !difference.empty() && Status().empty()) {
      // tmux holds back what it writes to a terminal that reads more slowly
      // than the pane writes (a sixel on a busy machine, a slow link), then
      // redraws the whole pane, over the picture. A resize shows it again.
      ASSERT_NO_FATAL_FAILURE(ResizeTheProgram());
      shot = PhotographUntil(window, chart_or_end);
    }
    ASSERT_EQ(Status(), "") << "the program's exit code, before its key wait";
    EXPECT_EQ(difference, "") << "the top-left " << shown_width << "x" << shown_height << " pixels of the window"
                              << (pane ? "; the pane's text:\n" + pane() : std::string());
    ASSERT_TRUE(shot);
  }

  // The answers typed one at a time, each once its prompt shows in the
  // pane. An answer is typed again where the virtual keyboard lost it (a
  // keyboard that came and went before the terminal had bound it): its
  // echo never came, or came without its Enter (the prompt stays, and the
  // next never comes; after the last the chart clears the pane).
  void TypeAnswersSeen(const std::function<std::string()>& pane) {
    const char* const prompts[] = {"Bagannin uzinigin engiz:", "1-shi bagannin mani:", "2-shi bagannin mani:"};
    const char* const answers[] = {"2", "40", "75"};
    for (int i = 0; i < 3; ++i) {
      std::string text = AwaitPane(pane, [&](const std::string& s) { return s.find(prompts[i]) != std::string::npos; });
      ASSERT_NE(text.find(prompts[i]), std::string::npos) << "the prompt never showed: " << prompts[i] << "\n" << text;
      // Answered: the next prompt shows, or after the last the pane is cleared.
      const auto answered = [&](const std::string& s) {
        return i < 2 ? s.find(prompts[i + 1]) != std::string::npos : s.find(prompts[i]) == std::string::npos;
      };
      std::string typing = std::string(answers[i]) + "\n";
      for (int tries = 0; tries < 3 && !answered(text); ++tries) {
        ASSERT_TRUE(TypeAtWindow(desktop_, typing, nullptr));
        text = AwaitPane(pane, answered, milliseconds(10000));
        const bool echoed = text.find(std::string(prompts[i]) + "\n" + answers[i]) != std::string::npos;
        typing = echoed ? "\n" : std::string(answers[i]) + "\n";
      }
      ASSERT_TRUE(answered(text)) << "the answer " << answers[i] << " never arrived:\n" << text;
    }
  }

  // A SIGWINCH to the program in the pane (the child of the pane's shell),
  // as a resize of the pane sends it.
  void ResizeTheProgram() {
    const std::string shell = ReadFile(dir_.File("shell"));
    ASSERT_FALSE(shell.empty()) << "the pane's shell never said who it is";
    const std::string children = ReadFile("/proc/" + std::to_string(std::atoi(shell.c_str())) + "/task/" +
                                          std::to_string(std::atoi(shell.c_str())) + "/children");
    const pid_t program = static_cast<pid_t>(std::atoi(children.c_str()));
    ASSERT_GT(program, 0) << "the program is not the pane's shell's child";
    ASSERT_EQ(kill(program, SIGWINCH), 0);
  }

  // The pane's text once done says yes of it, or at the deadline.
  static std::string AwaitPane(const std::function<std::string()>& pane,
                               const std::function<bool(const std::string&)>& done,
                               milliseconds deadline = kWindowDeadline) {
    const auto until = Clock::now() + deadline;
    std::string text = pane();
    while (!done(text) && Clock::now() < until) {
      std::this_thread::sleep_for(milliseconds(100));
      text = pane();
    }
    return text;
  }

  std::string WaitForFile(const std::string& name, milliseconds deadline = kWindowDeadline) {
    const auto until = Clock::now() + deadline;
    std::string content;
    while (Clock::now() < until && (content = ReadFile(dir_.File(name))).empty())
      std::this_thread::sleep_for(milliseconds(50));
    return content;
  }

  TempDir dir_;
  std::string program_;
  HeadlessSway desktop_;
};

TEST_P(FootUnderSway, TheChartStandsExactAboveTheLastRowAndTheKeyEndsTheRun) {
  const FootCase& c = GetParam();
  // foot starts its shell before the compositor has given the window its
  // size: the program starts once the terminal has it.
  const std::string size = std::to_string(c.rows) + " " + std::to_string(c.cols);
  const std::string run = "until [ \"$(stty size)\" = '" + size + "' ]; do sleep 0.1; done; stty size > size; '" +
                          program_ + "'; echo $? > status; exec sleep 600";
  const std::string chars = std::to_string(c.cols) + "x" + std::to_string(c.rows);
  ASSERT_GT(desktop_.Launch({"foot", "-o", "pad=0x0", "--window-size-chars=" + chars, "--working-directory",
                             dir_.path(), "sh", "-c", run}),
            0);
  EXPECT_EQ(WaitForFile("size"), size + "\n") << "the terminal never had its size";
  const std::optional<SwayWindow> window = WaitForWindow();
  ASSERT_TRUE(window) << "foot's window never appeared";
  ASSERT_TRUE(window->width % c.cols == 0 && window->height % c.rows == 0)
      << "a window of " << window->width << "x" << window->height << " is not " << c.cols << "x" << c.rows
      << " whole cells";
  const int cell_height = window->height / c.rows;
  const int shown_height = std::min(platform::kScreenHeight, (c.rows - 1) * cell_height / 6 * 6);
  const int shown_width = std::min(platform::kScreenWidth, window->width);
  ASSERT_GT(shown_height, 212) << "these sizes have room for the whole chart";

  // The background, where the text never reaches: the bottom-right pixel.
  std::optional<Screenshot> shot = PhotographUntil(*window, [](const Screenshot&) { return true; });
  ASSERT_TRUE(shot);
  const platform::Rgb background = shot->At(shot->width - 1, shot->height - 1);
  // The count prompt, then the answers typed at the window.
  ASSERT_NO_FATAL_FAILURE(AnswerAndWaitForTheChart(*window, cell_height, background, shown_width, shown_height, shot));
  const int last_row = (c.rows - 1) * cell_height;
  EXPECT_EQ(PixelsNotOf(*shot, 0, last_row, shot->width, cell_height, background), 0) << "the last text row";

  // One key ends the run; typed again if a virtual keyboard lost it, once
  // the run has had a while to end (a key after the end is echoed at home,
  // where the cursor stands: a second would be seen beside it).
  std::string status;
  const auto until = Clock::now() + kWindowDeadline;
  while (status.empty() && Clock::now() < until) {
    ASSERT_TRUE(TypeAtWindow(desktop_, "x", nullptr));
    status = WaitForFile("status", milliseconds(10000));
  }
  EXPECT_EQ(status, "0\n") << "the program's exit code";
  // The screen cleared, the cursor back in the top-left cell.
  const int cell_width = window->width / c.cols;
  const auto cleared = [&](const Screenshot& s) {
    return PixelsNotOf(s, cell_width, 0, s.width - cell_width, s.height, background) == 0 &&
           PixelsNotOf(s, 0, cell_height, cell_width, s.height - cell_height, background) == 0;
  };
  shot = PhotographUntil(*window, cleared);
  ASSERT_TRUE(shot);
  EXPECT_TRUE(cleared(*shot)) << "the screen is not clear after the key";
}

// The same inside tmux (3.3a, a server of the test's own, its status line
// on, passthrough on): the picture passed through stands at the pane's
// corner, above the pane's last row, and the key leaves the pane clear.
TEST_P(FootUnderSway, InsideTmuxWithPassthroughTheChartStandsAtThePanesCorner) {
  const FootCase& c = GetParam();
  if (FindOnPath("tmux").empty()) GTEST_SKIP() << "tmux is not installed (scripts/deps.sh test)";
  std::ofstream(dir_.File("tmux.conf")) << "set -g allow-passthrough on\nset -g status on\n";
  ASSERT_TRUE(GiveToDesktopUser(dir_.File("tmux.conf")));
  // The pane is a row less than the window: the status line.
  const std::string size = std::to_string(c.rows - 1) + " " + std::to_string(c.cols);
  const std::string pane = "unset WAYLAND_DISPLAY DISPLAY; until [ \"$(stty size)\" = '" + size +
                           "' ]; do sleep 0.1; done; stty size > size; echo $$ > shell; '" + program_ +
                           "'; echo $? > status; exec sleep 600";
  const std::string socket = dir_.File("tmux.socket");
  const std::string chars = std::to_string(c.cols) + "x" + std::to_string(c.rows);
  ASSERT_GT(
      desktop_.Launch({"foot", "-o", "pad=0x0", "--window-size-chars=" + chars, "--working-directory", dir_.path(),
                       "tmux", "-S", socket, "-f", dir_.File("tmux.conf"), "new-session", "sh", "-c", pane}),
      0);
  struct KillServer {
    HeadlessSway& desktop;
    std::string socket;
    ~KillServer() { desktop.Run({"tmux", "-S", socket, "kill-server"}, nullptr); }
  } kill_server{desktop_, socket};
  EXPECT_EQ(WaitForFile("size"), size + "\n") << "the pane never had its size";
  const std::optional<SwayWindow> window = WaitForWindow();
  ASSERT_TRUE(window) << "foot's window never appeared";
  ASSERT_TRUE(window->width % c.cols == 0 && window->height % c.rows == 0);
  const int cell_width = window->width / c.cols;
  const int cell_height = window->height / c.rows;
  const int pane_height = (c.rows - 1) * cell_height;
  const int shown_height = std::min(platform::kScreenHeight, (pane_height - cell_height) / 6 * 6);
  const int shown_width = std::min(platform::kScreenWidth, window->width);

  std::optional<Screenshot> shot = PhotographUntil(*window, [](const Screenshot&) { return true; });
  ASSERT_TRUE(shot);
  // The background, where the text never reaches: the pane's last pixel.
  const platform::Rgb background = shot->At(shot->width - 1, pane_height - 1);
  const auto pane_text = [&] { return desktop_.Run({"tmux", "-S", socket, "capture-pane", "-p"}, nullptr).out; };
  ASSERT_NO_FATAL_FAILURE(
      AnswerAndWaitForTheChart(*window, cell_height, background, shown_width, shown_height, shot, pane_text));
  EXPECT_EQ(PixelsNotOf(*shot, 0, pane_height - cell_height, shot->width, cell_height, background), 0)
      << "the pane's last row";

  std::string status;
  const auto until = Clock::now() + kWindowDeadline;
  while (status.empty() && Clock::now() < until) {
    ASSERT_TRUE(TypeAtWindow(desktop_, "x", nullptr));
    status = Status();
  }
  EXPECT_EQ(status, "0\n") << "the program's exit code";
  const auto cleared = [&](const Screenshot& s) {
    return PixelsNotOf(s, cell_width, 0, s.width - cell_width, pane_height, background) == 0 &&
           PixelsNotOf(s, 0, cell_height, cell_width, pane_height - cell_height, background) == 0;
  };
  shot = PhotographUntil(*window, cleared);
  ASSERT_TRUE(shot);
  EXPECT_TRUE(cleared(*shot)) << "the pane is not clear after the key";
}

const FootCase kFootCases[] = {
    {"foot_80x24", 80, 24},
    {"foot_120x40", 120, 40},
};

std::string FootName(const ::testing::TestParamInfo<FootCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Sixel, FootUnderSway, ::testing::ValuesIn(kFootCases), FootName);

}  // namespace
}  // namespace barchart::test
