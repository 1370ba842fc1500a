// The chart inside tmux, as a person sees it: a real tmux (a server of the
// test's own, `-L` and `-f`, its status line on) in a real terminal on an X
// server of the test's own, the program in a pane without DISPLAY (as over
// SSH), typed at with xdotool and photographed with xwd. With passthrough on,
// the picture stands at the pane's top-left corner, cut to the pane and kept
// above its last row, every pixel right, whether the pane is the whole window
// or a half of a split, and the other pane's pixels stay as they were; a
// resize of the pane shows it again fitted, as does a continue after a stop;
// after the key the pane is clear; the Break and SIGTERM leave it as they
// do outside tmux.
// With passthrough off (tmux's default) no picture reaches the terminal: the
// chart is drawn in symbols as it always was inside tmux.
//
// BARCHART_SCREENSHOTS=<folder> keeps each case's last photograph there (X
// window dump format) for people to look at.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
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

constexpr milliseconds kDeadline{60000};
constexpr int kCols = 80;
constexpr int kRows = 24;

// The program's pane: it writes its pane's id, runs the program without a
// desktop, writes its exit code, then waits (for Return) so that the pane
// can be looked at.
constexpr const char* kRunScript = R"sh(cd "$(dirname "$0")" || exit 1
[ -n "$KEEP_DISPLAY" ] || unset DISPLAY WAYLAND_DISPLAY
echo "$TMUX_PANE" > pane.tmp && mv pane.tmp pane
sh -c 'echo $$ > pid.tmp && mv pid.tmp pid && exec "$BARCHART"'
echo $? > status.tmp && mv status.tmp status
read -r _
)sh";
// Run in the terminal before tmux: the text area's first and last cells
// marked, so that the test finds it in the window; then, once the test has
// seen the marks (and typed Return), tmux.
constexpr const char* kMarksScript = R"sh(printf '\033[?25l\033[2J\033[48;2;255;0;255m\033[1;1H \033[24;80H \033[0m'
read -r _
printf '\033[2J\033[H\033[?25h'
exec "$@"
)sh";
// The colour of the marks.
constexpr platform::Rgb kMark{255, 0, 255};
// The other pane of a split: a line of text, then nothing.
constexpr const char* kNeighbourScript = "printf 'the other pane keeps its text\\n'; exec sleep 1000\n";

enum class Layout { kWhole, kRightHalf, kBottomHalf };
enum class Picture { kSixel, kKitty, kSymbols };
// How the run at the chart ends: the key; the Break (Ctrl+\\); SIGTERM; a
// stop and a continue, then the key.
enum class WayOut { kKey, kBreak, kTerminate, kStopAndContinue };

struct TmuxCase {
  const char* name;
  const char* program;
  Layout layout;
  Picture picture;  // what the pane shows: kSymbols where passthrough is off
  bool resize = false;
  int tolerance = 0;
  WayOut way_out = WayOut::kKey;
  bool with_display = false;   // DISPLAY left in the pane (a desktop's tmux)
  bool status_at_top = false;  // tmux's status line above the panes
};
void PrintTo(const TmuxCase& c, std::ostream* os) { *os << c.name; }

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool Contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

// How many pixels of rect differ between two shots (or from one colour),
// leaving out those in except.
int Differing(const Screenshot& a, const Screenshot& b, Rect rect) {
  int count = 0;
  for (int y = rect.y; y < rect.y + rect.height; ++y)
    for (int x = rect.x; x < rect.x + rect.width; ++x)
      if (a.At(x, y) != b.At(x, y)) ++count;
  return count;
}
int Differing(const Screenshot& shot, Rect rect, platform::Rgb colour, Rect except) {
  int count = 0;
  for (int y = rect.y; y < rect.y + rect.height; ++y)
    for (int x = rect.x; x < rect.x + rect.width; ++x)
      if (!except.Contains(x, y) && shot.At(x, y) != colour) ++count;
  return count;
}

class TmuxTerminal : public ::testing::TestWithParam<TmuxCase> {
 protected:
  void SetUp() override {
    std::string why_not;
    server_ = SharedXvfb(why_not);
    if (server_ == nullptr) GTEST_SKIP() << why_not;
    for (const char* program : {GetParam().program, "tmux"})
      if (FindOnPath(program).empty()) GTEST_SKIP() << program << " is not installed (scripts/deps.sh test)";
    std::filesystem::copy_file(BARCHART_DRIVER, dir_.File("EGAVGA.DRV"));
    std::ofstream(dir_.File("run.sh")) << kRunScript;
    std::ofstream(dir_.File("neighbour.sh")) << kNeighbourScript;
    std::ofstream(dir_.File("marks.sh")) << kMarksScript;
    for (const char* sub : {"home", "runtime"}) std::filesystem::create_directory(dir_.File(sub));
    chmod(dir_.File("runtime").c_str(), 0700);
    std::ofstream(dir_.File("tmux.conf"))
        << "set -g allow-passthrough " << (GetParam().picture == Picture::kSymbols ? "off" : "on")
        << "\nset -g status on\nset -g status-position " << (GetParam().status_at_top ? "top" : "bottom") << "\n";
  }
  void TearDown() override {
    if (server_ != nullptr) (void)TmuxCommand({"kill-server"});
  }

