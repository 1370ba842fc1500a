// The dialogue as a person at a terminal meets it: the real program in a
// pseudo-terminal, typed at with real key bytes, its screen read back by a
// terminal emulator, its exit status and the terminal settings it leaves.
//
// Each run starts in an empty directory, so there is no display driver file:
// a run that gets through the dialogue ends with the graphics library's stop
// (or, at most, the normal end). These tests look at what comes before that.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <string>
#include <vector>

#include "expectations.h"
#include "program_output.h"
#include "pty_harness.h"

namespace barchart::test {
namespace {

class Dialogue : public ::testing::Test {
 protected:
  // The program in a session of its own, not started yet.
  PtySession& Make(int cols, int rows, std::string stdout_path, std::string typed_ahead) {
    PtyOptions o;
    o.typed_ahead = std::move(typed_ahead);
    o.program = BARCHART_BINARY;
    o.cwd = dir_.path();
    o.cols = cols;
    o.rows = rows;
    o.stdout_path = std::move(stdout_path);
    UsePlainTerminalEnv(o);
    session_ = std::make_unique<PtySession>(std::move(o));
    return *session_;
  }

  // Starts the program.
  PtySession& Start(int cols = 80, int rows = 25, std::string stdout_path = "", std::string typed_ahead = "") {
    PtySession& s = Make(cols, rows, std::move(stdout_path), std::move(typed_ahead));
    std::string error;
    EXPECT_TRUE(s.Start(error)) << error;
    return s;
  }

  // Starts the program and waits for the count prompt.
  PtySession& StartAtPrompt(int cols = 80, int rows = 25, std::string stdout_path = "") {
    PtySession& s = Make(cols, rows, std::move(stdout_path), "");
    EXPECT_TRUE(test::StartAtPrompt(s));
    return s;
  }

  // The run got through the dialogue and ended on its own, with the code of
  // either of the ways out that follow it here.
  void ExpectEndedAfterDialogue(PtySession& s) {
    ExitStatus st = s.WaitExit();
    ASSERT_TRUE(st.finished && st.exited) << st.Describe() << "\n" << s.Screen();
    EXPECT_TRUE(st.code == 0 || st.code == 1) << st.Describe() << "\n" << s.Screen();
    EXPECT_FALSE(s.ScreenContains("Runtime error")) << s.Screen();
  }

