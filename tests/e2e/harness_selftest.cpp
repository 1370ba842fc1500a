// The pseudo-terminal harness checked against the shell, so that a failing
// program test is about the program and not about the harness.
#include <gtest/gtest.h>

#include "pty_harness.h"

namespace barchart::test {
namespace {

PtySession Shell(const std::string& script, AttributesReply reply = AttributesReply::kNoSixel) {
  PtyOptions o;
  o.program = "/bin/bash";
  o.args = {"-c", script};
  o.cols = 30;
  o.rows = 6;
  o.attributes = reply;
  UsePlainTerminalEnv(o);
  return PtySession(std::move(o));
}

TEST(Harness, ScreenRowsCursorAndExitCodeComeFromTheChild) {
  PtySession s = Shell("printf 'one\\r\\ntwo  \\r\\n\\033[?25l'; exit 7");
  std::string error;
  ASSERT_TRUE(s.Start(error)) << error;
  ExitStatus st = s.WaitExit();
  ASSERT_TRUE(st.exited) << st.Describe();
  EXPECT_EQ(st.code, 7);
  EXPECT_EQ(s.Row(0), "one");
  EXPECT_EQ(s.Row(1), "two");
  EXPECT_EQ(s.Cursor().row, 2);
  EXPECT_EQ(s.Cursor().col, 0);
  EXPECT_FALSE(s.CursorVisible());
  EXPECT_FALSE(s.AltScreenEntered());
}

TEST(Harness, PictureStringsAreKeptAsideAndNeverReachTheScreen) {
  PtySession s = Shell("printf 'a\\033_Gf=24,s=1,v=1;AAAA\\033\\\\b\\033P0;1;0q#0!5~\\033\\\\c'");
  std::string error;
  ASSERT_TRUE(s.Start(error)) << error;
  ASSERT_TRUE(s.WaitExit().exited);
  EXPECT_EQ(s.Row(0), "abc");
  ASSERT_EQ(s.Strings().size(), 2u);
  EXPECT_EQ(s.Strings()[0], "\x1b_Gf=24,s=1,v=1;AAAA\x1b\\");
  EXPECT_EQ(s.Strings()[1], "\x1bP0;1;0q#0!5~\x1b\\");
  EXPECT_NE(s.RawOutput().find("\x1b_G"), std::string::npos);
}

TEST(Harness, AlternateScreenIsNoticed) {
  PtySession s = Shell("printf '\\033[?1049hx\\033[?1049l'");
  std::string error;
  ASSERT_TRUE(s.Start(error)) << error;
  ASSERT_TRUE(s.WaitExit().exited);
  EXPECT_TRUE(s.AltScreenEntered());
  EXPECT_EQ(s.Row(0), "");
}

TEST(Harness, AttributesQueryIsAnsweredOnlyWhenAskedAndAsConfigured) {
  struct Case {
    AttributesReply reply;
    bool ask;
    std::string expected;  // the reply without its Esc
  };
  for (const Case& c :
       {Case{AttributesReply::kSixel, true, "got[[?62;4c]"}, Case{AttributesReply::kNoSixel, true, "got[[?62c]"},
        Case{AttributesReply::kNever, true, "got[]"}, Case{AttributesReply::kSixel, false, "got[]"}}) {
    std::string ask = c.ask ? "printf '\\033[c'; " : "";
    PtySession s = Shell("stty -echo; " + ask + "read -t 1 x; echo \"got[${x:1}]\"", c.reply);
    std::string error;
    ASSERT_TRUE(s.Start(error)) << error;
    // The reply has no line end: Enter finishes the shell's read.
    ASSERT_TRUE(s.WaitFor([&] { return s.AttributeQueries() == (c.ask ? 1 : 0); }));
    if (c.reply != AttributesReply::kNever && c.ask) s.Send("\r");
    ASSERT_TRUE(s.WaitExit().exited);
    EXPECT_TRUE(s.ScreenContains(c.expected)) << s.Screen();
    EXPECT_EQ(s.AttributeQueries(), c.ask ? 1 : 0);
  }
}

TEST(Harness, TermiosComparisonSeesAChangeLeftBehind) {
  PtySession clean = Shell("true");
  PtySession dirty = Shell("stty -echo -icanon");
  std::string error;
  ASSERT_TRUE(clean.Start(error)) << error;
  ASSERT_TRUE(dirty.Start(error)) << error;
  ASSERT_TRUE(clean.WaitExit().exited);
  ASSERT_TRUE(dirty.WaitExit().exited);
  EXPECT_EQ(TermiosDifference(clean.TermiosBefore(), clean.TermiosNow()), "");
  EXPECT_NE(TermiosDifference(dirty.TermiosBefore(), dirty.TermiosNow()).find("c_lflag"), std::string::npos);
}

TEST(Harness, ALargePasteDoesNotDeadlockWithAProgramThatWrites) {
  // head copies everything sent back to the terminal while it is sent.
  PtySession s = Shell("stty raw -echo; echo ready; head -c 2000000; echo; echo end");
  std::string error;
  ASSERT_TRUE(s.Start(error)) << error;
  ASSERT_TRUE(s.WaitForText("ready")) << s.Screen();
  ASSERT_TRUE(s.Send(std::string(2000000, 'x'), std::chrono::seconds(30)));
  ASSERT_TRUE(s.WaitExit(std::chrono::seconds(30)).exited);
  EXPECT_TRUE(s.ScreenContains("end")) << s.Screen();
}

TEST(Harness, NoControllingTerminalRunCapturesOutputAndExitCode) {
  TempDir dir;
  DetachedResult r = RunWithoutTerminal("/usr/bin/tty", dir.path());
  ASSERT_TRUE(r.status.exited) << r.status.Describe();
  EXPECT_EQ(r.status.code, 1);  // "not a tty"
  EXPECT_EQ(r.out, "not a tty\n");
}

}  // namespace
}  // namespace barchart::test
