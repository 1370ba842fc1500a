// The chart in more of the terminals people use on an X desktop, as a person
// sees it: Konsole (sixel) and kitty (its own picture protocol, here on a
// background that is not black, so that the picture's black shows where it
// reaches) show it on the terminal; xfce4-terminal (VTE, which shows no
// pictures) gets the program's window over it, the chart exact at a whole
// scale, and the key is typed at the window. Each terminal runs on an X
// server of the test's own (Xvfb, 24 bits) with a home of its own, so that
// nothing a person set up changes its size or its font, and is typed at
// with xdotool.
//
// The terminal first runs a short script that tells the size the program
// will see and marks the text area's first and last cells; the photograph of
// the marks gives the text area's place in the window and its cell size, so
// that the chart is compared from the text area's own corner. Then the
// program runs: its picture must stand at that corner with every pixel of it
// right, nothing of it in the last text row, and after the key the screen
// must be left cleared and the exit code be 0.
//
// BARCHART_SCREENSHOTS=<folder> keeps each terminal's last photograph there
// (X window dump format) for people to look at.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// Konsole and kitty are large programs, slow to start on a busy machine;
// each wait for what a terminal shows ends within a minute.
constexpr milliseconds kClientDeadline{60000};

// The colour of the marks: no terminal here draws anything else in it.
constexpr Rgb kMark{255, 0, 255};

// Runs in the terminal: the size and the marks, the program once the test
// has seen them, then a pause (ended by Return) to look at what it left.
constexpr const char* kScript = R"sh(cd "$(dirname "$0")" || exit 1
set -- $(stty size)
echo "$1 $2" > size.tmp && mv size.tmp size
printf '\033[?25l\033[2J\033[48;2;255;0;255m\033[1;1H \033[%s;%sH \033[0m' "$1" "$2"
read -r _
printf '\033[2J\033[H\033[?25h'
"$BARCHART"
echo $? > status.tmp && mv status.tmp status
read -r _
)sh";

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool Contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

// How many pixels of rect in the shot are not colour, leaving out those in
// except.
int Differing(const Screenshot& shot, Rect rect, Rgb colour, Rect except = {}) {
  int count = 0;
  for (int y = rect.y; y < rect.y + rect.height; ++y)
    for (int x = rect.x; x < rect.x + rect.width; ++x)
      if (!except.Contains(x, y) && shot.At(x, y) != colour) ++count;
  return count;
}

// Where the text area stands in the terminal's window, and its cells.
struct TextArea {
  Rect rect;  // in the window
  int cols = 0, rows = 0;
  int cell_width = 0, cell_height = 0;
  Rgb background;
  Rect LastRow() const { return {0, (rows - 1) * cell_height, rect.width, cell_height}; }
  // The cursor's place at home: its cell and, where a terminal draws an
  // unfocused cursor's outline round the cell, the pixel beyond it.
  Rect Cursor() const { return {0, 0, cell_width + 1, cell_height + 1}; }
  Rect All() const { return {0, 0, rect.width, rect.height}; }
};

// The text area from the marks in its first and last cells: the smallest
// rectangle around them, which must be whole cells, both marks complete.
std::optional<TextArea> FindTextArea(const Screenshot& shot, int cols, int rows, std::string& why) {
  const ColourBox marks = FindColour(shot, kMark);
  const int marked = marks.count;
  if (marked == 0) return why = "no marks", std::nullopt;
  TextArea area;
  area.rect = {marks.x, marks.y, marks.width, marks.height};
  area.cols = cols;
  area.rows = rows;
  area.cell_width = area.rect.width / cols;
  area.cell_height = area.rect.height / rows;
  if (area.rect.width % cols != 0 || area.rect.height % rows != 0 || marked != 2 * area.cell_width * area.cell_height) {
    why = "marks of " + std::to_string(marked) + " pixels in " + std::to_string(area.rect.width) + "x" +
          std::to_string(area.rect.height) + ", not the corner cells of " + std::to_string(cols) + " x " +
          std::to_string(rows);
    return std::nullopt;
  }
  area.background = shot.At(marks.x + area.rect.width / 2, marks.y + area.rect.height / 2);
  return area;
}

Screenshot Crop(const Screenshot& shot, Rect rect) { return test::Crop(shot, rect.x, rect.y, rect.width, rect.height); }

// Empty when the window shows the chart exactly at a whole scale.
std::string ScaledChartDifference(const Screenshot& shot, const platform::Framebuffer& chart) {
  const int scale = shot.width / kScreenWidth;
  if (scale < 1) return "window is " + std::to_string(shot.width) + "x" + std::to_string(shot.height);
  return test::ScaledChartDifference(shot, chart, scale);
}

