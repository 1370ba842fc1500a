// What every end-to-end run checks: that it started and reached its first
// question, how it ended, and the terminal left as the program found it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_output.h"
#include "pty_harness.h"

namespace barchart::test {

// Starts the session's program and waits for the count prompt; on failure,
// why, with the screen.
inline ::testing::AssertionResult StartAtPrompt(PtySession& s, milliseconds deadline = kDeadline) {
  std::string error;
  if (!s.Start(error)) return ::testing::AssertionFailure() << "the program did not start: " << error;
  if (!WaitForCountPrompt(s, deadline)) return ::testing::AssertionFailure() << "no count prompt\n" << s.Screen();
  return ::testing::AssertionSuccess();
}

// Waits for the program to end by exiting with code.
inline void ExpectExitCode(PtySession& s, int code, milliseconds deadline = kDeadline) {
  const ExitStatus st = s.WaitExit(deadline);
  ASSERT_TRUE(st.finished && st.exited) << st.Describe() << "\n" << s.Screen();
  EXPECT_EQ(st.code, code) << s.Screen();
}

// The line settings as before the start, the cursor visible, the main screen.
inline void ExpectTerminalAsFound(const PtySession& s) {
  EXPECT_EQ(TermiosDifference(s.TermiosBefore(), s.TermiosNow()), "");
  EXPECT_TRUE(s.CursorVisible()) << s.Screen();
  EXPECT_FALSE(s.AltScreenEntered());
}

// As graphics closing leaves the terminal: an empty screen, the cursor
// visible at home.
inline void ExpectTextScreenBack(const PtySession& s) {
  EXPECT_TRUE(ScreenEmpty(s)) << s.Screen();
  EXPECT_EQ(s.Cursor().row, 0);
  EXPECT_EQ(s.Cursor().col, 0);
  EXPECT_TRUE(s.CursorVisible());
}

// The answers 2, 40 and 75 as the dialogue shows them, rows 0 to 5.
inline const std::vector<std::string>& DialogueRowsOf40And75() {
  static const std::vector<std::string> rows = {std::string(kCountRow), "2", ValueRow(1), "40", ValueRow(2), "75"};
  return rows;
}

// A failed InitGraph after the answers 2, 40 and 75: the dialogue as it
// was, the Graph Error under it with the cursor below, and nothing else on
// the screen changed: no picture sent, no screen cleared, no cursor hidden.
inline void ExpectGraphErrorUnderTheDialogue(const PtySession& s) {
  const std::vector<std::string>& rows = DialogueRowsOf40And75();
  for (std::size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(s.Row(int(r)), rows[r]) << s.Screen();
  EXPECT_EQ(s.Row(6), kGraphError) << s.Screen();
  EXPECT_EQ(s.Cursor().row, 7);
  EXPECT_TRUE(s.Strings().empty()) << "a picture was sent";
  EXPECT_EQ(s.RawOutput().find("\x1b[2J"), std::string::npos) << "the screen was cleared";
  EXPECT_EQ(s.RawOutput().find("\x1b[?25l"), std::string::npos) << "the cursor was hidden";
}

}  // namespace barchart::test
