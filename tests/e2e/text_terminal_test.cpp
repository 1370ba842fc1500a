// The chart in text in a real xterm, as a person sees it: on an X server of
// the test's own (Xvfb), typed at with xdotool, photographed with xwd, the
// program run without a desktop to open a window on (as over SSH). A cell
// of the photograph is the text area's width and height over its columns
// and rows.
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
#include "platform/graphics/framebuffer.h"
#include "pty_harness.h"

namespace barchart::test {
namespace {

using Clock = std::chrono::steady_clock;
using platform::Rgb;

constexpr milliseconds kRealDeadline{60000};
// The ISO-8859-1 locale of the terminal without UTF-8 (scripts/deps.sh test
// makes it).
constexpr const char* kLatin1Locale = "en_US.ISO-8859-1";

// xterm's 256-colour red nearest the chart's (AA0000), the terminal's own
// colours of the line chart (-fg white -bg black), and black.
constexpr Rgb kRed{175, 0, 0};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};

struct TerminalCase {
  const char* name;
  int cols, rows;
  std::vector<std::string> options;  // xterm's, besides its place and colours
  const char* lang;
  const char* term;    // "" for xterm's own
  bool without_chafa;  // run as on a machine without libchafa0
  Rgb inside;          // a bar's inside, wherever its cells hold nothing else
  // Every cell but the labels' is one colour: spaces in colours only.
  bool whole_cells;
};
void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }

struct Cell {
  int row, column;
};

// The cells the two bars of the worked example (40 and 75) wholly fill with
// their inside, as the symbols cut the picture into cells, but those beside
// an outline's side (the symbol library samples the picture its own way,
// and may show some of a line there); the labels' own cells left out.
std::vector<Cell> InsideCells(int cols, int rows) {
  struct Box {
    int left, right, top, bottom;  // pixels, inclusive
  };
  static constexpr Box kInsides[] = {{6, 54, 148, 199}, {56, 104, 6, 199}};
  auto label = [&](int r, int c) {
    for (const auto& [x, y] : {std::pair{10, 152}, std::pair{60, 105}})
      if (r == y * rows / 480 && c >= x * cols / 640 && c < x * cols / 640 + 3) return true;
    return false;
  };
  std::vector<Cell> cells;
  for (const Box& b : kInsides)
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
        if (r * 480 / rows >= b.top && (r + 1) * 480 / rows - 1 <= b.bottom && (c - 1) * 640 / cols >= b.left &&
            (c + 2) * 640 / cols - 1 <= b.right && !label(r, c))
          cells.push_back({r, c});
  return cells;
}

class TextTerminal : public ::testing::TestWithParam<TerminalCase> {
 protected:
  void SetUp() override {
    std::string why_not;
    server_ = SharedXvfb(why_not);
    if (server_ == nullptr) GTEST_SKIP() << why_not;
    if (FindOnPath("xterm").empty()) GTEST_SKIP() << "xterm is not installed (scripts/deps.sh test installs it)";
    if (std::string(GetParam().lang) == kLatin1Locale && !LocaleInstalled())
      GTEST_SKIP() << "the locale " << kLatin1Locale << " is missing (scripts/deps.sh test makes it)";
    std::filesystem::copy_file(BARCHART_DRIVER, dir_.File("EGAVGA.DRV"));
  }
  const std::string& display() const { return server_->display(); }

  static bool LocaleInstalled() {
    const ToolResult r = RunTool({"locale", "-a"}, "", nullptr, kRealDeadline);
    return r.finished && r.out.find("en_US.iso88591") != std::string::npos;
  }

