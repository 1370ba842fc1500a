// Every way a run can end, on every display: the real program in a
// pseudo-terminal, ended each way, then checked for its exit code, for what
// it wrote (and for what it did not write), for what the screen shows, and
// for the terminal settings it leaves behind. The window is one more display,
// on a desktop of the test's own: its picture is checked in the window, and
// the terminal must get none.
//
// A stop from outside (SIGTSTP) and going on again (SIGCONT) is no way out
// but a way through: the run stops with the terminal put back, goes on in raw
// mode, and then ends as normal.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "desktop.h"
#include "expectations.h"
#include "expected_chart.h"
#include "program_output.h"
#include "pty_harness.h"

namespace barchart::test {
namespace {

constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kPictureEnd = "\x1b[H";  // a terminal display's picture ends with the cursor home
constexpr std::string_view kKittyDelete = "\x1b_Ga=d,d=I,i=4242,q=2\x1b\\";

// The line chart is the symbols of a terminal without colours (TERM=vt100).
enum class DisplayKind { kKitty, kSixel, kSymbols, kLines, kWindow };
constexpr DisplayKind kDisplays[] = {DisplayKind::kKitty, DisplayKind::kSixel, DisplayKind::kSymbols,
                                     DisplayKind::kLines, DisplayKind::kWindow};

const char* Name(DisplayKind d) {
  switch (d) {
    case DisplayKind::kKitty: return "kitty";
    case DisplayKind::kSixel: return "sixel";
    case DisplayKind::kSymbols: return "symbols";
    case DisplayKind::kLines: return "lines";
    case DisplayKind::kWindow: return "window";
  }
  return "?";
}

// ------------------------------------------------------------ the table

// What the folder and the environment give the run.
enum class Setup {
  kDriverFile,    // the driver file in the run's folder
  kNoDriverFile,  // none there
  kTermDumb,      // the driver file there, TERM=dumb: no display can be found
};

// When the way out is taken.
enum class When {
  kAtPrompt,      // at the count prompt
  kInDialogue,    // "2", Enter and the "4" of a first value typed
  kWhileOpening,  // all answers typed, graphics beginning to open
  kAtKeyWait,     // the chart shown, waiting for a key
};

// What becomes of the chart.
enum class Chart {
  kNotAskedFor,  // the dialogue never ended: nothing of graphics is written, not even the query
  kNotOpened,    // graphics could not open: at most the attributes query was written
  kLeft,         // shown, and left where it is
  kRemoved,      // shown, then taken away and the screen cleared
};

// How the way out is taken: keys typed, or a signal sent. At the key wait,
// the window display has a key pressed in its window (Break is typed at the
// terminal there too).
struct Action {
  std::string keys;
  int signal = 0;
};
Action Keys(std::string keys) { return {std::move(keys), 0}; }
Action Signal(int sig) { return {"", sig}; }

// The bytes a run writes last; or, all of them, everything it writes once the
// way out is taken.
struct Written {
  std::string bytes;
  bool all = false;
};
Written Last(std::string bytes) { return {std::move(bytes), false}; }
Written All(std::string bytes) { return {std::move(bytes), true}; }

// What a run leaves: its chart, the screen's rows from the top (the rest
// blank; where the chart is left as text, the beginnings of its rows), the
// cursor, and the output. A run-time error line stands as RunErrorLine gives
// it.
struct Expected {
  Chart chart;
  std::vector<std::string> rows;
  PtySession::Position cursor;
  Written written;
};

struct WayOut {
  std::string name;
  Setup setup;
  When when;
  Action action;
  int exit_code;
  Expected expected;
};
void PrintTo(const WayOut& w, std::ostream* os) { *os << w.name; }
void PrintTo(DisplayKind d, std::ostream* os) { *os << Name(d); }

// A run-time error line with its address as "ssss:oooo", and its line end as
// CR LF whatever the line's own output settings add to it.
std::string RunErrorLine(int number) { return "Runtime error " + std::to_string(number) + " at ssss:oooo."; }

std::string WithRunErrorLinesMasked(const std::string& text) {
  static const std::regex kLine("Runtime error ([0-9]{3}) at [0-9A-F]{4}:[0-9A-F]{4}\\.(\\r\\r?\\n)?");
  std::string out;
  auto from = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), kLine), end; it != end; ++it) {
    out.append(from, (*it)[0].first);
    out += RunErrorLine(std::stoi((*it)[1].str())) + ((*it)[2].matched ? "\r\n" : "");
    from = (*it)[0].second;
  }
  out.append(from, text.cend());
  return out;
}

