// Terminals out of the ordinary: one cell, twenty columns, a size that
// changes during the dialogue and during the chart, no TERM, the standard
// descriptors closed at start, and no controlling terminal at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "expectations.h"
#include "program_output.h"
#include "pty_harness.h"

namespace barchart::test {
namespace {

constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";

class OddTerminal : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::copy_file(BARCHART_DRIVER, dir_.File("EGAVGA.DRV")); }

  PtyOptions Options(int cols = 80, int rows = 25) {
    PtyOptions o;
    o.program = BARCHART_BINARY;
    o.cwd = dir_.path();
    o.cols = cols;
    o.rows = rows;
    UsePlainTerminalEnv(o);  // the symbols display
    return o;
  }

  PtySession& Start(PtyOptions o) {
    session_ = std::make_unique<PtySession>(std::move(o));
    std::string error;
    EXPECT_TRUE(session_->Start(error)) << error;
    return *session_;
  }

  // The picture has been sent (it ends with the cursor going home).
  static bool PictureSent(const PtySession& s, std::size_t from = 0) {
    const std::string_view raw = std::string_view(s.RawOutput()).substr(from);
    return raw.find("\x1b[H") != std::string_view::npos && raw.ends_with("\x1b[H") &&
           s.RawOutput().find(kClearScreen) != std::string::npos;
  }

  void ExpectExit(int code) {
    ExpectExitCode(*session_, code);
    ExpectTerminalAsFound(*session_);
  }

  TempDir dir_;
  std::unique_ptr<PtySession> session_;
};

TEST_F(OddTerminal, OneCellTerminalWrapsAfterEveryCharacterAndTheRunStillEnds) {
  PtySession& s = Start(Options(1, 1));
  // Each character fills the last (and only) column: the cursor goes to
  // the first column of the next row, which scrolls.
  std::string expected;
  for (char ch : std::string_view(kCountPrompt)) expected += std::string(1, ch) + "\r\n";
  expected += "\r\n";
  ASSERT_TRUE(s.WaitFor([&] { return WithoutStartupQueries(s.RawOutput()).starts_with(expected); })) << s.RawOutput();
  ASSERT_TRUE(s.Send("2\r40\r75\r"));
  ASSERT_TRUE(s.WaitFor([&] { return PictureSent(s); })) << s.Screen();
  EXPECT_NE(s.RawOutput().find("2\r\n\r\n1\r\n-\r\n"), std::string::npos);
  ASSERT_TRUE(s.Send("k"));
  ExpectExit(0);
}

TEST_F(OddTerminal, TwentyColumnsFollowTheWrapRule) {
  PtySession& s = Start(Options(20, 25));
  ASSERT_TRUE(s.WaitFor([&] { return s.Cursor().row == 2; })) << s.Screen();
  EXPECT_EQ(s.Row(0), "Bagannin uzinigin en");
  EXPECT_EQ(s.Row(1), "giz:");
  ASSERT_TRUE(s.Send("2\r"));
  // "1-shi bagannin mani: " has 21 characters: the blank goes to the next row.
  ASSERT_TRUE(s.WaitForCursor(5, 0)) << s.Screen();
  EXPECT_EQ(s.Row(3), "1-shi bagannin mani:");
  EXPECT_EQ(s.Row(4), "");
  // 22 characters typed: the answer continues in the first column below.
  ASSERT_TRUE(s.Send("0000000000000000000040"));
  ASSERT_TRUE(s.WaitForRow(6, "40")) << s.Screen();
  EXPECT_EQ(s.Row(5), "00000000000000000000");
  EXPECT_EQ(s.Cursor().row, 6);
  EXPECT_EQ(s.Cursor().col, 2);
  // Two Backspaces: the cursor stops in the first column, the 0 before it
  // stays visible at the end of the row above.
  ASSERT_TRUE(s.Send("\b\b\b"));
  ASSERT_TRUE(s.WaitForCursor(6, 0)) << s.Screen();
  EXPECT_EQ(s.Row(5), "00000000000000000000");
  ASSERT_TRUE(s.Send("\x1c"));
  ExpectExit(255);
  EXPECT_EQ(s.Row(6), "^C") << s.Screen();
}