  void StartTerminal(const TerminalCase& c) {
    // No desktop for the program: the chart is the text's.
    const std::string library_path =
        c.without_chafa ? std::string(" LD_LIBRARY_PATH='") + BARCHART_WITHOUT_CHAFA_DIR + "'" : std::string();
    const std::string run =
        "cd '" + dir_.path() + "' && env -u DISPLAY" + library_path + " '" + BARCHART_BINARY + "'; echo $? > status";
    const std::string geometry = std::to_string(c.cols) + "x" + std::to_string(c.rows) + "+0+0";
    std::vector<std::string> argv = {"xterm", "-geometry", geometry, "-b",  "0",    "-bw",
                                     "0",     "-fg",       "white",  "-bg", "black"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    if (*c.term != '\0') argv.insert(argv.end(), {"-tn", c.term});
    argv.insert(argv.end(), {"-e", "sh", "-c", run});
    std::vector<std::string> env = TerminalEnv(display());
    std::erase_if(env, [](const std::string& e) { return e.starts_with("LANG="); });
    env.push_back(std::string("LANG=") + c.lang);
    terminal_.Start(argv, env);
  }

  bool Tool(const std::vector<std::string>& argv, std::string* out = nullptr) {
    return ToolSucceeds(display(), argv, kRealDeadline, out);
  }

  const Xvfb* server_ = nullptr;
  TempDir dir_;
  XClient terminal_;
};

// Whether every pixel of a cell is that colour.
bool CellIs(const Screenshot& shot, int cell_width, int cell_height, Cell cell, Rgb colour) {
  for (int y = cell.row * cell_height; y < (cell.row + 1) * cell_height; ++y)
    for (int x = cell.column * cell_width; x < (cell.column + 1) * cell_width; ++x)
      if (!(shot.At(x, y) == colour)) return false;
  return true;
}

bool CellIsOneColour(const Screenshot& shot, int cell_width, int cell_height, Cell cell) {
  return CellIs(shot, cell_width, cell_height, cell, shot.At(cell.column * cell_width, cell.row * cell_height));
}

// What is wrong with the photograph; empty for nothing.
std::string Wrong(const TerminalCase& c, const Screenshot& shot, int cell_width, int cell_height) {
  for (const Cell cell : InsideCells(c.cols, c.rows))
    if (!CellIs(shot, cell_width, cell_height, cell, c.inside))
      return "the inside's cell " + std::to_string(cell.row) + "," + std::to_string(cell.column);
  if (!CellIs(shot, cell_width, cell_height, {c.rows / 2, c.cols / 2}, kBlack)) return "the background";
  if (!c.whole_cells) return "";
  for (int r = 0; r < c.rows; ++r)
    for (int col = 0; col < c.cols; ++col) {
      const bool label = (r == 152 * c.rows / 480 && col >= 10 * c.cols / 640 && col < 10 * c.cols / 640 + 3) ||
                         (r == 105 * c.rows / 480 && col >= 60 * c.cols / 640 && col < 60 * c.cols / 640 + 3);
      if (!label && !CellIsOneColour(shot, cell_width, cell_height, {r, col}))
        return "a character in cell " + std::to_string(r) + "," + std::to_string(col);
    }
  return "";
}

TEST_P(TextTerminal, TheChartShowsWhatTheTerminalCanShowAndTheKeyEndsTheRun) {
  const TerminalCase& c = GetParam();
  StartTerminal(c);
  ASSERT_GT(terminal_.pid(), 0);
  std::string why;
  const std::optional<TerminalWindow> found =
      TerminalWindowOf(display(), terminal_.pid(), {.cols = c.cols, .rows = c.rows, .deadline = kRealDeadline}, why);
  ASSERT_TRUE(found) << why;
  const std::string& window = found->id;
  const int width = found->width, height = found->height;

  ASSERT_TRUE(Tool({"xdotool", "mousemove", std::to_string(width / 2), std::to_string(height / 2)}));
  ASSERT_TRUE(Tool({"xdotool", "key", "--delay", "30", "2", "Return", "4", "0", "Return", "7", "5", "Return"}));
  std::string wrong = "no photograph";
  const auto until = Clock::now() + kRealDeadline;
  while (Clock::now() < until) {
    if (const auto shot = PhotographWindow(display(), window, c.name)) {
      wrong = Wrong(c, *shot, width / c.cols, height / c.rows);
      if (wrong.empty()) break;
    }
    std::this_thread::sleep_for(milliseconds(200));
  }
  EXPECT_EQ(wrong, "");

  ASSERT_TRUE(Tool({"xdotool", "key", "x"}));
  const std::string status = dir_.File("status");
  const auto end = Clock::now() + kRealDeadline;
  while (Clock::now() < end && ReadFile(status).empty()) std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(ReadFile(status), "0\n") << "the program's exit code";
  EXPECT_TRUE(terminal_.Wait(kRealDeadline)) << "the terminal did not close after the program ended";
}

const TerminalCase kTerminals[] = {
    // UTF-8 off, in a Latin-1 locale: nothing but spaces in colours.
    {"xterm_latin1", 80, 24, {"+lc"}, kLatin1Locale, "", false, kRed, true},
    // A serial console's terminal: the bars in reverse video.
    {"xterm_vt100", 80, 24, {"-u8"}, "C.UTF-8", "vt100", false, kWhite, false},
    // UTF-8 under the C locale: today's symbols, with libchafa and without
    // (half blocks); at any size the labels with nothing of their glyphs
    // beside them.
    {"xterm_utf8_c_locale", 80, 24, {"+lc", "-u8"}, "C", "", false, kRed, false},
    {"xterm_utf8_c_locale_without_chafa", 80, 24, {"+lc", "-u8"}, "C", "", true, kRed, false},
    {"xterm_utf8_120x40", 120, 40, {"-u8"}, "C.UTF-8", "", false, kRed, false},
    {"xterm_utf8_120x40_without_chafa", 120, 40, {"-u8"}, "C.UTF-8", "", true, kRed, false},
    {"xterm_utf8_200x60", 200, 60, {"-u8"}, "C.UTF-8", "", false, kRed, false},
};

std::string TerminalName(const ::testing::TestParamInfo<TerminalCase>& param_info) { return param_info.param.name; }

INSTANTIATE_TEST_SUITE_P(Text, TextTerminal, ::testing::ValuesIn(kTerminals), TerminalName);

}  // namespace
}  // namespace barchart::test