// The columns typed and the chart they give.
const std::vector<std::string> kAnswers = {"2", "Return", "4", "0", "Return", "7", "5", "Return"};
platform::Framebuffer TypedChart() { return ExpectedChart({{40, 53}, {75, 100}}); }

enum class Picture { kSixel, kKitty, kWindow };

struct ClientCase {
  const char* name;
  const char* program;
  Picture picture;
  int tolerance;  // per channel, where the chart's is not 0 or 255
};
void PrintTo(const ClientCase& c, std::ostream* os) { *os << c.name; }

class DesktopTerminal : public ::testing::TestWithParam<ClientCase> {
 protected:
  static constexpr int kCols = 80;
  static constexpr int kRows = 24;

  void SetUp() override {
    std::string why_not;
    server_ = SharedXvfb(why_not);
    if (server_ == nullptr) GTEST_SKIP() << why_not;
    if (FindOnPath(GetParam().program).empty())
      GTEST_SKIP() << GetParam().program << " is not installed (scripts/deps.sh test installs it)";
    std::filesystem::copy_file(BARCHART_DRIVER, dir_.File("EGAVGA.DRV"));
    std::ofstream(dir_.File("run.sh")) << kScript;
    for (const char* sub : {"home", "runtime"}) std::filesystem::create_directory(dir_.File(sub));
    chmod(dir_.File("runtime").c_str(), 0700);
  }

  const std::string& display() const { return server_->display(); }

  // The terminal at 80 x 24, running the script; its own home and settings,
  // no D-Bus session.
  bool StartTerminal() {
    const std::string program = GetParam().program;
    std::vector<std::string> argv;
    std::vector<std::string> env = TerminalEnv(display());
    for (const char* dir : {"HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=", "XDG_DATA_HOME="})
      env.push_back(dir + dir_.File("home"));
    env.push_back("XDG_RUNTIME_DIR=" + dir_.File("runtime"));
    env.push_back(std::string("BARCHART=") + BARCHART_BINARY);
    if (program == "konsole") {
      argv = KonsoleArgv();
      argv.insert(argv.end(), {"-e", "sh", dir_.File("run.sh")});
      env.emplace_back("QT_QPA_PLATFORM=xcb");
    } else if (program == "kitty") {
      argv = KittyArgv();
      argv.insert(argv.end(), {"sh", dir_.File("run.sh")});
      env.emplace_back("LIBGL_ALWAYS_SOFTWARE=1");
    } else {
      // Its own process (no server shared with other windows), nothing
      // around the text area, a known font.
      argv = {"xfce4-terminal", "--disable-server", "--geometry", "80x24", "--font", "DejaVu Sans Mono 10"};
      argv.insert(argv.end(),
                  {"--hide-menubar", "--hide-toolbar", "--hide-scrollbar", "-x", "sh", dir_.File("run.sh")});
    }
    return terminal_.Start(argv, env, dir_.File("terminal.log"));
  }

  // Runs an X tool; whether it finished with exit code 0.
  bool Tool(const std::vector<std::string>& argv, std::string* out = nullptr) {
    return ToolSucceeds(display(), argv, kClientDeadline, out);
  }

  bool Type(const std::vector<std::string>& keys) { return TypeKeys(display(), keys, kClientDeadline); }

  // The pointer onto the middle of rect in window (keys go where it is).
  bool PointAt(const std::string& window, Rect rect) {
    return Tool({"xdotool", "mousemove", "--window", window, std::to_string(rect.x + rect.width / 2),
                 std::to_string(rect.y + rect.height / 2)});
  }

  // Where window stands on the screen.
  std::optional<Rect> Geometry(const std::string& window) {
    std::string shell;
    if (!Tool({"xdotool", "getwindowgeometry", "--shell", window}, &shell)) return std::nullopt;
    auto value = [&](const std::string& key) {
      const std::size_t at = shell.find(key + "=");
      return at == std::string::npos ? -1 : std::atoi(shell.c_str() + at + key.size() + 1);
    };
    const Rect rect{value("X"), value("Y"), value("WIDTH"), value("HEIGHT")};
    if (rect.width <= 0 || rect.height <= 0) return std::nullopt;
    return rect;
  }

  // The contents of the script's file once it is there; empty if it never
  // came.
  std::string WaitForFile(const char* name) {
    const auto until = Clock::now() + kClientDeadline;
    std::string text;
    while ((text = ReadFile(dir_.File(name))).empty() && Clock::now() < until)
      std::this_thread::sleep_for(milliseconds(50));
    return text;
  }