TEST_F(OddTerminal, ResizeDuringTheDialogueMovesTheWrapToTheNewWidth) {
  PtySession& s = Start(Options(80, 25));
  ASSERT_TRUE(WaitForCountPrompt(s)) << s.Screen();
  ASSERT_TRUE(s.Resize(30, 10));
  ASSERT_TRUE(s.Send(std::string(35, 'x')));
  ASSERT_TRUE(s.WaitForRow(2, "xxxxx")) << s.Screen();
  EXPECT_EQ(s.Row(1), std::string(30, 'x'));
  ASSERT_TRUE(s.Send("\r"));
  ExpectExit(106);
}

TEST_F(OddTerminal, ResizeDuringTheChartShowsThePictureAgainForTheNewSize) {
  // Symbols: drawn again for the new number of cells, the label moving with
  // them. Kitty: the picture, sent once, placed again by its id.
  for (const bool kitty : {false, true}) {
    SCOPED_TRACE(kitty ? "kitty" : "symbols");
    PtyOptions o = Options(80, 25);
    if (kitty) SetEnv(o, "TERM", "xterm-kitty");
    PtySession& s = Start(std::move(o));
    ASSERT_TRUE(WaitForCountPrompt(s)) << s.Screen();
    ASSERT_TRUE(s.Send("2\r40\r75\r"));
    auto pictures = [&] {
      return std::count_if(s.Strings().begin(), s.Strings().end(),
                           [](const std::string& x) { return x.starts_with("\x1b_Ga=T"); });
    };
    ASSERT_TRUE(s.WaitFor([&] { return PictureSent(s) && (!kitty || pictures() == 1); })) << s.Screen();
    // The label of column 2 at x = 60, y = 105: cell (6, 8) of 80 x 25.
    if (!kitty) {
      EXPECT_NE(s.RawOutput().find("\x1b[6;8H"), std::string::npos);
    }
    const std::size_t mark = s.RawOutput().size();
    ASSERT_TRUE(s.Resize(40, 12));
    auto placements = [&] {
      return std::count_if(s.Strings().begin(), s.Strings().end(),
                           [](const std::string& x) { return x.starts_with("\x1b_Ga=p,i=4242"); });
    };
    ASSERT_TRUE(s.WaitFor([&] { return PictureSent(s, mark) && (!kitty || placements() == 1); })) << s.Screen();
    const std::string again = s.RawOutput().substr(mark);
    if (kitty) {
      EXPECT_EQ(pictures(), 1) << "the picture's data is sent once";
    } else {
      EXPECT_NE(again.find("\x1b[3;4H"), std::string::npos) << "label at cell (3, 4) of 40 x 12";
      EXPECT_TRUE(s.ScreenContains("75%")) << s.Screen();
    }
    EXPECT_FALSE(s.CursorVisible());
    ASSERT_TRUE(s.Send("k"));
    ExpectExit(0);
  }
}

// Tells the program's terminal a new window size without the emulated
// screen following: no emulator could hold 65535 x 65535 cells, and the
// program needs only the size (it gets SIGWINCH as from any resize).
bool SetWindowSize(pid_t pid, int cols, int rows) {
  const std::string tty = "/proc/" + std::to_string(pid) + "/fd/0";
  const int fd = open(tty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  const bool ok = ioctl(fd, TIOCSWINSZ, &ws) == 0;
  close(fd);
  return ok;
}

// The most memory the process has had resident so far, in KiB (0 if unknown).
long PeakResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  return 0;
}

// The lowest row and the rightmost column the output places the cursor at.
std::pair<int, int> FarthestCursorPlacement(std::string_view raw) {
  std::pair<int, int> far{0, 0};
  for (std::size_t i = raw.find("\x1b["); i != std::string_view::npos; i = raw.find("\x1b[", i + 2)) {
    std::size_t j = i + 2;
    while (j < raw.size() && (std::isdigit(static_cast<unsigned char>(raw[j])) || raw[j] == ';')) ++j;
    if (j >= raw.size() || raw[j] != 'H') continue;
    const std::string params(raw.substr(i + 2, j - i - 2));
    const std::size_t semi = params.find(';');
    far.first = std::max(far.first, std::atoi(params.c_str()));
    if (semi != std::string::npos) far.second = std::max(far.second, std::atoi(params.c_str() + semi + 1));
  }
  return far;
}

