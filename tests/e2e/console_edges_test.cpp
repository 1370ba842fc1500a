// The console at its edges, in a pseudo-terminal: a stop while the
// terminal's answer is still due, a continue before the stop, keys typed
// just before one, answers split past their bounds, an answer that never
// ends, settings changed
// from outside while the program is stopped, a signal its parent ignores, a
// picture cut at a stalled terminal, and a memory limit just above what the
// program needs to load.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "expectations.h"
#include "picture_decode.h"
#include "program_output.h"
#include "pty_harness.h"

namespace barchart::test {
namespace {

// A plain colour terminal in a folder with the driver file.
struct Folder {
  TempDir dir;
  PtyOptions options;

  Folder() {
    std::filesystem::copy_file(BARCHART_DRIVER, dir.File("EGAVGA.DRV"));
    options.program = BARCHART_BINARY;
    options.cwd = dir.path();
    options.cols = 80;
    options.rows = 24;
    UsePlainTerminalEnv(options);
  }
};

// When a sixel terminal's answer comes: delay_ms after the queries, and,
// where split_ms is set, its first split_at bytes then and the rest
// split_ms later.
struct AnswerTiming {
  const char* name;
  int delay_ms, split_ms;
  std::size_t split_at;
};

void AnswerAt(Folder& run, const AnswerTiming& t) {
  run.options.attributes = AttributesReply::kSixel;
  run.options.answer_delay = milliseconds(t.delay_ms);
  run.options.answer_split = milliseconds(t.split_ms);
  run.options.answer_split_at = t.split_at;
}

bool SixelShown(const PtySession& s) {
  for (const std::string& string : s.Strings())
    if (string.starts_with("\x1bP")) return true;
  return false;
}

// Pumps the session (so that its answers are written when due) until the
// program has stopped.
bool PumpUntilStopped(PtySession& s, milliseconds deadline = kDeadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    if (s.WaitStopped(milliseconds(0))) return true;
    s.Pump(10);
  }
  return false;
}

// Pumps the session for ms, so that answers due are written.
void PumpFor(PtySession& s, int ms) {
  const auto until = std::chrono::steady_clock::now() + milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) s.Pump(10);
}

// The dialogue once the first value is in: the count and the value kept as
// typed, the second value typed, the chart (a sixel one where sixel), and
// the key ending the run with the terminal as found.
void FinishTheDialogue(PtySession& s, bool sixel) {
  ASSERT_TRUE(s.WaitForText("2-shi bagannin mani")) << s.Screen();
  EXPECT_EQ(s.Row(1), "2");
  EXPECT_EQ(s.Row(3), "40");
  ASSERT_TRUE(s.Send("75\r"));
  ASSERT_TRUE(s.WaitFor([&] { return (!sixel || SixelShown(s)) && !s.CursorVisible(); })) << s.Screen();
  ASSERT_TRUE(s.Send("x"));
  ExpectExitCode(s, 0);
  ExpectTerminalAsFound(s);
}