  std::vector<std::string> Env() const {
    std::vector<std::string> env = TerminalEnv(server_->display());
    env.push_back("TMUX_TMPDIR=" + dir_.path());
    env.push_back(std::string("BARCHART=") + BARCHART_BINARY);
    for (const char* dir : {"HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=", "XDG_DATA_HOME="})
      env.push_back(dir + dir_.File("home"));
    env.push_back("XDG_RUNTIME_DIR=" + dir_.File("runtime"));
    return env;
  }

  // The terminal, at 80 x 24 with its own settings, running the marks and
  // then tmux with the program's pane made last (so that it has the keys).
  bool StartTerminal() {
    const TmuxCase& c = GetParam();
    std::vector<std::string> tmux = {"tmux", "-L", "barchart", "-f", dir_.File("tmux.conf"), "new-session"};
    const std::vector<std::string> run = {"sh", dir_.File("run.sh")};
    if (c.layout == Layout::kWhole) {
      tmux.insert(tmux.end(), run.begin(), run.end());
    } else {
      tmux.insert(tmux.end(),
                  {"sh", dir_.File("neighbour.sh"), ";", "split-window", c.layout == Layout::kRightHalf ? "-h" : "-v"});
      tmux.insert(tmux.end(), run.begin(), run.end());
    }
    std::vector<std::string> argv;
    const std::string geometry = std::to_string(kCols) + "x" + std::to_string(kRows) + "+0+0";
    if (std::string(c.program) == "xterm") {
      argv = {"xterm", "-ti", "vt340", "-geometry", geometry, "-b", "0", "-bw", "0", "-e"};
    } else if (std::string(c.program) == "mlterm") {
      argv = {"mlterm", "-g", geometry, "--bg", "black", "--fg", "white", "--border=0", "--sb=false", "-e"};
    } else if (std::string(c.program) == "konsole") {
      argv = KonsoleArgv();
      argv.emplace_back("-e");
    } else {
      argv = KittyArgv();
    }
    argv.insert(argv.end(), {"sh", dir_.File("marks.sh")});
    argv.insert(argv.end(), tmux.begin(), tmux.end());
    std::vector<std::string> env = Env();
    if (std::string(c.program) == "kitty") env.emplace_back("LIBGL_ALWAYS_SOFTWARE=1");
    if (std::string(c.program) == "konsole") env.emplace_back("QT_QPA_PLATFORM=xcb");
    if (c.with_display) env.emplace_back("KEEP_DISPLAY=1");
    return terminal_.Start(argv, env, dir_.File("terminal.log"));
  }

  ToolResult TmuxCommand(const std::vector<std::string>& command) {
    std::vector<std::string> argv = {"tmux", "-L", "barchart"};
    argv.insert(argv.end(), command.begin(), command.end());
    return RunCaptured(argv, Env(), ChildSetup{}, nullptr, kDeadline);
  }
  // The pane's text, or its place in cells.
  std::string PaneText() { return TmuxCommand({"capture-pane", "-p", "-t", pane_}).out; }
  Rect PaneCells() {
    std::istringstream in(
        TmuxCommand({"display-message", "-p", "-t", pane_, "#{pane_left} #{pane_top} #{pane_width} #{pane_height}"})
            .out);
    Rect cells;
    in >> cells.x >> cells.y >> cells.width >> cells.height;
    if (GetParam().status_at_top) ++cells.y;  // on the terminal, below the status line
    return cells;
  }
  Rect InPixels(Rect cells) const {
    return {area_.x + cells.x * cell_width_, area_.y + cells.y * cell_height_, cells.width * cell_width_,
            cells.height * cell_height_};
  }

  bool Tool(const std::vector<std::string>& argv, std::string* out = nullptr) {
    return ToolSucceeds(server_->display(), argv, kDeadline, out);
  }
  bool Type(const std::vector<std::string>& keys) { return TypeKeys(server_->display(), keys, kDeadline); }

