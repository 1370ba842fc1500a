// The pseudo-terminal harness checked against the shell, so that a failing
// program test is about the program and not about the harness.
#include <gtest/gtest.h>

#include "pty_harness.h"

namespace barchart::test {
namespace {

// Runs short bash scripts, and one plain program, whose effects are known beforehand, then
// compares what the harness recorded with them. Shell only prepares a 30 by 6 session; a test must
// start it before waiting on it or reading it. The scripts print escape sequences or change the
// terminal settings, and the session's screen, raw output, kept strings, query counters and saved
// settings are then checked. The last test uses no pseudo-terminal and looks at captured output
// instead.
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

// The blanks after "two" are printed but Row gives the text without them. Each line ends in CR LF,
// so two lines leave the cursor at row 2, column 0.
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

// The two strings sit between a, b and c, so a leak of either would break up "abc". Each is kept
// whole, with its introducer and its terminator, and the raw output still holds it too.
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

// The x is drawn on the alternate screen, so row 0 is empty once the main screen is back, while
// the entered flag outlives the leaving.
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
    // Echo is off so that the reply shows only through the final echo. ${x:1} drops the Esc, and
    // with no reply the read gives up after one second and prints "got[]".
    PtySession s = Shell("stty -echo; " + ask + "read -t 1 x; echo \"got[${x:1}]\"", c.reply);
    std::string error;
    ASSERT_TRUE(s.Start(error)) << error;
    // The reply has no line end: Enter finishes the shell's read.
    ASSERT_TRUE(s.WaitFor([&] { return s.AttributeQueries() == (c.ask ? 1 : 0); }));
    // The terminal is still in line mode and turns this carriage return into the line feed that
    // read waits for.
    if (c.reply != AttributesReply::kNever && c.ask) s.Send("\r");
    ASSERT_TRUE(s.WaitExit().exited);
    EXPECT_TRUE(s.ScreenContains(c.expected)) << s.Screen();
    EXPECT_EQ(s.AttributeQueries(), c.ask ? 1 : 0);
  }
}

TEST(Harness, PixelQueriesAreAnsweredAsXtermDoesOnlyWhenConfigured) {
  struct Case {
    const char* name;
    bool answers;
    milliseconds delay;
    // Sizes come height first: 6 rows of 13 pixels make 78, and 30 columns of 6 make 180.
    std::string expected;  // with E for each Esc; the attributes' final c is the read's end
  };
  const std::vector<Case> cases = {
      {"answered", true, milliseconds(0), "got[E[4;78;180tE[6;13;6tE[?62]"},
      {"answered late", true, milliseconds(300), "got[E[4;78;180tE[6;13;6tE[?62]"},
      {"not answered", false, milliseconds(0), "got[E[?62]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyOptions o;
    o.program = "/bin/bash";
    // The attributes query goes last because its reply ends in the c that stops read, whether or
    // not the pixel queries were answered. Raw mode lets read see a reply without a line end, and
    // its 3 second limit leaves room for the 300 ms delay.
    o.args = {"-c",
              "stty raw -echo; printf '\\033[14t\\033[16t\\033[c'; read -t 3 -d c x; stty sane; "
              "echo \"got[${x//$'\\e'/E}]\""};
    o.cols = 30;
    o.rows = 6;
    o.cell_width = 6;
    o.cell_height = 13;
    o.answers_pixel_queries = c.answers;
    o.answer_delay = c.delay;
    UsePlainTerminalEnv(o);
    PtySession s(std::move(o));
    std::string error;
    ASSERT_TRUE(s.Start(error)) << error;
    ASSERT_TRUE(s.WaitFor([&] { return s.AttributeQueries() == 1; }));
    // Timing starts once the query has been seen, so the shell's own start-up cannot pass for the
    // delay.
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(s.WaitForText("got[")) << s.Screen();
    EXPECT_GE(std::chrono::steady_clock::now() - asked, c.delay);
    EXPECT_TRUE(s.WaitExit().exited);
    EXPECT_TRUE(s.ScreenContains(c.expected)) << s.Screen();
    // Queries are counted even when they are left unanswered.
    EXPECT_EQ(s.PixelQueries(), 2);
  }
}

TEST(Harness, AnAnswerNobodyReadIsLeftOnTheLine) {
  PtyOptions o;
  o.program = "/bin/bash";
  o.args = {"-c", "printf '\\033[c'"};
  o.answer_delay = milliseconds(200);
  UsePlainTerminalEnv(o);
  PtySession s(std::move(o));
  std::string error;
  ASSERT_TRUE(s.Start(error)) << error;
  ASSERT_TRUE(s.WaitExit().exited);
  // The script does not wait for its reply, which is due only after 200 ms; pumping for 400 ms
  // lets it arrive.
  s.Pump(400);
  EXPECT_EQ(s.AnswersPending(), 0u);
  EXPECT_EQ(s.UnreadInput(), "\x1b[?62c");
  // Reading the unread input takes it off the line, so a second look finds nothing.
  EXPECT_EQ(s.UnreadInput(), "");
  EXPECT_EQ(TermiosDifference(s.TermiosBefore(), s.TermiosNow()), "");
}

// Both echo and icanon are bits of c_lflag, and the dirty script exits without restoring them, so
// the difference must name that field.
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
  // Raw mode must be on before the paste: in line mode the kernel holds only a limited unfinished
  // line, and head would never get its full count.
  ASSERT_TRUE(s.WaitForText("ready")) << s.Screen();
  // Far more than the terminal's buffers hold, so Send has to read while it writes; otherwise head
  // would block on its output, stop reading, and both sides would wait forever.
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