// SIGTSTP 0.1 s after the queries, the answer later, whole or split: the
// answer is read before the terminal is handed back, so that neither the
// terminal's echo nor a shell gets it; keys typed meanwhile are kept for
// after SIGCONT, and the answer still counts (a sixel picture). Past the
// wait's bound (1 s) and past the hard bound (2 s) for the rest of one
// begun by then too.
TEST(ConsoleEdges, AStopWhileTheAnswerIsDueWaitsItOutAndKeepsTheKeysTypedMeanwhile) {
  const AnswerTiming cases[] = {
      {"the answer at 0.6 s", 600, 0, 0},
      {"the answer at 1.5 s", 1500, 0, 0},
      {"split right after its Esc at 1.5 s", 1500, 300, 1},
      {"begun at 1.85 s, resumed at 2.1 s", 1850, 250, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder run;
    AnswerAt(run, c);
    PtySession s(run.options);
    ASSERT_TRUE(StartAtPrompt(s));
    std::this_thread::sleep_for(milliseconds(100));
    ASSERT_TRUE(s.Signal(SIGTSTP));
    ASSERT_TRUE(s.Send("2\r40\r"));
    ASSERT_TRUE(PumpUntilStopped(s)) << "the program did not stop itself\n" << s.Screen();
    EXPECT_EQ(s.AnswersPending(), 0u) << "it stopped before the answer came";
    s.Pump(300);
    EXPECT_EQ(s.RawOutput().find("?62"), std::string::npos) << "the answer was echoed";
    EXPECT_EQ(s.UnreadInput(), "") << "left for the shell";
    EXPECT_EQ(TermiosDifference(s.TermiosBefore(), s.TermiosNow()), "") << "settings while stopped";

    ASSERT_TRUE(s.Signal(SIGCONT));
    ASSERT_TRUE(s.WaitFor([&] { return InRawMode(s.TermiosNow()); })) << "raw mode again after SIGCONT";
    ASSERT_TRUE(s.Send("75\r"));
    ASSERT_TRUE(s.WaitFor([&] { return SixelShown(s) && !s.CursorVisible(); })) << s.Screen();
    ASSERT_TRUE(s.Send("x"));
    ExpectExitCode(s, 0);
    ExpectTerminalAsFound(s);
    EXPECT_EQ(s.AttributeQueries(), 1);
  }
}

// A SIGCONT that comes before the program has stopped itself (the person
// pressed Ctrl-Z and typed fg at once, or a stop and a continue from
// outside), while the answer is due or not, once or many times: the program
// comes back by itself every time, in raw mode, with every key typed.
TEST(ConsoleEdges, AStopAndAContinueAtOnceNeverLeaveTheProgramStopped) {
  const struct {
    const char* name;
    AttributesReply attributes;
    int delay_ms;
    int wait_ms;  // from the prompt to the first stop
    int gap_ms;   // from each stop to its continue
    int times;
  } cases[] = {
      {"no answer, continued 50 ms after", AttributesReply::kNever, 0, 100, 50, 1},
      {"the answer at 0.6 s, continued 50 ms after", AttributesReply::kSixel, 600, 100, 50, 1},
      {"the answer at 0.6 s, continued at once, five times over", AttributesReply::kSixel, 600, 100, 0, 5},
      {"no answer due, continued 20 ms after, ten times over", AttributesReply::kSixel, 0, 300, 20, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder run;
    run.options.attributes = c.attributes;
    run.options.answer_delay = milliseconds(c.delay_ms);
    PtySession s(run.options);
    ASSERT_TRUE(StartAtPrompt(s));
    ASSERT_TRUE(s.Send("2\r"));
    PumpFor(s, c.wait_ms);
    for (int i = 0; i < c.times; ++i) {
      ASSERT_TRUE(s.Signal(SIGTSTP));
      PumpFor(s, c.gap_ms);
      ASSERT_TRUE(s.Signal(SIGCONT));
    }
    // Past the answers' hard bound, where a stop that was still to come
    // would have come.
    PumpFor(s, 2500);
    ASSERT_FALSE(s.StoppedNow()) << "stopped for good after the continue";
    ASSERT_TRUE(InRawMode(s.TermiosNow()));
    ASSERT_TRUE(s.Send("40\r"));
    FinishTheDialogue(s, false);
  }
}

// Each key typed as the stop comes, before the program has stopped: read
// before the terminal is handed back (which discards what is unread), and
// there after the continue.
TEST(ConsoleEdges, KeysTypedAsAStopComesAreKept) {
  Folder run;
  PtySession s(run.options);
  ASSERT_TRUE(StartAtPrompt(s));
  // Typed as a person types, with Backspace slips, and each key stopped at.
  for (char key : std::string("2\r4\x7f"
                              "4\x7f"
                              "4\x7f"
                              "4\x7f"
                              "4\x7f"
                              "40\r")) {
    ASSERT_TRUE(s.Signal(SIGTSTP));
    ASSERT_TRUE(s.Send(std::string(1, key)));
    ASSERT_TRUE(PumpUntilStopped(s)) << "the program did not stop itself\n" << s.Screen();
    ASSERT_TRUE(s.Signal(SIGCONT));
    ASSERT_TRUE(s.WaitFor([&] { return InRawMode(s.TermiosNow()); })) << "raw mode again after SIGCONT";
  }
  FinishTheDialogue(s, false);
}

// Keys typed while the program is stopped from elsewhere, no shell taking
// the terminal: they wait under the terminal's own settings, which made a
// line feed of each Enter, and after the continue they are read as they
// were typed. A Ctrl-J typed while the program runs is still no Enter.
TEST(ConsoleEdges, KeysTypedWhileStoppedAreReadAsTheyWereTyped) {
  const struct {
    const char* name;
    std::string before;   // typed while the program runs
    std::string stopped;  // typed while it is stopped
    std::string after;    // typed after the continue, up to the second value
  } cases[] = {
      {"the count and its Enter", "", "2\r", "40\r"},
      {"a value and its Enter", "2\r", "40\r", ""},
      {"a Ctrl-J while running, nothing typed while stopped", "2\r4\n0", "", "\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder run;
    PtySession s(run.options);
    ASSERT_TRUE(StartAtPrompt(s));
    ASSERT_TRUE(s.Send(c.before));
    ASSERT_TRUE(s.Signal(SIGTSTP));
    ASSERT_TRUE(PumpUntilStopped(s)) << "the program did not stop itself\n" << s.Screen();
    ASSERT_TRUE(s.Send(c.stopped));
    ASSERT_TRUE(s.Signal(SIGCONT));
    ASSERT_TRUE(s.WaitFor([&] { return InRawMode(s.TermiosNow()); })) << "raw mode again after SIGCONT";
    ASSERT_TRUE(s.Send(c.after));
    ASSERT_TRUE(s.WaitForText("2-shi bagannin mani")) << s.Screen();
    // Where the terminal echoed nothing itself, the value is on its row.
    if (c.stopped.empty()) {
      EXPECT_EQ(s.Row(3), "40");
    }
    ASSERT_TRUE(s.Send("75\r"));
    ASSERT_TRUE(s.WaitFor([&] { return !s.CursorVisible(); })) << "no chart\n" << s.Screen();
    ASSERT_TRUE(s.Send("x"));
    ExpectExitCode(s, 0);
    ExpectTerminalAsFound(s);
  }
}

// An answer cut by a slow link, after the wait's bound (1 s) or across the
// hard bound (2 s): none of it is typed, and it still counts. One that only
// begins after the hard bound is taken as an answer when it comes whole,
// and counts if the chart has not opened yet.
TEST(ConsoleEdges, AnAnswerSplitPastTheBoundIsNeverTyped) {
  const AnswerTiming cases[] = {
      {"split right after its Esc at 1.2 s", 1200, 300, 1},
      {"split after its Esc [ at 1.2 s by 600 ms", 1200, 600, 2},
      {"begun at 1.85 s, resumed at 2.1 s", 1850, 250, 4},
      {"whole at 2.4 s", 2400, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder run;
    AnswerAt(run, c);
    PtySession s(run.options);
    ASSERT_TRUE(StartAtPrompt(s));
    ASSERT_TRUE(s.WaitFor([&] { return s.AnswersPending() == 0; })) << "the answer was not written";
    PumpFor(s, 100);
    ASSERT_TRUE(s.Send("2\r40\r"));
    FinishTheDialogue(s, true);
  }
}

// Keys typed ahead, then an attributes answer begun that goes on forever, a
// parameter every 150 ms: the run is held no longer than the answers' hard
// bound, and ends as the keys say.
TEST(ConsoleEdges, AnAnswerThatNeverEndsDoesNotHoldTheRun) {
  Folder run;
  run.options.attributes = AttributesReply::kNever;
  run.options.typed_ahead = "2\r40\r75\rx";
  PtySession s(run.options);
  std::string error;
  ASSERT_TRUE(s.Start(error)) << error;
  ASSERT_TRUE(s.WaitFor([&] { return s.RawOutput().find(kAttributesQuery) != std::string::npos; }));
  ASSERT_TRUE(s.Send("\x1b[?62"));
  ExitStatus status;
  for (int i = 0; i < 60 && !status.finished; ++i) {
    s.Pump(150);
    s.Send(";1", milliseconds(1000));
    status = s.WaitExit(milliseconds(0));
  }
  ASSERT_TRUE(status.finished) << "the run was still held after 9 s\n" << s.Screen();
  EXPECT_TRUE(status.exited) << status.Describe();
  EXPECT_EQ(status.code, 0) << s.Screen();
  EXPECT_EQ(TermiosDifference(s.TermiosBefore(), s.TermiosNow()), "");
}

// SIGSTOP gives the program no say; `stty sane` from outside turns echo and
// line editing back on. At SIGCONT raw mode is applied again: each key is
// read as it comes and not echoed by the terminal (Ctrl-A, which takes the
// whole line back, works before any Enter).
TEST(ConsoleEdges, RawModeComesBackAtEveryContinueWhateverWasSetMeanwhile) {
  Folder run;
  PtySession s(run.options);
  ASSERT_TRUE(StartAtPrompt(s));
  ASSERT_TRUE(s.Signal(SIGSTOP));
  ASSERT_TRUE(s.WaitStopped()) << "not stopped";
  const std::string stty = "stty sane < " + std::string(ptsname(s.master_fd()));
  ASSERT_EQ(std::system(stty.c_str()), 0) << stty;
  ASSERT_FALSE(InRawMode(s.TermiosNow()));
  ASSERT_TRUE(s.Signal(SIGCONT));
  ASSERT_TRUE(s.WaitFor([&] { return InRawMode(s.TermiosNow()); })) << "raw mode again after SIGCONT";
  ASSERT_TRUE(s.Send("45"));
  ASSERT_TRUE(s.WaitForRow(1, "45")) << s.Screen();
  ASSERT_TRUE(s.Send("\x01"));
  ASSERT_TRUE(s.WaitForRow(1, "")) << s.Screen();
  ASSERT_TRUE(s.Send("2\r40\r75\r"));
  ASSERT_TRUE(s.WaitFor([&] { return !s.CursorVisible(); })) << s.Screen();
  ASSERT_TRUE(s.Send("x"));
  ExpectExitCode(s, 0);
  ExpectTerminalAsFound(s);
}

// A fatal signal that the parent left ignored would not have ended the
// program: it stays ignored, in the dialogue and at the chart.
TEST(ConsoleEdges, ASignalIgnoredAtTheStartStaysIgnored) {
  Folder run;
  run.options.ignored_signals = {SIGUSR1};
  PtySession s(run.options);
  ASSERT_TRUE(StartAtPrompt(s));
  ASSERT_TRUE(s.Signal(SIGUSR1));
  ASSERT_TRUE(s.Send("2\r40\r75\r"));
  ASSERT_TRUE(s.WaitFor([&] { return !s.CursorVisible(); })) << s.Screen();
  ASSERT_TRUE(s.Signal(SIGUSR1));
  s.Pump(100);
  ASSERT_TRUE(s.Send("x"));
  ExpectExitCode(s, 0);
  ExpectTerminalAsFound(s);
}

// Waits, reading nothing, until the program has written enough to fill what
// the terminal holds for the reader.
bool TerminalFilling(const PtySession& s) {
  for (int i = 0; i < 1000; ++i) {
    int waiting = 0;
    if (ioctl(s.master_fd(), FIONREAD, &waiting) == 0 && waiting >= 4000) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

// Fills what the terminal holds for its reader to the last byte, as the
// program's side writes: the kernel leaves a few hundred bytes of slack
// after a long write, which a stalled terminal's last bytes could slip into.
// The filler stands for picture bytes the terminal has not read yet.
bool FillToTheLastByte(const PtySession& s) {
  const char* name = ptsname(s.master_fd());
  if (name == nullptr) return false;
  const int fd = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const char filler = 'A';
  while (write(fd, &filler, 1) == 1) {
  }
  const bool full = errno == EAGAIN;
  close(fd);
  return full;
}

// Waits, reading nothing, until the program has ended (left for WaitExit
// to collect).
bool EndedUnread(pid_t pid, milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
      return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

// Starts the run and types answers, then reads nothing from then on: the
// program fills what the terminal holds (with what, as a failure names it)
// and waits, and the rest is filled to the last byte.
void StallTheTerminal(PtySession& s, const char* answers, const char* what) {
  ASSERT_TRUE(StartAtPrompt(s));
  ASSERT_TRUE(s.Send(answers));
  ASSERT_TRUE(TerminalFilling(s)) << "no " << what << " came";
  std::this_thread::sleep_for(milliseconds(200));
  ASSERT_TRUE(FillToTheLastByte(s));
}

// The ways out of a stalled run: a signal, or the Break typed.
struct WayOut {
  const char* name;
  int signal;  // else the Break is typed
};
constexpr WayOut kWaysOut[] = {{"a quit signal", SIGTERM}, {"a Break", 0}};

// A way out of the stalled run: signal, or with 0 the Break typed (the
// terminal still reading nothing). The run must end within seconds, with
// 255; how long it took from the way out to its end goes to took.
void TakeAWayOut(PtySession& s, int signal, std::chrono::steady_clock::duration& took) {
  const auto cut = std::chrono::steady_clock::now();
  if (signal != 0)
    ASSERT_TRUE(s.Signal(signal));
  else
    ASSERT_EQ(write(s.master_fd(), "\x1c", 1), 1);
  ASSERT_TRUE(EndedUnread(s.pid(), std::chrono::seconds(10))) << "the run hung";
  took = std::chrono::steady_clock::now() - cut;
  const ExitStatus status = s.WaitExit();
  ASSERT_TRUE(status.finished && status.exited) << status.Describe();
  EXPECT_EQ(status.code, 255);
}

// A kitty picture of 200 KB (no zlib: stored blocks), the terminal stalled
// in its middle, then a way out: SIGTERM, or Ctrl-\ (the Break), which gives
// up on the still terminal a second after it last took anything. Either
// ends the run with 255 within seconds, and what the terminal reads once it
// reads again ends the cut picture string and its transfer before anything
// else: the cursor comes back, and a Break's "^C" shows.
TEST(ConsoleEdges, APictureStringCutAtAStalledTerminalIsEndedBeforeAnythingElse) {
  for (const WayOut& c : kWaysOut) {
    SCOPED_TRACE(c.name);
    Folder run;
    SetEnv(run.options, "TERM", "xterm-kitty");
    SetEnv(run.options, "LD_LIBRARY_PATH", BARCHART_WITHOUT_ZLIB_DIR);
    PtySession s(run.options);
    ASSERT_NO_FATAL_FAILURE(StallTheTerminal(s, "2\r40\r75\r", "picture"));
    std::chrono::steady_clock::duration took{};
    ASSERT_NO_FATAL_FAILURE(TakeAWayOut(s, c.signal, took));
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_EQ(TermiosDifference(s.TermiosBefore(), s.TermiosNow()), "");
    const SplitStream split = SplitTerminalStrings(s.RawOutput());
    EXPECT_FALSE(split.unterminated) << "the output ends inside a picture string";
    // The transfer is ended too, by a last chunk of nothing: kitty would take
    // the next picture it is sent as more of this one.
    ASSERT_FALSE(split.strings.empty());
    EXPECT_EQ(split.strings.back().body, "Gq=2,m=0;");
    for (const KittyCommand& command : DecodeKitty(split.strings)) EXPECT_NE(command.error, "last chunk missing");
    EXPECT_TRUE(s.CursorVisible());
    if (c.signal == 0) {
      EXPECT_TRUE(s.ScreenContains("^C")) << s.Screen();
    }
  }
}

// Writes text to the terminal from outside the program, as the shell does
// while the program is stopped.
bool WriteAsTheShell(const PtySession& s, std::string_view text) {
  const char* name = ptsname(s.master_fd());
  if (name == nullptr) return false;
  const int fd = open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return written;
}

// A kitty picture of 200 KB (no zlib: stored blocks) going out to a
// terminal that has stopped reading it, then SIGTSTP: the picture string is
// ended before the terminal is handed back, so the shell's prompt shows as
// text with the cursor, not as more of the picture; after SIGCONT the
// picture comes again whole and the cursor is hidden again; the key ends the
// run as ever.
TEST(ConsoleEdges, AStopWhileAPictureGoesOutEndsItAndShowsItAgainAfterTheContinue) {
  Folder run;
  SetEnv(run.options, "TERM", "xterm-kitty");
  SetEnv(run.options, "LD_LIBRARY_PATH", BARCHART_WITHOUT_ZLIB_DIR);
  PtySession s(run.options);
  ASSERT_TRUE(StartAtPrompt(s));
  ASSERT_TRUE(s.Send("2\r40\r75\r"));
  ASSERT_TRUE(TerminalFilling(s)) << "no picture came";
  ASSERT_TRUE(s.Signal(SIGTSTP));
  ASSERT_TRUE(PumpUntilStopped(s)) << "the program did not stop itself\n" << s.Screen();
  s.Pump(100);
  EXPECT_FALSE(SplitTerminalStrings(s.RawOutput()).unterminated) << "handed back inside the picture string";
  EXPECT_TRUE(s.CursorVisible()) << "the cursor hidden while stopped";
  EXPECT_EQ(TermiosDifference(s.TermiosBefore(), s.TermiosNow()), "");
  ASSERT_TRUE(WriteAsTheShell(s, "\r\nshell$ "));
  s.Pump(100);
  EXPECT_TRUE(s.ScreenContains("shell$")) << "the prompt went into the picture\n" << s.Screen();
  const std::size_t continued_at = s.RawOutput().size();

  ASSERT_TRUE(s.Signal(SIGCONT));
  ASSERT_TRUE(s.WaitFor([&] { return !s.CursorVisible() && s.RawOutput().ends_with("\x1b[H"); })) << s.Screen();
  const SplitStream again = SplitTerminalStrings(s.RawOutput().substr(continued_at));
  EXPECT_FALSE(again.unterminated);
  const std::vector<KittyCommand> commands = DecodeKitty(again.strings);
  ASSERT_FALSE(commands.empty()) << "the picture was not sent again";
  EXPECT_EQ(commands.back().Key("a"), "T");
  EXPECT_EQ(commands.back().error, "");
  EXPECT_EQ(commands.back().png.width, 640);
  ASSERT_TRUE(s.Send("x"));
  ExpectExitCode(s, 0);
  ExpectTerminalAsFound(s);
}

// The text symbols of a large terminal (no picture string among them), the
// terminal stalled in their middle, then Ctrl-\ (the Break): the run ends
// with 255 within seconds, and what the terminal reads once it reads again
// ends with the rows called off, "^C" and the cursor shown.
TEST(ConsoleEdges, ABreakAtAFrozenTerminalInTheTextSymbolsShowsTheCursorAndTheBreak) {
  Folder run;
  run.options.cols = 300;
  run.options.rows = 150;
  SetEnv(run.options, "COLORTERM", "truecolor");
  PtySession s(run.options);
  ASSERT_NO_FATAL_FAILURE(StallTheTerminal(s, "2\r40\r75\r", "symbols"));
  std::chrono::steady_clock::duration took{};
  ASSERT_NO_FATAL_FAILURE(TakeAWayOut(s, 0, took));
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_EQ(TermiosDifference(s.TermiosBefore(), s.TermiosNow()), "");
  EXPECT_TRUE(s.RawOutput().ends_with("^C\r\n\x1b[?25h"))
      << testing::PrintToString(s.RawOutput().substr(s.RawOutput().size() - 40));
  EXPECT_TRUE(s.CursorVisible());
  EXPECT_TRUE(s.ScreenContains("^C")) << s.Screen();
}

// The line chart of a large terminal without colours, the terminal stalled
// in its rows, then a way out: whatever the terminal reads once it reads
// again puts the ASCII set back after the last choice of the line set, so
// that the shell's text is text again.
TEST(ConsoleEdges, ALineChartCutAtAStalledTerminalPutsTheAsciiSetBack) {
  for (const WayOut& c : kWaysOut) {
    SCOPED_TRACE(c.name);
    Folder run;
    run.options.cols = 320;
    run.options.rows = 240;
    SetEnv(run.options, "TERM", "vt220");
    PtySession s(run.options);
    ASSERT_NO_FATAL_FAILURE(StallTheTerminal(s, "5\r99\r99\r99\r99\r99\r", "chart"));
    std::chrono::steady_clock::duration took{};
    ASSERT_NO_FATAL_FAILURE(TakeAWayOut(s, c.signal, took));
    const std::string& raw = s.RawOutput();
    const std::size_t lines = raw.rfind("\x1b(0");
    ASSERT_NE(lines, std::string::npos);
    EXPECT_NE(raw.find("\x1b(B", lines), std::string::npos)
        << testing::PrintToString(raw.substr(raw.size() - std::min<std::size_t>(raw.size(), 60)));
    EXPECT_TRUE(s.CursorVisible());
  }
}

// How a run without a terminal ended: the program on its own, in a session
// of its own with no controlling terminal, standard input empty, standard
// output and error read.
struct PlainRun {
  int code = -1;  // -1: ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

std::string ReadToEnd(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t got; (got = read(fd, buf, sizeof buf)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text.append(buf, static_cast<std::size_t>(got));
  }
  return text;
}

PlainRun RunWithoutTerminal(rlim_t limit, const char* argument) {
  PlainRun run;
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return run;
  const char* argv[] = {BARCHART_BINARY, argument, nullptr};
  const char* envp[] = {"TERM=xterm-256color", "LANG=C.UTF-8", nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    const rlimit as{limit, limit};
    setrlimit(RLIMIT_AS, &as);
    execve(argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(envp));
    _exit(126);
  }
  close(out[1]);
  close(err[1]);
  run.out = ReadToEnd(out[0]);  // the help is short: one pipe's worth
  run.err = ReadToEnd(err[0]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

// Below some limit the dynamic loader cannot map the program: it says so
// itself and exits with 127 before any of the program's code runs.
bool RefusedByTheLoader(int code, std::string_view output) {
  return code == 127 && (output.find("error while loading shared libraries") != std::string_view::npos ||
                         output.find("cannot allocate TLS") != std::string_view::npos);
}

// The smallest address-space limit, in steps of 4 KiB, under which the
// program itself runs: the loader refuses every one below it.
rlim_t LoadingLimit() {
  rlim_t refused = 1 << 20, runs = 64 << 20;
  while (runs - refused > 4096) {
    const rlim_t middle = (refused + runs) / 2 / 4096 * 4096;
    const PlainRun run = RunWithoutTerminal(middle, nullptr);
    (RefusedByTheLoader(run.code, run.err) ? refused : runs) = middle;
  }
  return runs;
}

// Just above what loading needs, the C++ run-time's own memory is short and
// its exception cannot even be made: every run there ends with an exit the
// manual names (or is the loader's refusal), never by a signal. With a
// terminal: the whole run, or run-time error 203 before the first prompt,
// the terminal as found. Without one: the message and exit 2. --help: the
// text, or run-time error 203.
TEST(ConsoleEdges, AMemoryLimitJustAboveWhatLoadingNeedsEndsWithADocumentedExit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer maps terabytes of shadow memory: an address-space limit cannot apply";
#endif
  const rlim_t loading = LoadingLimit();
  int in_terminal[256] = {}, without[256] = {};
  for (rlim_t limit = loading - (32 << 10); limit <= loading + (480 << 10); limit += 16 << 10) {
    SCOPED_TRACE("RLIMIT_AS " + std::to_string(limit / 1024) + " KiB");
    Folder folder;
    folder.options.address_space_limit = limit;
    folder.options.typed_ahead = "2\r40\r75\rx";
    PtySession s(folder.options);
    std::string error;
    ASSERT_TRUE(s.Start(error)) << error;
    const ExitStatus status = s.WaitExit();
    ASSERT_TRUE(status.finished && status.exited) << status.Describe() << "\n" << s.Screen();
    ++in_terminal[status.code & 0xFF];
    if (!RefusedByTheLoader(status.code, s.RawOutput())) {
      EXPECT_TRUE(status.code == 0 || status.code == 1 || status.code == 203) << status.Describe() << "\n"
                                                                              << s.Screen();
      if (status.code == 203) {
        EXPECT_TRUE(s.ScreenContains("Runtime error 203 at ")) << s.Screen();
      }
      EXPECT_EQ(TermiosDifference(s.TermiosBefore(), s.TermiosNow()), "");
    }

    const PlainRun plain = RunWithoutTerminal(limit, nullptr);
    ASSERT_EQ(plain.signal, 0) << plain.err;
    ++without[plain.code & 0xFF];
    if (!RefusedByTheLoader(plain.code, plain.err)) {
      EXPECT_EQ(plain.code, 2) << plain.err;
      EXPECT_TRUE(plain.err.starts_with("barchart: cannot open the terminal /dev/tty: ")) << plain.err;
    }

    const PlainRun help = RunWithoutTerminal(limit, "--help");
    ASSERT_EQ(help.signal, 0) << help.err;
    if (!RefusedByTheLoader(help.code, help.err)) {
      EXPECT_TRUE(help.code == 0 || help.code == 203) << help.code << " " << help.err;
      EXPECT_TRUE(help.code == 0 ? help.out.starts_with("Usage: barchart") : help.out.starts_with("Runtime error 203"))
          << help.out;
    }
  }
  // The scan reached both sides: refused starts and whole runs.
  EXPECT_GT(in_terminal[203], 0);
  EXPECT_GT(in_terminal[0], 0);
  EXPECT_GT(without[2], 0);
}

}  // namespace
}  // namespace barchart::test
