// One whole run under valgrind's memory checker: the dialogue, the chart on
// the symbols display, the key wait and the normal end. Valgrind ends with
// its own code 99 on any memory error or definite or indirect leak. The run
// ends through _Exit, so memory still reachable at the end is no fault.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "expectations.h"
#include "program_output.h"
#include "pty_harness.h"

namespace barchart::test {
namespace {

TEST(Valgrind, WholeRunHasNoMemoryErrorAndNoDefiniteOrIndirectLeak) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the program is built with AddressSanitizer, which does not run under valgrind";
#endif
  const std::string valgrind = FindOnPath("valgrind");
  if (valgrind.empty()) GTEST_SKIP() << "valgrind is not installed";

  TempDir dir;
  std::filesystem::copy_file(BARCHART_DRIVER, dir.File("EGAVGA.DRV"));
  const std::string log = dir.File("valgrind.log");
  PtyOptions o;
  o.program = valgrind;
  o.args = {"--error-exitcode=99", "--leak-check=full", "--errors-for-leak-kinds=definite,indirect",
            "--log-file=" + log, BARCHART_BINARY};
  o.cwd = dir.path();
  UsePlainTerminalEnv(o);  // the symbols display
  PtySession s(std::move(o));

  const milliseconds slow(60000);
  ASSERT_TRUE(StartAtPrompt(s, slow));
  ASSERT_TRUE(s.Send("2\r"));
  ASSERT_TRUE(s.WaitForRow(2, ValueRow(1), slow)) << s.Screen();
  ASSERT_TRUE(s.Send("40\r"));
  ASSERT_TRUE(s.WaitForRow(4, ValueRow(2), slow)) << s.Screen();
  ASSERT_TRUE(s.Send("75\r"));
  ASSERT_TRUE(s.WaitFor([&] { return s.ScreenContains("75%") && s.RawOutput().ends_with("\x1b[H"); }, slow))
      << s.Screen();
  ASSERT_TRUE(s.Send("k"));
  const ExitStatus st = s.WaitExit(slow);
  ASSERT_TRUE(st.finished && st.exited) << st.Describe();
  const std::string report = ReadFile(log);
  EXPECT_EQ(st.code, 0) << "valgrind's report:\n" << report;
  EXPECT_NE(report.find("Memcheck"), std::string::npos) << report;
  EXPECT_NE(report.find("ERROR SUMMARY: 0 errors"), std::string::npos) << report;
  EXPECT_EQ(TermiosDifference(s.TermiosBefore(), s.TermiosNow()), "");
  EXPECT_TRUE(s.CursorVisible());
}

}  // namespace
}  // namespace barchart::test