  // Photographs window until done says the shot is what was waited for;
  // the last shot, or nothing if no shot could be taken. Kept (see above)
  // under the case's name, with "_window" for the program's window.
  template <typename Done>
  std::optional<Screenshot> WaitForShot(const std::string& window, Done done) {
    std::optional<Screenshot> last;
    const auto until = Clock::now() + kClientDeadline;
    while (Clock::now() < until) {
      const std::string name = std::string(GetParam().name) + (window == window_ ? "" : "_window");
      if (auto shot = PhotographWindow(display(), window, name)) {
        last = std::move(shot);
        if (done(*last)) break;
      }
      std::this_thread::sleep_for(milliseconds(200));
    }
    return last;
  }

  // The terminal's window, and its text area found from the marks.
  std::optional<TextArea> FindTerminal(std::string& why) {
    const std::optional<TerminalWindow> found =
        TerminalWindowOf(display(), terminal_.pid(), {.only_visible = true, .deadline = kClientDeadline}, why);
    if (!found) return std::nullopt;
    window_ = found->id;
    std::optional<TextArea> area;
    WaitForShot(window_,
                [&](const Screenshot& shot) { return (area = FindTextArea(shot, kCols, kRows, why)).has_value(); });
    return area;
  }

  // Waits for the program's first prompt: the marks gone, and writing in
  // the first text row beyond the cursor's place.
  bool WaitForPrompt() {
    bool prompted = false;
    WaitForShot(window_, [&](const Screenshot& shot) {
      const Screenshot text = Crop(shot, area_.rect);
      const Rect past_cursor{2 * area_.cell_width, 0, area_.rect.width - 2 * area_.cell_width, area_.cell_height};
      prompted = Differing(text, area_.All(), kMark) == text.width * text.height &&
                 Differing(text, past_cursor, area_.background) > 0;
      return prompted;
    });
    return prompted;
  }

  // Waits for the terminal to close once the script has ended. A terminal
  // can miss its child's end when the signal comes just before it waits for
  // its next event: each second without the close, a Shift press and
  // release (nothing typed) wakes it.
  bool WaitForClose() {
    const auto until = Clock::now() + kClientDeadline;
    while (!terminal_.Wait(milliseconds(1000))) {
      if (Clock::now() >= until) return false;
      Tool({"xdotool", "key", "shift"});
    }
    return true;
  }

  // After the key: the exit code, the screen left cleared with only the
  // cursor at home, and the terminal closing once the script ends.
  void ExpectRunEndedCleanly() {
    EXPECT_EQ(WaitForFile("status"), "0\n") << "the program's exit code";
    int left_over = -1;
    WaitForShot(window_, [&](const Screenshot& shot) {
      left_over = Differing(Crop(shot, area_.rect), area_.All(), area_.background, area_.Cursor());
      return left_over == 0;
    });
    EXPECT_EQ(left_over, 0) << "pixels of the text area that are not its background after the run "
                               "(the cursor at home left out)";
    // Back to the terminal, as a person clicks it: a window that took the
    // focus for itself leaves none behind when it closes.
    ASSERT_TRUE(PointAt(window_, area_.rect));
    ASSERT_TRUE(Tool({"xdotool", "windowfocus", window_}));
    ASSERT_TRUE(Type({"Return"}));
    EXPECT_TRUE(WaitForClose()) << "the terminal did not close after the script ended";
  }

  // The terminal started, the size the program will see checked, the text
  // area found; then the program started and, once it asks, the answers
  // typed as a person would.
  void StartAndTypeTheAnswers() {
    ASSERT_TRUE(StartTerminal()) << "the terminal could not be started";
    ASSERT_EQ(WaitForFile("size"), "24 80\n") << "the terminal's size (rows, columns)";
    std::string why;
    const std::optional<TextArea> found = FindTerminal(why);
    ASSERT_TRUE(found) << why << "\n" << ReadFile(dir_.File("terminal.log"));
    area_ = *found;
    ASSERT_TRUE(PointAt(window_, area_.rect));
    ASSERT_TRUE(Type({"Return"}));
    ASSERT_TRUE(WaitForPrompt()) << "the program's first prompt never showed";
    ASSERT_TRUE(Type(kAnswers));
  }

  const Xvfb* server_ = nullptr;
  TempDir dir_;
  std::string window_;  // the terminal's
  TextArea area_;
  XClient terminal_;  // ended before dir_ goes
};

class PictureTerminal : public DesktopTerminal {};