  template <typename Done>
  bool WaitFor(Done done) {
    const auto until = Clock::now() + kDeadline;
    while (Clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(milliseconds(100));
    }
    return false;
  }
  // Photographs the window until done says the shot is what was waited for.
  template <typename Done>
  std::optional<Screenshot> WaitForShot(Done done) {
    std::optional<Screenshot> last;
    WaitFor([&] {
      last = PhotographWindow(server_->display(), window_, GetParam().name);
      return last && done(*last);
    });
    return last;
  }

  // The terminal up, its cells measured, the program's pane found at its
  // first prompt.
  void StartAtThePrompt() {
    ASSERT_TRUE(StartTerminal());
    std::string why;
    const std::optional<TerminalWindow> found =
        TerminalWindowOf(server_->display(), terminal_.pid(), {.only_visible = true, .deadline = kDeadline}, why);
    ASSERT_TRUE(found) << why << "\n" << ReadFile(dir_.File("terminal.log"));
    window_ = found->id;
    why = "no photograph";
    ASSERT_TRUE(WaitForShot([&](const Screenshot& shot) { return FindTextArea(shot, why); })) << why;
    // Keys go to the window under the pointer.
    ASSERT_TRUE(Tool({"xdotool", "mousemove", "--window", window_, std::to_string(area_.x + area_.width / 2),
                      std::to_string(area_.y + area_.height / 2)}));
    ASSERT_TRUE(Type({"Return"}));
    ASSERT_TRUE(WaitFor([&] { return !(pane_ = ReadFile(dir_.File("pane"))).empty(); })) << "the pane never started";
    pane_.erase(pane_.find_last_not_of('\n') + 1);
    ASSERT_TRUE(WaitFor([&] { return PaneText().find("Bagannin uzinigin engiz:") != std::string::npos; }))
        << "the program's first prompt never showed";
    // The window as it is before the chart: the other pane's pixels, and the
    // program's pane's last row, empty.
    // The terminal draws what tmux sends it in its own time (on a busy
    // machine the other pane's text and the border may still be coming):
    // the window is taken once two photographs a quarter of a second apart
    // are the same.
    before_ = PhotographWindow(server_->display(), window_, GetParam().name);
    ASSERT_TRUE(before_);
    const auto until = Clock::now() + std::chrono::seconds(10);
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      std::optional<Screenshot> again = PhotographWindow(server_->display(), window_, GetParam().name);
      ASSERT_TRUE(again);
      const bool settled = again->pixels == before_->pixels;
      before_ = std::move(again);
      if (settled || Clock::now() >= until) break;
    }
  }

  // The text area from the marks in its first and last cells: the smallest
  // rectangle round them, whole cells, both marks complete.
  bool FindTextArea(const Screenshot& shot, std::string& why) {
    const ColourBox marks = FindColour(shot, kMark);
    const int marked = marks.count;
    area_ = {marks.x, marks.y, marks.width, marks.height};
    cell_width_ = area_.width / kCols;
    cell_height_ = area_.height / kRows;
    if (marked > 0 && area_.width % kCols == 0 && area_.height % kRows == 0 && marked == 2 * cell_width_ * cell_height_)
      return true;
    why = "marks of " + std::to_string(marked) + " pixels in " + std::to_string(area_.width) + "x" +
          std::to_string(area_.height) + ", not the corner cells of 80 x 24";
    return false;
  }

  // The part of the chart shown in a pane of these pixels: sixel in whole
  // six-row bands above the last row, kitty in whole pixels.
  Rect Shown(Rect pane) const {
    const int room = pane.height - cell_height_;
    const int height = std::min(kScreenHeight, GetParam().picture == Picture::kSixel ? room / 6 * 6 : room);
    return {pane.x, pane.y, std::min(kScreenWidth, pane.width), height};
  }

  // Waits for the chart at the pane's corner; how it differs at the end.
  std::string WaitForChart(Rect pane) {
    const Rect shown = Shown(pane);
    const platform::Framebuffer chart = ExpectedChart({{40, 53}, {75, 100}});
    std::string difference = "no photograph";
    shot_ = WaitForShot([&](const Screenshot& s) {
      difference = ChartDifference(Crop(s, shown.x, shown.y, shown.width, shown.height), chart, shown.width,
                                   shown.height, GetParam().tolerance);
      return difference.empty();
    });
    return difference;
  }

  const Xvfb* server_ = nullptr;
  TempDir dir_;
  std::string window_;
  std::string pane_;
  Rect area_;  // the text area in the window
  int cell_width_ = 0, cell_height_ = 0;
  std::optional<Screenshot> before_;
  std::optional<Screenshot> shot_;
  XClient terminal_;  // ended before dir_ goes
};