TEST_F(OddTerminal, AHugeWindowShowsTheSymbolsInBoundedTimeAndMemory) {
  // 65535 x 65535 cells, from the start or from a resize during the chart:
  // the picture takes at most 320 x 240 cells in the top-left corner, the
  // rest of the screen stays clear, and a key ends the run as ever.
  constexpr long kResidentLimitKiB = 160 * 1024;
  for (const char* term : {"xterm-256color", "linux"}) {
    for (const bool at_start : {true, false}) {
      SCOPED_TRACE(std::string(term) + (at_start ? ", from the start" : ", resized during the chart"));
      PtyOptions o = Options(80, 25);
      std::erase_if(o.set_env, [](const auto& e) { return e.first == "TERM"; });
      o.set_env.emplace_back("TERM", term);
      if (at_start) {
        // Set the way a person would, with stty, before the program starts.
        o.args = {"-c", "stty cols 65535 rows 65535 && exec \"$0\"", o.program};
        o.program = "/bin/sh";
      }
      PtySession& s = Start(std::move(o));
      ASSERT_TRUE(StartAtPrompt(s));
      ASSERT_TRUE(s.Send("2\r40\r75\r"));
      ASSERT_TRUE(s.WaitFor([&] { return PictureSent(s); })) << s.Screen();
      std::size_t mark = 0;
      if (!at_start) {
        mark = s.RawOutput().size();
        ASSERT_TRUE(SetWindowSize(s.pid(), 65535, 65535));
        ASSERT_TRUE(s.WaitFor([&] { return PictureSent(s, mark); })) << s.Screen();
      }
      const auto [row, column] = FarthestCursorPlacement(std::string_view(s.RawOutput()).substr(mark));
      EXPECT_EQ(row, 240);
      EXPECT_LE(column, 320);
      const long peak = PeakResidentKiB(s.pid());
      std::printf("%s, %s: peak resident %ld KiB, %zu bytes of picture\n", term,
                  at_start ? "from the start" : "resized", peak, s.RawOutput().size() - mark);
      EXPECT_GT(peak, 0);
      EXPECT_LT(peak, kResidentLimitKiB);
      ASSERT_TRUE(s.Send("k"));
      ExpectExit(0);
    }
  }
}

TEST_F(OddTerminal, WithoutTermTheDialogueWorksAndGraphicsStopWithGraphError) {
  PtyOptions o = Options();
  UnsetEnv(o, "TERM");
  PtySession& s = Start(std::move(o));
  ASSERT_TRUE(WaitForCountPrompt(s)) << s.Screen();
  ASSERT_TRUE(s.Send("1\r5\r"));
  ExpectExit(1);
  EXPECT_EQ(s.Row(4), kGraphError) << s.Screen();
  EXPECT_EQ(s.RawOutput().find('\x1b'), std::string::npos);
}

TEST_F(OddTerminal, ClosedStandardDescriptorsAreOpenedOnDevNullAndTheDialogueStillWorks) {
  struct Run {
    const char* keys;
    int code;
  };
  for (const Run& run : {Run{"x\r", 106}, Run{"1\r5\rk", 0}}) {
    SCOPED_TRACE(run.keys);
    PtyOptions o = Options();
    o.close_fds = {0, 1, 2};
    PtySession& s = Start(std::move(o));
    ASSERT_TRUE(WaitForCountPrompt(s)) << s.Screen();
    ASSERT_TRUE(s.Send(run.keys));
    ExpectExit(run.code);
    // The error line went to standard output, now /dev/null.
    EXPECT_FALSE(s.ScreenContains("Runtime error")) << s.Screen();
    EXPECT_EQ(s.RawOutput().find("Runtime error"), std::string::npos);
  }
}

TEST(NoControllingTerminal, OneLineOnStandardErrorAndExitCode2WithoutWaiting) {
  TempDir dir;
  const DetachedResult r = RunWithoutTerminal(BARCHART_BINARY, dir.path());
  ASSERT_TRUE(r.status.finished) << r.status.Describe();
  ASSERT_TRUE(r.status.exited) << r.status.Describe();
  EXPECT_EQ(r.status.code, 2);
  EXPECT_EQ(r.out, "");
  ASSERT_FALSE(r.err.empty());
  EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

}  // namespace
}  // namespace barchart::test