TEST_P(PictureTerminal, TheChartStandsAtTheCornerAboveTheLastRowAndTheKeyLeavesTheScreenCleared) {
  const ClientCase& c = GetParam();
  StartAndTypeTheAnswers();
  if (HasFatalFailure()) return;
  const TextArea& area = area_;

  // What fits above the last text row: sixel in whole six-row bands, kitty
  // in whole pixels. The chart's lowest label ends at row 212.
  const int room = (area.rows - 1) * area.cell_height;
  const int shown_height = std::min(kScreenHeight, c.picture == Picture::kSixel ? room / 6 * 6 : room);
  const int shown_width = std::min(kScreenWidth, area.rect.width);
  ASSERT_GT(shown_height, 212) << "this size has room for the whole chart";
  const Rect shown{0, 0, shown_width, shown_height};

  const platform::Framebuffer chart = TypedChart();
  std::string difference = "no photograph";
  const std::optional<Screenshot> shot = WaitForShot(window_, [&](const Screenshot& s) {
    difference = ChartDifference(Crop(s, area.rect), chart, shown_width, shown_height, c.tolerance);
    return difference.empty();
  });
  ASSERT_TRUE(shot);
  EXPECT_EQ(difference, "") << "the top-left " << shown_width << "x" << shown_height << " pixels of the text area";
  const Screenshot text = Crop(*shot, area.rect);
  EXPECT_EQ(Differing(text, area.LastRow(), area.background), 0)
      << "pixels of the last text row that are not the terminal's background";
  const Rect above_last_row{0, 0, area.rect.width, area.LastRow().y};
  EXPECT_EQ(Differing(text, above_last_row, area.background, shown), 0)
      << "pixels beside or below the picture that are not the terminal's background";

  ASSERT_TRUE(Type({"x"}));
  ExpectRunEndedCleanly();
}

const ClientCase kPictureTerminals[] = {
    // Cells of 8 x 17: a text area of 640 x 408, the picture's top 390 rows.
    {"konsole_80x24", "konsole", Picture::kSixel, 4},
    // Cells of 9 x 18: a text area of 720 x 432, the picture's top 414 rows.
    {"kitty_80x24", "kitty", Picture::kKitty, 0},
};

std::string CaseName(const ::testing::TestParamInfo<ClientCase>& param_info) { return param_info.param.name; }

INSTANTIATE_TEST_SUITE_P(X11, PictureTerminal, ::testing::ValuesIn(kPictureTerminals), CaseName);

class WindowOverTerminal : public DesktopTerminal {};

TEST_P(WindowOverTerminal, TheWindowShowsTheChartAndItsKeyEndsTheRun) {
  StartAndTypeTheAnswers();
  if (HasFatalFailure()) return;
  const TextArea& area = area_;

  std::string found;
  ASSERT_TRUE(Tool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^barchart$"}, &found))
      << "the program's window never appeared";
  const std::string chart_window = found.substr(0, found.find('\n'));
  const platform::Framebuffer chart = TypedChart();
  std::string difference = "no photograph";
  const std::optional<Screenshot> shot = WaitForShot(chart_window, [&](const Screenshot& s) {
    difference = ScaledChartDifference(s, chart);
    return difference.empty();
  });
  ASSERT_TRUE(shot);
  EXPECT_EQ(difference, "") << "the program's window";
  // Meanwhile the terminal is cleared, its cursor hidden: all of its text
  // area that the program's window leaves in view.
  const std::optional<Rect> terminal_at = Geometry(window_), chart_at = Geometry(chart_window);
  ASSERT_TRUE(terminal_at && chart_at);
  const Rect covered{chart_at->x - terminal_at->x - area.rect.x, chart_at->y - terminal_at->y - area.rect.y,
                     chart_at->width, chart_at->height};
  int left_over = -1;
  WaitForShot(window_, [&](const Screenshot& s) {
    left_over = Differing(Crop(s, area.rect), area.All(), area.background, covered);
    return left_over == 0;
  });
  EXPECT_EQ(left_over, 0) << "pixels of the text area that are not its background while the window shows";

  ASSERT_TRUE(PointAt(chart_window, {0, 0, shot->width, shot->height}));
  ASSERT_TRUE(Type({"x"}));
  ExpectRunEndedCleanly();
  EXPECT_FALSE(Tool({"xdotool", "search", "--onlyvisible", "--name", "^barchart$"}))
      << "the program's window is still shown";
}

const ClientCase kVteTerminals[] = {
    {"xfce4_terminal_80x24", "xfce4-terminal", Picture::kWindow, 0},
};

INSTANTIATE_TEST_SUITE_P(X11, WindowOverTerminal, ::testing::ValuesIn(kVteTerminals), CaseName);

}  // namespace
}  // namespace barchart::test