TEST_P(TmuxTerminal, TheChartStandsAtThePanesCornerAndTheRunEndsAsOutsideTmux) {
  const TmuxCase& c = GetParam();
  StartAtThePrompt();
  if (HasFatalFailure()) return;
  const Rect cells = PaneCells();
  const Rect pane = InPixels(cells);
  const Rect window = area_;
  ASSERT_GT(Shown(pane).height, 100) << "a pane of " << cells.width << " x " << cells.height << " at " << cells.x << ","
                                     << cells.y;
  ASSERT_TRUE(Type({"2", "Return", "4", "0", "Return", "7", "5", "Return"}));

  if (c.picture == Picture::kSymbols) {
    // As inside tmux before: the chart in symbols, its labels as text.
    EXPECT_TRUE(WaitFor([&] {
      const std::string text = PaneText();
      return text.find("40") != std::string::npos && text.find("75") != std::string::npos &&
             text.find("Bagannin") == std::string::npos;
    })) << PaneText();
    // And no picture: the pane's corner is no part of the chart.
    const std::optional<Screenshot> shot = PhotographWindow(server_->display(), window_, c.name);
    ASSERT_TRUE(shot);
    const Rect shown = Shown(pane);
    EXPECT_NE(ChartDifference(Crop(*shot, shown.x, shown.y, shown.width, shown.height),
                              ExpectedChart({{40, 53}, {75, 100}}), shown.width, shown.height, 4),
              "")
        << "a picture reached the terminal with passthrough off";
  } else {
    EXPECT_EQ(WaitForChart(pane), "") << "the pane at " << pane.x << "," << pane.y << " of " << pane.width << "x"
                                      << pane.height;
    ASSERT_TRUE(shot_);
    // Nothing of it in the pane's last row, nor outside the pane.
    const Rect last_row{pane.x, pane.y + pane.height - cell_height_, pane.width, cell_height_};
    EXPECT_EQ(Differing(*shot_, *before_, last_row), 0) << "pixels of the pane's last row that changed";
    int outside = 0;
    const int status_row = GetParam().status_at_top ? window.y : window.y + window.height - cell_height_;
    for (int y = window.y; y < window.y + window.height; ++y)
      for (int x = window.x; x < window.x + window.width; ++x)
        if (!pane.Contains(x, y) && (y < status_row || y >= status_row + cell_height_) &&
            shot_->At(x, y) != before_->At(x, y))
          ++outside;
    EXPECT_EQ(outside, 0) << "pixels outside the pane (the status line left out) that changed";
  }

  if (c.with_display) {
    EXPECT_FALSE(Tool({"xdotool", "search", "--onlyvisible", "--name", "^barchart$"}))
        << "the program opened its window, though the terminal shows the picture";
  }

  if (c.resize) {
    ASSERT_EQ(TmuxCommand({"resize-pane", "-t", pane_, "-x", "50"}).code, 0);
    ASSERT_TRUE(WaitFor([&] { return PaneCells().width == 50; }));
    EXPECT_EQ(WaitForChart(InPixels(PaneCells())), "") << "the chart after the pane was resized";
  }

  if (c.way_out == WayOut::kBreak || c.way_out == WayOut::kTerminate) {
    // As outside tmux: the picture left where it is, the exit code 255, and
    // for the Break its "^C" at the pane's corner.
    if (c.way_out == WayOut::kBreak)
      ASSERT_TRUE(Type({"ctrl+backslash"}));
    else
      ASSERT_EQ(kill(std::stoi(ReadFile(dir_.File("pid"))), SIGTERM), 0);
    EXPECT_TRUE(WaitFor([&] { return !ReadFile(dir_.File("status")).empty(); }));
    EXPECT_EQ(ReadFile(dir_.File("status")), "255\n") << "the program's exit code";
    if (c.way_out == WayOut::kBreak) {
      EXPECT_EQ(PaneText().substr(0, 3), "^C\n") << PaneText();
    }
    return;
  }
  if (c.way_out == WayOut::kStopAndContinue) {
    // Stopped, the terminal handed back with the cursor shown; continued,
    // the picture shown again whole.
    const pid_t pid = std::stoi(ReadFile(dir_.File("pid")));
    ASSERT_EQ(kill(pid, SIGTSTP), 0);
    ASSERT_TRUE(WaitFor([&] {
      return ReadFile("/proc/" + std::to_string(pid) + "/stat").find(") T ") != std::string::npos;
    })) << "the program did not stop";
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    EXPECT_EQ(WaitForChart(pane), "") << "the chart after the continue";
  }

  ASSERT_TRUE(Type({"x"}));
  EXPECT_TRUE(WaitFor([&] { return !ReadFile(dir_.File("status")).empty(); }));
  EXPECT_EQ(ReadFile(dir_.File("status")), "0\n") << "the program's exit code";
  // The pane cleared, the cursor at its corner: every pixel the colour of
  // its empty last row before the chart.
  const Rect now = InPixels(PaneCells());
  const platform::Rgb background = before_->At(now.x + now.width - 1, now.y + now.height - 1);
  const Rect cursor{now.x, now.y, cell_width_ + 1, cell_height_ + 1};
  int left_over = -1;
  WaitForShot([&](const Screenshot& s) {
    left_over = Differing(s, now, background, cursor);
    return left_over == 0;
  });
  EXPECT_EQ(left_over, 0) << "pixels of the pane that are not its background after the run (the cursor left out)";
  if (c.layout != Layout::kWhole && !c.resize) {
    const std::string text = PaneText();
    EXPECT_EQ(text.find_first_not_of(" \n"), std::string::npos) << "the pane's text after the run:\n" << text;
  }
}