// Lines as the program writes them, each ended with CR LF.
std::string Lines(std::initializer_list<std::string> lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

// The answers of the worked example, and what is typed of them in dialogue.
const std::string kAnswers = "2\r40\r75\r";
const std::string kDialogueTyped = "2\r4";

std::vector<WayOut> AllWaysOut() {
  using enum Setup;
  using enum When;
  using enum Chart;
  const std::string prompt = kCountRow, graph_error = kGraphError, show = std::string(kShowCursor);
  const std::string value_1 = ValueRow(1);
  // clang-format off
  return {
    // name                            setup          when           action              exit
    //   chart          screen rows from the top                     cursor  written
    {"normal end",                     kDriverFile,   kAtKeyWait,    Keys("k"),             0,
      {kRemoved,      {},                                            {0, 0}, Last(show)}},
    {"run error 106",                  kDriverFile,   kAtPrompt,     Keys("x\r"),         106,
      {kNotAskedFor,  {prompt, "x", RunErrorLine(106)},              {3, 0}, All(Lines({"x", RunErrorLine(106)}))}},
    {"run error 200",                  kDriverFile,   kAtPrompt,     Keys("1\r0\r"),      200,
      {kNotAskedFor,  {prompt, "1", value_1, "0", RunErrorLine(200)}, {5, 0},
                                                            All(Lines({"1", value_1 + " ", "0", RunErrorLine(200)}))}},
    {"run error 201",                  kDriverFile,   kAtPrompt,     Keys("6\r"),         201,
      {kNotAskedFor,  {prompt, "6", RunErrorLine(201)},              {3, 0}, All(Lines({"6", RunErrorLine(201)}))}},
    {"Break while typing",             kDriverFile,   kInDialogue,   Keys("\x1c"),        255,
      {kNotAskedFor,  {prompt, "2", value_1, "4^C"},                 {4, 0}, All(Lines({"^C"}))}},
    // In one write with the answers: the first key read finds the Break
    // among the bytes waiting, before any of them is taken.
    {"Break typed ahead with answers", kDriverFile,   kAtPrompt,     Keys(kAnswers + "\x1c"), 255,
      {kNotAskedFor,  {prompt, "^C"},                                {2, 0}, All(Lines({"^C"}))}},
    // Pressed as soon as graphics begin to open (the cleared screen), while
    // the chart is drawn: the chart is finished all the same and the key
    // wait finds the Break. Nothing removes the chart.
    {"Break while chart opens",        kDriverFile,   kWhileOpening, Keys("\x1c"),        255,
      {kLeft,         {"^C"},                                        {1, 0}, Last(Lines({"^C"}) + show)}},
    {"Break at key wait",              kDriverFile,   kAtKeyWait,    Keys("\x1c"),        255,
      {kLeft,         {"^C"},                                        {1, 0}, All(Lines({"^C"}) + show)}},
    // No message; nothing written in the dialogue, and at the key wait only
    // the cursor shown again, the chart left where it is.
    {"SIGINT in dialogue",             kDriverFile,   kInDialogue,   Signal(SIGINT),      255,
      {kNotAskedFor,  {prompt, "2", value_1, "4"},                   {3, 1}, All("")}},
    {"SIGINT at key wait",             kDriverFile,   kAtKeyWait,    Signal(SIGINT),      255,
      {kLeft,         {},                                            {0, 0}, All(show)}},
    {"SIGTERM in dialogue",            kDriverFile,   kInDialogue,   Signal(SIGTERM),     255,
      {kNotAskedFor,  {prompt, "2", value_1, "4"},                   {3, 1}, All("")}},
    {"SIGTERM at key wait",            kDriverFile,   kAtKeyWait,    Signal(SIGTERM),     255,
      {kLeft,         {},                                            {0, 0}, All(show)}},
    {"SIGHUP in dialogue",             kDriverFile,   kInDialogue,   Signal(SIGHUP),      255,
      {kNotAskedFor,  {prompt, "2", value_1, "4"},                   {3, 1}, All("")}},
    {"SIGHUP at key wait",             kDriverFile,   kAtKeyWait,    Signal(SIGHUP),      255,
      {kLeft,         {},                                            {0, 0}, All(show)}},
    {"SIGQUIT in dialogue",            kDriverFile,   kInDialogue,   Signal(SIGQUIT),     255,
      {kNotAskedFor,  {prompt, "2", value_1, "4"},                   {3, 1}, All("")}},
    {"SIGQUIT at key wait",            kDriverFile,   kAtKeyWait,    Signal(SIGQUIT),     255,
      {kLeft,         {},                                            {0, 0}, All(show)}},
    // Stopped and gone on, the run ends as normal.
    {"SIGTSTP+SIGCONT in dialogue",    kDriverFile,   kInDialogue,   Signal(SIGTSTP),       0,
      {kRemoved,      {},                                            {0, 0}, Last(show)}},
    {"SIGTSTP+SIGCONT at key wait",    kDriverFile,   kAtKeyWait,    Signal(SIGTSTP),       0,
      {kRemoved,      {},                                            {0, 0}, Last(show)}},
    // TERM=dumb with the driver file there: no display is found. The
    // display's own terminal without the driver file: it is missing.
    {"Graph Error (TERM=dumb)",        kTermDumb,     kAtPrompt,     Keys("1\r5\r"),        1,
      {kNotOpened,    {prompt, "1", value_1, "5", graph_error},      {5, 0}, Last(Lines({graph_error}))}},
    {"Graph Error (no driver)",        kNoDriverFile, kAtPrompt,     Keys("1\r5\r"),        1,
      {kNotOpened,    {prompt, "1", value_1, "5", graph_error},      {5, 0}, Last(Lines({graph_error}))}},
  };
  // clang-format on
}

// ------------------------------------------------------------ the runs

// Whether a terminal display has sent its picture: its own strings, or for
// symbols the labels as text.
bool PictureInOutput(const PtySession& s, DisplayKind d) {
  const auto& strings = s.Strings();
  switch (d) {
    case DisplayKind::kKitty:
      return std::any_of(strings.begin(), strings.end(), [](const std::string& x) {
        return x.starts_with("\x1b_G") && x.find("m=0;") != std::string::npos;
      });
    case DisplayKind::kSixel:
      return std::any_of(strings.begin(), strings.end(),
                         [](const std::string& x) { return x.starts_with("\x1bP0;1;0q"); });
    case DisplayKind::kSymbols:
    case DisplayKind::kLines: return s.ScreenContains("75%") && s.ScreenContains("40%");
    case DisplayKind::kWindow: return false;
  }
  return false;
}

// Whether the finished picture has just been sent: followed by the cursor
// going home.
bool PictureSent(const PtySession& s, DisplayKind d) {
  const std::string& raw = s.RawOutput();
  return raw.find(kClearScreen) != std::string::npos && raw.ends_with(kPictureEnd) && PictureInOutput(s, d);
}

// The raw output from graphics opening (the first cleared screen) on.
std::string FromGraphicsOpening(const PtySession& s) {
  const std::size_t at = s.RawOutput().find(kClearScreen);
  return at == std::string::npos ? "" : s.RawOutput().substr(at);
}

// The raw output before graphics opened, less detection's queries, sent at
// start-up.
std::string DialogueOutput(const PtySession& s) {
  return std::string(
      WithoutStartupQueries(std::string_view(s.RawOutput()).substr(0, s.RawOutput().find(kClearScreen))));
}

class WaysOut : public ::testing::TestWithParam<std::tuple<WayOut, DisplayKind>> {
 protected:
  void SetUp() override {
    if (display() == DisplayKind::kWindow) {
      std::string why_not;
      desktop_ = SharedXvfb(why_not);
      if (desktop_ == nullptr) GTEST_SKIP() << why_not;
      maps_ = std::make_unique<MapWatcher>(desktop_->display());
      ASSERT_TRUE(maps_->watching()) << "cannot watch the X server";
    }
  }

  const WayOut& way() const { return std::get<0>(GetParam()); }
  DisplayKind display() const { return std::get<1>(GetParam()); }
  bool window() const { return display() == DisplayKind::kWindow; }
  // Whether the chart is shown as text on the terminal.
  bool AsText() const { return display() == DisplayKind::kSymbols || display() == DisplayKind::kLines; }
  milliseconds deadline() const { return window() ? kWindowDeadline : kDeadline; }

  // The program started where detection finds the display, at its prompt.
  PtySession& Start() {
    PtyOptions o;
    o.program = BARCHART_BINARY;
    o.cwd = dir_.path();
    UsePlainTerminalEnv(o);
    o.attributes = display() == DisplayKind::kSixel ? AttributesReply::kSixel : AttributesReply::kNoSixel;
    if (display() == DisplayKind::kKitty) SetEnv(o, "TERM", "xterm-kitty");
    if (display() == DisplayKind::kLines) SetEnv(o, "TERM", "vt100");
    if (window()) SetEnv(o, "DISPLAY", desktop_->display());
    if (way().setup == Setup::kTermDumb) SetEnv(o, "TERM", "dumb");
    if (way().setup != Setup::kNoDriverFile) std::filesystem::copy_file(BARCHART_DRIVER, dir_.File("EGAVGA.DRV"));
    session_ = std::make_unique<PtySession>(std::move(o));
    EXPECT_TRUE(StartAtPrompt(*session_, deadline()));
    return *session_;
  }

  // Waits for the chart: sent to the terminal, or shown in the window
  // pixel for pixel.
  void WaitForChart() {
    PtySession& s = *session_;
    if (window()) {
      std::string difference;
      window_id_ = WaitForChartWindow(desktop_->display(), s, ExpectedChart({{40, 53}, {75, 100}}), difference);
      ASSERT_NE(window_id_, 0u) << difference << "\n" << s.Screen();
    } else {
      ASSERT_TRUE(s.WaitFor([&] { return PictureSent(s, display()); })) << s.Screen();
      picture_end_ = s.RawOutput().size();
    }
  }

  // Types keys at the key wait: in the window, for the window display.
  void PressKeyAtKeyWait(const std::string& keys) {
    PtySession& s = *session_;
    if (window() && keys != "\x1c") {
      // Its exit code says nothing: the key press ends the run, and the
      // window may be gone before the key's release is sent.
      const ToolResult sent =
          RunTool({"xdotool", "key", "--window", std::to_string(window_id_), "x"}, desktop_->display(), &s);
      EXPECT_TRUE(sent.finished) << "xdotool key did not finish";
    } else {
      ASSERT_TRUE(s.Send(keys));
    }
  }

  // SIGTSTP puts the terminal back and stops; SIGCONT goes on in raw mode,
  // showing the chart again if it was shown.
  void StopAndGoOn(bool chart_shown) {
    PtySession& s = *session_;
    const std::size_t strings_before = s.Strings().size();
    if (chart_shown) {
      EXPECT_FALSE(s.CursorVisible());
    }
    ASSERT_TRUE(s.Signal(SIGTSTP));
    ASSERT_TRUE(s.WaitStopped(deadline())) << "the program did not stop itself";
    s.Pump(0);
    EXPECT_EQ(TermiosDifference(s.TermiosBefore(), s.TermiosNow()), "") << "settings while stopped";
    EXPECT_TRUE(s.CursorVisible()) << "cursor while stopped";
    EXPECT_FALSE(s.ScreenContains("^C"));
    if (window() && chart_shown) {
      // The stop removes nothing: the window is still shown.
      EXPECT_EQ(FindShownWindow(desktop_->display(), "^barchart$", &s), window_id_) << "the window while stopped";
    }

    ASSERT_TRUE(s.Signal(SIGCONT));
    ASSERT_TRUE(s.WaitFor([&] { return InRawMode(s.TermiosNow()); }, deadline())) << "raw mode again after SIGCONT";
    if (!chart_shown) return;
    if (window()) {
      ASSERT_TRUE(s.WaitFor([&] { return !s.CursorVisible(); }, deadline())) << "cursor hidden again";
    } else {
      // The picture comes again and the cursor is hidden again.
      ASSERT_TRUE(s.WaitFor([&] { return !s.CursorVisible() && PictureSent(s, display()); })) << s.Screen();
      picture_end_ = s.RawOutput().size();
      if (!AsText()) {
        EXPECT_GT(s.Strings().size(), strings_before);
      }
    }
  }

  // What became of the chart, as this display shows it.
  void ExpectChart() {
    const PtySession& s = *session_;
    const WayOut& w = way();
    const std::string& raw = s.RawOutput();
    switch (w.expected.chart) {
      case Chart::kNotAskedFor:
        EXPECT_EQ(WithoutStartupQueries(raw).find('\x1b'), std::string::npos) << "the chart was never opened";
        // Every display asks here: the window size holds no pixels, which kitty's picture is fitted to.
        EXPECT_EQ(s.AttributeQueries(), 1) << "asked at start-up, not again";
        break;
      case Chart::kNotOpened:
        EXPECT_EQ(FromGraphicsOpening(s), "") << "the screen was cleared";
        if (w.setup == Setup::kTermDumb) {
          EXPECT_EQ(s.AttributeQueries(), 0);
        }
        break;
      case Chart::kLeft:
      case Chart::kRemoved: {
        const bool left = w.expected.chart == Chart::kLeft;
        const bool stopped_while_shown = w.action.signal == SIGTSTP && w.when == When::kAtKeyWait;
        if (window()) {
          // The terminal is cleared with its cursor hidden while the window
          // shows; nothing else is written to it but the way out.
          std::string expected = std::string(kClearScreen) + std::string(kHideCursor);
          if (stopped_while_shown) expected += std::string(kShowCursor) + std::string(kHideCursor);
          expected += left ? w.expected.written.bytes : std::string(kClearScreen) + std::string(kShowCursor);
          EXPECT_EQ(FromGraphicsOpening(s), expected);
          break;
        }
        // A chart left ends the output but for the way out; one removed
        // was seen to end.
        const std::size_t picture_end = left ? raw.rfind(kPictureEnd) + kPictureEnd.size() : picture_end_;
        ASSERT_LE(picture_end, raw.size());
        const std::string before = raw.substr(0, picture_end), after = raw.substr(picture_end);
        if (left) {
          EXPECT_TRUE(PictureInOutput(s, display())) << "the picture was finished\n" << s.Screen();
          EXPECT_EQ(after, w.expected.written.bytes) << "the picture ends just before the way out";
          EXPECT_EQ(before.find(kKittyDelete), std::string::npos);
          EXPECT_EQ(before.rfind(kClearScreen), before.find(kClearScreen)) << "cleared once, when opened";
        } else {
          // CloseGraph: the picture removed, the screen cleared, the cursor home.
          EXPECT_NE(after.find(kClearScreen), std::string::npos);
          EXPECT_EQ(display() == DisplayKind::kKitty, after.find(kKittyDelete) != std::string::npos);
        }
        break;
      }
    }
  }

  // The text screen: the rows from the top, the cursor, the messages.
  void ExpectScreen() {
    const PtySession& s = *session_;
    const WayOut& w = way();
    const bool chart_as_text = AsText() && w.expected.chart == Chart::kLeft;
    for (int r = 0; r < s.rows(); ++r) {
      const std::string row = WithRunErrorLinesMasked(s.Row(r));
      const std::string want = r < static_cast<int>(w.expected.rows.size()) ? w.expected.rows[r] : "";
      if (chart_as_text) {
        EXPECT_TRUE(row.starts_with(want)) << "row " << r << "\n" << s.Screen();
      } else {
        EXPECT_EQ(row, want) << "row " << r << "\n" << s.Screen();
      }
    }
    if (chart_as_text) {
      EXPECT_TRUE(s.ScreenContains("75%") && s.ScreenContains("40%")) << s.Screen();
    }
    EXPECT_EQ(s.Cursor().row, w.expected.cursor.row);
    EXPECT_EQ(s.Cursor().col, w.expected.cursor.col);
    for (const char* message : {"^C", "Runtime error", "Graph Error", "X Error"}) {
      const bool expected = std::any_of(w.expected.rows.begin(), w.expected.rows.end(),
                                        [&](const std::string& row) { return row.find(message) != std::string::npos; });
      EXPECT_EQ(s.ScreenContains(message), expected) << message << "\n" << s.Screen();
    }
  }

  TempDir dir_;
  const Xvfb* desktop_ = nullptr;
  std::unique_ptr<MapWatcher> maps_;
  std::unique_ptr<PtySession> session_;
  unsigned long window_id_ = 0;
  std::size_t picture_end_ = std::string::npos;  // where the last picture seen ended in the output
};

TEST_P(WaysOut, ExitCodeOutputScreenAndTerminalSettingsAreAsForThatWayOut) {
  const WayOut& w = way();
  PtySession& s = Start();
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(s.WaitFor([&] { return InRawMode(s.TermiosNow()); }));

  switch (w.when) {
    case When::kAtPrompt: break;
    case When::kInDialogue:
      ASSERT_TRUE(s.Send(kDialogueTyped));
      ASSERT_TRUE(s.WaitForRow(1, "2")) << s.Screen();
      ASSERT_TRUE(s.WaitForRow(3, "4")) << s.Screen();
      break;
    case When::kWhileOpening:
      ASSERT_TRUE(s.Send(kAnswers));
      ASSERT_TRUE(s.WaitFor([&] { return s.RawOutput().find(kClearScreen) != std::string::npos; })) << s.Screen();
      break;
    case When::kAtKeyWait:
      ASSERT_TRUE(s.Send(kAnswers));
      WaitForChart();
      ASSERT_FALSE(HasFatalFailure());
      break;
  }
  s.Pump(0);
  const std::size_t mark = s.RawOutput().size();

  if (w.action.signal == SIGTSTP) {
    // Stopped and gone on, the run ends as normal.
    StopAndGoOn(w.when == When::kAtKeyWait);
    ASSERT_FALSE(HasFatalFailure());
    if (w.when == When::kInDialogue) {
      ASSERT_TRUE(s.Send("0\r"));
      ASSERT_TRUE(s.WaitForRow(4, ValueRow(2))) << s.Screen();
      ASSERT_TRUE(s.Send("75\r"));
      WaitForChart();
      ASSERT_FALSE(HasFatalFailure());
    }
    PressKeyAtKeyWait("k");
  } else if (w.action.signal != 0) {
    ASSERT_TRUE(s.Signal(w.action.signal));
  } else if (w.when == When::kAtKeyWait) {
    PressKeyAtKeyWait(w.action.keys);
  } else {
    ASSERT_TRUE(s.Send(w.action.keys));
  }
  ExpectExitCode(s, w.exit_code, deadline());

  const std::string written = WithRunErrorLinesMasked(s.RawOutput().substr(mark));
  if (w.expected.written.all) {
    EXPECT_EQ(written, w.expected.written.bytes) << "all that is written once the way out is taken";
  } else {
    EXPECT_TRUE(written.ends_with(w.expected.written.bytes)) << ::testing::PrintToString(written);
  }
  EXPECT_EQ(DialogueOutput(s).find('\x1b'), std::string::npos) << "an escape sequence in the dialogue";
  ExpectChart();
  ExpectScreen();
  ExpectTerminalAsFound(s);

  if (window()) {
    EXPECT_TRUE(s.Strings().empty()) << "a picture was sent to the terminal";
    const ToolResult left = RunTool({"xdotool", "search", "--name", "^barchart$"}, desktop_->display(), nullptr);
    EXPECT_TRUE(left.finished);
    EXPECT_EQ(left.out, "") << "a barchart window is still there after the process ended";
    const int mapped = maps_->Maps();
    if (w.expected.chart == Chart::kLeft || w.expected.chart == Chart::kRemoved) {
      EXPECT_GE(mapped, 1);
    } else {
      EXPECT_EQ(mapped, 0) << "a window was mapped";
    }
  }
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<WayOut, DisplayKind>>& info) {
  std::string name = std::get<0>(info.param).name + "_on_" + Name(std::get<1>(info.param));
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryDisplay, WaysOut,
                         ::testing::Combine(::testing::ValuesIn(AllWaysOut()), ::testing::ValuesIn(kDisplays)),
                         CaseName);

}  // namespace
}  // namespace barchart::test
