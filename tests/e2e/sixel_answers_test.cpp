// Detection that survives a slow link, with a sixel terminal: the queries
// sent once and only where needed; answers that come late, in pieces, or
// never; and what is left on the terminal for the shell once the program
// has ended.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "sixel_terminal.h"

namespace barchart::test {
namespace {

using Clock = std::chrono::steady_clock;

// The queries go out once, first of all, and only where detection needs
// them: never where an escape sequence would show as text, nor where the
// environment names a picture terminal whose window size holds its pixels;
// the pixel sizes only where the window size holds none.
TEST_F(SixelTerminal, TheQueriesAreSentOnceAtStartUpOnlyWhereDetectionNeedsThem) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    bool unset_term;
    bool pixels;
    std::string queries;
  };
  const std::vector<Case> cases = {
      {"plain terminal, pixels known", {}, false, true, "\x1b[c"},
      {"plain terminal, no pixels", {}, false, false, "\x1b[14t\x1b[16t\x1b[c"},
      {"TERM=dumb", {{"TERM", "dumb"}}, false, false, ""},
      {"TERM unset", {}, true, false, ""},
      {"kitty named, pixels known", {{"TERM", "xterm-kitty"}}, false, true, ""},
      {"kitty named, no pixels", {{"TERM", "xterm-kitty"}}, false, false, "\x1b[14t\x1b[16t\x1b[c"},
      {"sixel terminal named, pixels known", {{"TERM", "foot"}}, false, true, ""},
      {"sixel terminal named, no pixels", {{"TERM", "foot"}}, false, false, "\x1b[14t\x1b[16t\x1b[c"},
      {"inside tmux, kitty named outside", {{"TMUX", "1"}, {"KITTY_WINDOW_ID", "1"}}, false, true, "\x1b[c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyOptions o = Options(80, 24, 8, 16, c.pixels ? Pixels::kWindowSize : Pixels::kNone);
    for (const auto& [name, value] : c.env) SetEnv(o, name, value);
    if (c.unset_term) UnsetEnv(o, "TERM");
    PtySession& s = Start(std::move(o));
    EXPECT_TRUE(s.RawOutput().starts_with(c.queries + kCountPrompt + "\r\n")) << s.RawOutput();
    ASSERT_TRUE(s.Send("\x1c"));
    ExpectExitCode(s, 255);
    EXPECT_EQ(s.RawOutput().find("\x1b[", c.queries.size()), std::string::npos) << "asked once only";
    ExpectTerminalAsFound(s);
  }
}

// Over a slow link the answer comes late; a terminal that answers at all
// gets its display. The answers are typed right after the prompt, so the
// chart opens before the answer has come and waits for it.
TEST_F(SixelTerminal, AnAnswerThatComesLateStillGetsThePicture) {
  for (const int delay : {300, 800}) {
    SCOPED_TRACE("answered after " + std::to_string(delay) + " ms");
    PtyOptions o = Options(80, 24, 6, 13, Pixels::kWindowSize);
    o.answer_delay = milliseconds(delay);
    PtySession& s = Start(std::move(o));
    ASSERT_TRUE(s.Send(kAnswers));
    ASSERT_TRUE(WaitForSixels(s, 1)) << s.Screen();
    EXPECT_EQ(Difference(SixelImages(s)[0], WorkedExample()), "");
    EXPECT_EQ(s.RawOutput().find("62;4c"), std::string::npos) << "the answer is never echoed as keys";
    ASSERT_TRUE(s.Send("x"));
    ExpectExitCode(s, 0);
    ExpectTerminalAsFound(s);
  }
}

TEST_F(SixelTerminal, ATerminalThatNeverAnswersGetsSymbolsOnceTheBoundHasPassed) {
  PtyOptions o = Options(80, 24, 6, 13, Pixels::kWindowSize);
  o.attributes = AttributesReply::kNever;
  o.typed_ahead = kAnswers;  // the chart opens at once
  const Clock::time_point start = Clock::now();
  PtySession& s = Start(std::move(o), false);
  ASSERT_TRUE(s.WaitFor([&] { return s.ScreenContains("75%") && !s.CursorVisible(); })) << s.Screen();
  const auto waited = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  EXPECT_TRUE(s.Strings().empty()) << "no picture string: symbols";
  // About a second from the query, sent just after the start; a generous
  // upper limit for slow builds.
  EXPECT_GE(waited.count(), 1000);
  EXPECT_LT(waited.count(), 5000);
  ASSERT_TRUE(s.Send("x"));
  ExpectExitCode(s, 0);
  ExpectTerminalAsFound(s);
}

// Everything typed at once, the answer arriving 300 ms after the query: the
// run ends, one way or another, only once the answer has come, so that none
// of it is left for the shell to read.
TEST_F(SixelTerminal, AnAnswerStillDueAtTheEndIsWaitedForAndNeverLeftForTheShell) {
  struct Case {
    const char* name;
    std::string keys;
    int code;
  };
  const std::vector<Case> cases = {
      {"the chart and its key", kAnswers + "x", 0},
      {"a malformed number", "x\r", 106},
      {"a division by zero", "1\r0\r", 200},
      {"the Break", kAnswers + "\x1c", 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyOptions o = Options(80, 24, 6, 13, Pixels::kWindowSize);
    o.answer_delay = milliseconds(300);
    PtySession& s = Start(std::move(o));
    ASSERT_TRUE(s.Send(c.keys));
    ExpectExitCode(s, c.code);
    ExpectTerminalAsFound(s);
    if (c.code == 0) {
      EXPECT_EQ(SixelImages(s).size(), 1u) << "the late answer still chose sixel";
    }
    s.Pump(500);  // an answer still due would arrive meanwhile
    EXPECT_EQ(s.AnswersPending(), 0u);
    EXPECT_EQ(s.UnreadInput(), "");
    EXPECT_EQ(s.RawOutput().find("62;4c"), std::string::npos) << "the answer echoed by the shell's settings";
  }
}

TEST_F(SixelTerminal, AQuitSignalEndsTheRunAtOnceWhileAnAnswerIsStillDue) {
  PtyOptions o = Options(80, 24, 6, 13, Pixels::kWindowSize);
  o.attributes = AttributesReply::kNever;
  PtySession& s = Start(std::move(o));
  const Clock::time_point sent = Clock::now();
  ASSERT_TRUE(s.Signal(SIGTERM));
  ExpectExitCode(s, 255);
  EXPECT_LT(std::chrono::duration_cast<milliseconds>(Clock::now() - sent).count(), 500);
  ExpectTerminalAsFound(s);
}

// An answer split in time (a slow link cuts it between packets) is still
// an answer: never keys, whether it arrives at the prompt or while the
// chart opens.
TEST_F(SixelTerminal, AnAttributesAnswerSplitInTimeIsRecognisedAndNeverTyped) {
  struct Case {
    const char* name;
    int split_ms;
    std::size_t split_at;  // the bytes before the cut
    bool typed_ahead;      // the answers typed before the start: the chart opens at once
  };
  for (const Case& c :
       {Case{"split by 80 ms as the chart opens", 80, 4, true},
        Case{"split by 300 ms as the chart opens", 300, 4, true}, Case{"split by 300 ms at the prompt", 300, 4, false},
        Case{"split after its Esc by 100 ms as the chart opens", 100, 1, true},
        Case{"split after its Esc by 100 ms at the prompt", 100, 1, false}}) {
    SCOPED_TRACE(c.name);
    PtyOptions o = Options(80, 24, 6, 13, Pixels::kWindowSize);
    o.answer_split = milliseconds(c.split_ms);
    o.answer_split_at = c.split_at;
    if (c.typed_ahead) o.typed_ahead = kAnswers;
    PtySession& s = Start(std::move(o), !c.typed_ahead);
    if (!c.typed_ahead) {
      // Keys come after the whole answer, as a terminal sends them.
      ASSERT_TRUE(s.WaitFor([&] { return s.AttributeQueries() == 1 && s.AnswersPending() == 0; }));
      ASSERT_TRUE(s.Send(kAnswers));
    }
    ASSERT_TRUE(WaitForSixels(s, 1)) << s.Screen();
    EXPECT_EQ(Difference(SixelImages(s)[0], WorkedExample()), "");
    // Nothing of the answer was taken as a key: the key wait goes on.
    EXPECT_FALSE(s.WaitExit(milliseconds(300)).finished) << "the key wait ended by itself";
    EXPECT_EQ(s.RawOutput().find("2;4c"), std::string::npos) << "the rest of the answer typed as keys";
    ASSERT_TRUE(s.Send("x"));
    ExpectExitCode(s, 0);
    ExpectTerminalAsFound(s);
  }
}

// An answer that begins just before the bound, about a second after the
// query, and ends after it: it gets the grace of an answer begun, counted
// from its last byte, whether it was cut after ESC [ ? 6 or after its Esc.
TEST_F(SixelTerminal, AnAnswerBegunJustBeforeTheBoundAndEndedWithinTheGraceGetsThePicture) {
  for (const std::size_t split_at : {4u, 1u}) {
    SCOPED_TRACE("cut after " + std::to_string(split_at) + " bytes");
    PtyOptions o = Options(80, 24, 6, 13, Pixels::kWindowSize);
    o.typed_ahead = kAnswers;  // the chart opens at once and waits
    o.answer_delay = milliseconds(900);
    o.answer_split = milliseconds(130);
    o.answer_split_at = split_at;
    PtySession& s = Start(std::move(o), false);
    ASSERT_TRUE(WaitForSixels(s, 1)) << s.Screen();
    EXPECT_EQ(Difference(SixelImages(s)[0], WorkedExample()), "");
    EXPECT_FALSE(s.WaitExit(milliseconds(300)).finished) << "the key wait ended by itself";
    ASSERT_TRUE(s.Send("x"));
    ExpectExitCode(s, 0);
    ExpectTerminalAsFound(s);
  }
}

// A terminal whose answer never ends (ESC [ ? 62, then ";1" every 150 ms,
// forever), with the answers typed ahead: the answer is dropped about two
// seconds after the query and the chart opens without it, on symbols.
TEST_F(SixelTerminal, AnAnswerThatNeverEndsIsDroppedAndTheRunGoesOn) {
  PtyOptions o = Options(80, 24, 6, 13, Pixels::kWindowSize);
  o.typed_ahead = kAnswers;
  o.answer_trickle = milliseconds(150);
  const Clock::time_point start = Clock::now();
  PtySession& s = Start(std::move(o), false);
  ASSERT_TRUE(s.WaitFor([&] { return s.ScreenContains("75%") && !s.CursorVisible(); })) << s.Screen();
  const auto waited = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  EXPECT_GE(waited.count(), 1900);
  EXPECT_TRUE(s.Strings().empty()) << "no picture string: symbols";
  EXPECT_EQ(s.RawOutput().find(";1;1"), std::string::npos) << "the answer typed as keys";
  // Whatever the answer's bytes around it, a key ends the key wait.
  ASSERT_TRUE(s.Send("x"));
  ExpectExitCode(s, 0);
  ExpectTerminalAsFound(s);
}

}  // namespace
}  // namespace barchart::test