const TmuxCase kCases[] = {
    // xterm's cells of 6 x 13: a pane of 480 x 299 (the status line below).
    {"xterm_whole", "xterm", Layout::kWhole, Picture::kSixel, false, 4},
    {"xterm_right_half", "xterm", Layout::kRightHalf, Picture::kSixel, false, 4},
    {"xterm_bottom_half", "xterm", Layout::kBottomHalf, Picture::kSixel, false, 4},
    {"xterm_right_half_resized", "xterm", Layout::kRightHalf, Picture::kSixel, true, 4},
    {"xterm_passthrough_off", "xterm", Layout::kWhole, Picture::kSymbols},
    {"xterm_bottom_half_status_at_top", "xterm", Layout::kBottomHalf, Picture::kSixel, false, 4, WayOut::kKey, false,
     true},
    {"xterm_with_display", "xterm", Layout::kWhole, Picture::kSixel, false, 4, WayOut::kKey, true},
    {"xterm_break", "xterm", Layout::kRightHalf, Picture::kSixel, false, 4, WayOut::kBreak},
    {"xterm_sigterm", "xterm", Layout::kWhole, Picture::kSixel, false, 4, WayOut::kTerminate},
    {"xterm_stop_and_continue", "xterm", Layout::kBottomHalf, Picture::kSixel, false, 4, WayOut::kStopAndContinue},
    // Konsole's cells of 8 x 17. (In the right half of a split it shows the
    // picture as exactly, but keeps it after the run: it takes a sixel
    // picture off only where the whole screen is erased or scrolled, and
    // tmux clears a pane of part of the width by writing over it.)
    {"konsole_whole", "konsole", Layout::kWhole, Picture::kSixel, false, 4},
    {"konsole_bottom_half", "konsole", Layout::kBottomHalf, Picture::kSixel, false, 4},
    // mlterm's default cells here, 7 x 22 (its sixel colours rounded as
    // xterm's are).
    {"mlterm_whole", "mlterm", Layout::kWhole, Picture::kSixel, false, 4},
    {"mlterm_right_half", "mlterm", Layout::kRightHalf, Picture::kSixel, false, 4},
    {"mlterm_bottom_half", "mlterm", Layout::kBottomHalf, Picture::kSixel, false, 4},
    // kitty's cells of 9 x 18: a pane of 720 x 414.
    {"kitty_whole", "kitty", Layout::kWhole, Picture::kKitty},
    {"kitty_right_half", "kitty", Layout::kRightHalf, Picture::kKitty},
    {"kitty_bottom_half", "kitty", Layout::kBottomHalf, Picture::kKitty},
    {"kitty_right_half_resized", "kitty", Layout::kRightHalf, Picture::kKitty, true},
    {"kitty_passthrough_off", "kitty", Layout::kWhole, Picture::kSymbols},
    {"kitty_with_display", "kitty", Layout::kRightHalf, Picture::kKitty, false, 0, WayOut::kKey, true},
    {"kitty_break", "kitty", Layout::kWhole, Picture::kKitty, false, 0, WayOut::kBreak},
    {"kitty_sigterm", "kitty", Layout::kRightHalf, Picture::kKitty, false, 0, WayOut::kTerminate},
    {"kitty_stop_and_continue", "kitty", Layout::kRightHalf, Picture::kKitty, false, 0, WayOut::kStopAndContinue},
};

std::string CaseName(const ::testing::TestParamInfo<TmuxCase>& param_info) { return param_info.param.name; }

INSTANTIATE_TEST_SUITE_P(Tmux, TmuxTerminal, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
}  // namespace barchart::test
