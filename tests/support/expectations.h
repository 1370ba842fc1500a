// What every end-to-end run checks at its end: how the program ended, and
// the terminal left as the program found it.
#pragma once

#include <gtest/gtest.h>

#include "pty_harness.h"

namespace barchart::test {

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

}  // namespace barchart::test