  TempDir dir_;
  std::unique_ptr<PtySession> session_;
};

// One step of a dialogue: what is typed, and a row that shows it was taken.
struct Step {
  std::string keys;
  int row;
  std::string shows;
};

TEST_F(Dialogue, PromptsAndAnswersFollowTheTwoScreenLayouts) {
  struct Layout {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> rows;  // the screen once the dialogue is over
  };
  const std::vector<Layout> layouts = {
      {"one answer per line",
       {{"2\r", 2, ValueRow(1)}, {"40\r", 4, ValueRow(2)}, {"75\r", 5, "75"}},
       {kCountRow, "2", ValueRow(1), "40", ValueRow(2), "75"}},
      {"all answers on the first line",
       {{"2 40 75\r", 3, ValueRow(2)}},
       {kCountRow, "2 40 75", ValueRow(1), ValueRow(2)}},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    PtySession& s = StartAtPrompt();
    EXPECT_EQ(s.Row(0), kCountRow);
    EXPECT_NE(s.RawOutput().find(std::string(kCountPrompt) + "\r\n"), std::string::npos);
    EXPECT_EQ(s.Cursor().row, 1);
    for (const Step& step : layout.steps) {
      ASSERT_TRUE(s.Send(step.keys));
      ASSERT_TRUE(s.WaitForRow(step.row, step.shows)) << s.Screen();
    }
    for (std::size_t r = 0; r < layout.rows.size(); ++r) EXPECT_EQ(s.Row(int(r)), layout.rows[r]);
    EXPECT_NE(s.RawOutput().find("1-shi bagannin mani: \r\n"), std::string::npos);
    ExpectEndedAfterDialogue(*session_);
    ExpectTerminalAsFound(*session_);
  }
}

TEST_F(Dialogue, CountDecidesHowManyValuesAreAsked) {
  struct Case {
    const char* count;
    int prompts;
  };
  for (const Case& c : {Case{"0", 0}, Case{"256", 0}, Case{"3", 3}, Case{"261", 5}}) {
    SCOPED_TRACE(c.count);
    PtySession& s = StartAtPrompt();
    ASSERT_TRUE(s.Send(std::string(c.count) + "\r"));
    for (int k = 1; k <= c.prompts; ++k) {
      ASSERT_TRUE(s.WaitForRow(2 * k, ValueRow(k))) << s.Screen();
      ASSERT_TRUE(s.Send("1\r"));
    }
    ExpectEndedAfterDialogue(s);
    EXPECT_FALSE(s.ScreenContains(ValueRow(c.prompts + 1))) << s.Screen();
    EXPECT_EQ(s.Row(1), c.count);
    ExpectTerminalAsFound(s);
  }
}

TEST_F(Dialogue, CountAboveFiveStopsWithRunError201BeforeAnyValuePrompt) {
  PtySession& s = StartAtPrompt();
  ASSERT_TRUE(s.Send("6\r"));
  ExpectExitCode(s, 201);
  EXPECT_EQ(s.Row(1), "6");
  EXPECT_TRUE(IsRunErrorLine(s.Row(2), 201)) << s.Screen();
  EXPECT_FALSE(s.ScreenContains("-shi")) << s.Screen();
  ExpectTerminalAsFound(s);
}

TEST_F(Dialogue, MalformedAnswerStopsWithRunError106BelowTheTypedLine) {
  struct Case {
    const char* name;
    std::vector<Step> steps;  // the last one is the malformed answer
    int typed_row;
  };
  const std::vector<Case> cases = {
      {"count", {{"12abc\r", 1, "12abc"}}, 1},
      {"second value", {{"2\r", 2, ValueRow(1)}, {"40\r", 4, ValueRow(2)}, {"-$\r", 5, "-$"}}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtySession& s = StartAtPrompt();
    for (const Step& step : c.steps) {
      ASSERT_TRUE(s.Send(step.keys));
      ASSERT_TRUE(s.WaitForRow(step.row, step.shows)) << s.Screen();
    }
    ExpectExitCode(s, 106);
    EXPECT_EQ(s.Row(c.typed_row), c.steps.back().shows);
    EXPECT_TRUE(IsRunErrorLine(s.Row(c.typed_row + 1), 106)) << s.Screen();
    for (int r = c.typed_row + 2; r < s.rows(); ++r) EXPECT_EQ(s.Row(r), "") << s.Screen();
    ExpectTerminalAsFound(s);
  }
}

TEST_F(Dialogue, RunErrorGoesToRedirectedStandardOutputAndNotToTheScreen) {
  const std::string out = dir_.File("out.txt");
  PtySession& s = StartAtPrompt(80, 25, out);
  ASSERT_TRUE(s.Send("12abc\r"));
  ExpectExitCode(s, 106);
  EXPECT_EQ(s.Row(0), kCountRow);
  EXPECT_EQ(s.Row(1), "12abc");
  EXPECT_FALSE(s.ScreenContains("Runtime error")) << s.Screen();
  const std::string written = ReadFile(out);
  EXPECT_TRUE(std::regex_match(written, std::regex("^Runtime error 106 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n$")))
      << "file holds: " << written;
  ExpectTerminalAsFound(s);
}

TEST_F(Dialogue, LongLineWrapsAndBackspaceInTheFirstColumnStaysThere) {
  // 20 columns: the 25-character count prompt itself takes two rows.
  PtySession& s = StartAtPrompt(20, 12);
  EXPECT_EQ(s.Row(0), "Bagannin uzinigin en");
  EXPECT_EQ(s.Row(1), "giz:");
  ASSERT_EQ(s.Cursor().row, 2);

  // Nineteen zeros and a 1 fill row 2; the 9 goes to the first column of row 3.
  ASSERT_TRUE(s.Send(std::string(19, '0') + "19"));
  ASSERT_TRUE(s.WaitForRow(3, "9")) << s.Screen();
  EXPECT_EQ(s.Row(2), std::string(19, '0') + "1");

  ASSERT_TRUE(s.Send("\x7f"));
  ASSERT_TRUE(s.WaitForRow(3, "")) << s.Screen();
  ASSERT_TRUE(s.WaitForCursor(3, 0)) << s.Screen();
  // Backspace in the first column: the 1 leaves the line but not the screen,
  // and the cursor does not move up.
  ASSERT_TRUE(s.Send("\x7f"));
  ASSERT_TRUE(s.Send("2"));
  ASSERT_TRUE(s.WaitForRow(3, "2")) << s.Screen();
  EXPECT_EQ(s.Row(2), std::string(19, '0') + "1");
  EXPECT_EQ(s.Cursor().row, 3);
  EXPECT_EQ(s.Cursor().col, 1);

  // The line is nineteen zeros and a 2: two columns are asked for.
  ASSERT_TRUE(s.Send("\r"));
  ASSERT_TRUE(s.WaitForRow(4, "1-shi bagannin mani:")) << s.Screen();
  ASSERT_TRUE(s.WaitForCursor(6, 0)) << s.Screen();
  ASSERT_TRUE(s.Send("40\r"));
  ASSERT_TRUE(s.WaitForRow(7, "2-shi bagannin mani:")) << s.Screen();
  ASSERT_TRUE(s.Send("75\r"));
  ExpectEndedAfterDialogue(s);
  ExpectTerminalAsFound(s);
}

TEST_F(Dialogue, CtrlBreakWhileTypingWritesCaretCAndEndsWith255) {
  PtySession& s = StartAtPrompt();
  ASSERT_TRUE(s.Send("12"));
  ASSERT_TRUE(s.WaitForRow(1, "12")) << s.Screen();
  ASSERT_TRUE(s.Send("\x1c"));
  ExpectExitCode(s, 255);
  EXPECT_EQ(s.Row(1), "12^C");
  EXPECT_EQ(s.Row(2), "");
  EXPECT_EQ(s.Cursor().row, 2);
  EXPECT_EQ(s.Cursor().col, 0);
  EXPECT_FALSE(s.ScreenContains("Runtime error")) << s.Screen();
  ExpectTerminalAsFound(s);
}

// What the program wrote after the count prompt, less the control sequences
// that put the terminal back.
std::string TextAfterPrompt(const std::string& raw) {
  std::size_t at = raw.find(std::string(kCountPrompt) + "\r\n");
  if (at == std::string::npos) return "<no prompt>";
  std::string rest = raw.substr(at + std::string(kCountPrompt).size() + 2);
  return std::regex_replace(rest, std::regex("\x1b(\\[[0-?]*[ -/]*[@-~]|[@-Z\\\\-_=>])"), "");
}

TEST_F(Dialogue, SignalsDuringTheDialogueEndTheRunWith255AndWriteNothing) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    PtySession& s = StartAtPrompt();
    ASSERT_TRUE(s.Signal(sig));
    ExpectExitCode(s, 255);
    EXPECT_EQ(TextAfterPrompt(s.RawOutput()), "");
    EXPECT_EQ(s.Cursor().row, 1);
    EXPECT_EQ(s.Cursor().col, 0);
    ExpectTerminalAsFound(s);
  }
}

TEST_F(Dialogue, KeysTypedAheadAreKept) {
  // Typed while the shell still had the terminal (echoed there, Enter taken
  // in as a line feed), and typed just after the start.
  for (bool before_start : {true, false}) {
    SCOPED_TRACE(before_start ? "typed before the start" : "typed right after the start");
    const std::string keys = "2\r40\r75\r";
    PtySession& s = Start(80, 25, "", before_start ? keys : "");
    if (!before_start) {
      ASSERT_TRUE(s.Send(keys));
    }
    if (!s.WaitForText(ValueRow(2))) {
      ADD_FAILURE() << "the typed answers were not all taken\n" << s.Screen();
      continue;
    }
    ExpectEndedAfterDialogue(s);
    EXPECT_TRUE(s.ScreenContains(kCountRow));
    EXPECT_TRUE(s.ScreenContains(ValueRow(1)));
    ExpectTerminalAsFound(s);
  }
}

TEST(NoTerminal, WithoutAControllingTerminalOneLineGoesToStandardErrorAndTheCodeIs2) {
  TempDir dir;
  DetachedResult r = RunWithoutTerminal(BARCHART_BINARY, dir.path());
  ASSERT_TRUE(r.status.finished) << r.status.Describe();
  ASSERT_TRUE(r.status.exited) << r.status.Describe();
  EXPECT_EQ(r.status.code, 2);
  EXPECT_EQ(r.out, "");
  ASSERT_GT(r.err.size(), 1u);
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_EQ(r.err.find(kCountPrompt), std::string::npos) << r.err;
}

}  // namespace
}  // namespace barchart::test
