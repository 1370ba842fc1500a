// Every way a run can end, on every terminal display: the real program in a
// pseudo-terminal, ended each way, then checked for its exit code, for what
// it wrote (and for what it did not write), for what the screen shows, and
// for the terminal settings it leaves behind. A stop from outside (SIGTSTP)
// and going on again (SIGCONT) are checked here too.
//
// The cases are recorded, and the run of the test binary ends with a table of
// ways out by displays, held or not.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "expectations.h"
#include "pty_harness.h"

namespace barchart::test {
namespace {

constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";
constexpr std::string_view kKittyDelete = "\x1b_Ga=d,d=I,i=4242,q=2\x1b\\";
constexpr std::string_view kGraphError = "Graph Error: Graphics not initialized (use InitGraph)";

enum class Shown { kKitty, kSixel, kSymbols };
constexpr Shown kDisplays[] = {Shown::kKitty, Shown::kSixel, Shown::kSymbols};

const char* Name(Shown d) {
  switch (d) {
    case Shown::kKitty: return "kitty";
    case Shown::kSixel: return "sixel";
    case Shown::kSymbols: return "symbols";
  }
  return "?";
}

void SetEnv(PtyOptions& o, const std::string& name, const std::string& value) {
  std::erase_if(o.set_env, [&](const auto& e) { return e.first == name; });
  o.set_env.emplace_back(name, value);
}

// The environment in which detection finds the display d.
void UseDisplay(PtyOptions& o, Shown d) {
  UsePlainTerminalEnv(o);
  o.attributes = d == Shown::kSixel ? AttributesReply::kSixel : AttributesReply::kNoSixel;
  if (d == Shown::kKitty) SetEnv(o, "TERM", "xterm-kitty");
}

// ------------------------------------------------------------ the matrix

std::map<std::string, std::map<std::string, bool>>& Matrix() {
  static std::map<std::string, std::map<std::string, bool>> matrix;
  return matrix;
}
std::vector<std::string>& RowOrder() {
  static std::vector<std::string> order;
  return order;
}

void Record(const std::string& way, Shown d, bool held) {
  if (!Matrix().contains(way)) RowOrder().push_back(way);
  Matrix()[way][Name(d)] = held;
}

class MatrixPrinter : public ::testing::Environment {
 public:
  void TearDown() override {
    if (RowOrder().empty()) return;
    std::size_t width = 10;
    for (const auto& w : RowOrder()) width = std::max(width, w.size());
    std::cout << "\nWays out by displays (held / FAILED / - not run):\n";
    std::cout << "  " << std::string(width, ' ');
    for (Shown d : kDisplays) std::cout << "  " << std::left << std::setw(8) << Name(d);
    std::cout << "\n";
    int held = 0, total = 0;
    for (const auto& way : RowOrder()) {
      std::cout << "  " << std::left << std::setw(static_cast<int>(width)) << way;
      for (Shown d : kDisplays) {
        const auto& row = Matrix()[way];
        const auto it = row.find(Name(d));
        const char* mark = it == row.end() ? "-" : it->second ? "held" : "FAILED";
        if (it != row.end()) {
          ++total;
          held += it->second ? 1 : 0;
        }
        std::cout << "  " << std::left << std::setw(8) << mark;
      }
      std::cout << "\n";
    }
    std::cout << "  " << held << " of " << total << " held\n" << std::flush;
  }
};
[[maybe_unused]] const auto* const kPrinter = ::testing::AddGlobalTestEnvironment(new MatrixPrinter);

// ------------------------------------------------------------ the cases

enum class Way {
  kNormal,
  kError106,
  kError200,
  kError201,
  kBreakTyping,
  kBreakTypedAhead,
  kBreakWhileOpening,
  kBreakAtKeyWait,
  kSignalInDialogue,
  kSignalAtKeyWait,
  kGraphErrorDumb,
  kGraphErrorNoDriver,
};

struct Case {
  std::string name;
  Way way;
  int sig = 0;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
void PrintTo(Shown d, std::ostream* os) { *os << Name(d); }

std::vector<Case> Cases() {
  std::vector<Case> cases = {
      {"normal end", Way::kNormal},
      {"run error 106", Way::kError106},
      {"run error 200", Way::kError200},
      {"run error 201", Way::kError201},
      {"Break while typing", Way::kBreakTyping},
      {"Break typed ahead with answers", Way::kBreakTypedAhead},
      {"Break while chart opens", Way::kBreakWhileOpening},
      {"Break at key wait", Way::kBreakAtKeyWait},
  };
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    const std::string name = std::string("SIG") + sigabbrev_np(sig);
    cases.push_back({name + " in dialogue", Way::kSignalInDialogue, sig});
    cases.push_back({name + " at key wait", Way::kSignalAtKeyWait, sig});
  }
  cases.push_back({"Graph Error (TERM=dumb)", Way::kGraphErrorDumb});
  cases.push_back({"Graph Error (no driver)", Way::kGraphErrorNoDriver});
  return cases;
}

bool IsRunErrorLine(const std::string& row, int number) {
  return std::regex_match(row,
                          std::regex("^Runtime error " + std::to_string(number) + " at [0-9A-F]{4}:[0-9A-F]{4}\\.$"));
}

// Whether the finished picture has been sent: the display's own strings
// (or, for symbols, the label as text), followed by the cursor going home.
bool PictureShown(const PtySession& s, Shown d, std::string_view label) {
  const std::string& raw = s.RawOutput();
  if (raw.find(kClearScreen) == std::string::npos || !raw.ends_with("\x1b[H")) return false;
  const auto& strings = s.Strings();
  switch (d) {
    case Shown::kKitty:
      return std::any_of(strings.begin(), strings.end(), [](const std::string& x) {
        return x.starts_with("\x1b_G") && x.find("m=0;") != std::string::npos;
      });
    case Shown::kSixel:
      return std::any_of(strings.begin(), strings.end(),
                         [](const std::string& x) { return x.starts_with("\x1bP0;1;0q"); });
    case Shown::kSymbols: return s.ScreenContains(label);
  }
  return false;
}

// Where the last picture ended in the raw output.
std::size_t PictureEnd(const std::string& raw) { return raw.rfind("\x1b[H") + 3; }

bool AllRowsEmpty(const PtySession& s) {
  for (int r = 0; r < s.rows(); ++r)
    if (!s.Row(r).empty()) return false;
  return true;
}

class WaysOut : public ::testing::TestWithParam<std::tuple<Case, Shown>> {
 protected:
  void TearDown() override {
    const auto& [c, d] = GetParam();
    Record(c.name, d, !HasFailure());
  }

  PtySession& Start(Shown d, bool with_driver = true, std::string term = "") {
    PtyOptions o;
    o.program = BARCHART_BINARY;
    o.cwd = dir_.path();
    UseDisplay(o, d);
    if (!term.empty()) SetEnv(o, "TERM", term);
    if (with_driver) std::filesystem::copy_file(BARCHART_DRIVER, dir_.File("EGAVGA.DRV"));
    session_ = std::make_unique<PtySession>(std::move(o));
    std::string error;
    EXPECT_TRUE(session_->Start(error)) << error;
    PtySession& s = *session_;
    EXPECT_TRUE(s.WaitFor([&] { return s.Row(0).starts_with("Bagannin") && s.Cursor().row == 1; })) << s.Screen();
    return s;
  }

  void Send(std::string_view keys) { ASSERT_TRUE(session_->Send(keys)); }

  void WaitPicture(Shown d, std::string_view label) {
    PtySession& s = *session_;
    ASSERT_TRUE(s.WaitFor([&] { return PictureShown(s, d, label); })) << s.Screen();
  }

  void ExpectExit(int code) { ExpectExitCode(*session_, code); }
  void ExpectTerminalAsBefore() { ExpectTerminalAsFound(*session_); }

  // The dialogue part of the raw output holds no escape sequence at all.
  void ExpectNoEscapeSequences() { EXPECT_EQ(session_->RawOutput().find('\x1b'), std::string::npos); }

  void ExpectNoMessage() {
    for (const char* text : {"^C", "Runtime error", "Graph Error"})
      EXPECT_FALSE(session_->ScreenContains(text)) << session_->Screen();
  }

  TempDir dir_;
  std::unique_ptr<PtySession> session_;
};

TEST_P(WaysOut, ExitCodeOutputScreenAndTerminalSettingsAreAsForThatWayOut) {
  const auto& [c, d] = GetParam();
  SCOPED_TRACE(c.name + " on " + Name(d));
  const std::string chart = "2\r40\r75\r";

  switch (c.way) {
    case Way::kNormal: {
      PtySession& s = Start(d);
      Send(chart);
      WaitPicture(d, "75%");
      const std::size_t end = PictureEnd(s.RawOutput());
      Send("k");
      ExpectExit(0);
      // CloseGraph: the picture removed, the screen cleared, the cursor home.
      const std::string tail = s.RawOutput().substr(end);
      EXPECT_NE(tail.find(kClearScreen), std::string::npos);
      EXPECT_EQ(d == Shown::kKitty, tail.find(kKittyDelete) != std::string::npos);
      EXPECT_TRUE(AllRowsEmpty(s)) << s.Screen();
      EXPECT_EQ(s.Cursor().row, 0);
      EXPECT_EQ(s.Cursor().col, 0);
      break;
    }
    case Way::kError106:
    case Way::kError200:
    case Way::kError201: {
      const int number = c.way == Way::kError106 ? 106 : c.way == Way::kError200 ? 200 : 201;
      const std::string keys = number == 106 ? "x\r" : number == 200 ? "1\r0\r" : "6\r";
      const int row = number == 200 ? 4 : 2;
      PtySession& s = Start(d);
      Send(keys);
      ExpectExit(number);
      EXPECT_TRUE(IsRunErrorLine(s.Row(row), number)) << s.Screen();
      // The line comes after the terminal is put back, so the line's own
      // output settings may add a CR to its line end.
      EXPECT_TRUE(std::regex_search(
          s.RawOutput(), std::regex("\\n[^\\n]*Runtime error [0-9]{3} at [0-9A-F]{4}:[0-9A-F]{4}\\.\\r\\r?\\n$")))
          << s.RawOutput();
      EXPECT_EQ(s.Row(row + 1), "") << s.Screen();
      EXPECT_EQ(s.Cursor().row, row + 1);
      EXPECT_EQ(s.Cursor().col, 0);
      ExpectNoEscapeSequences();  // the chart was never opened
      EXPECT_EQ(s.AttributeQueries(), 0);
      break;
    }
    case Way::kBreakTyping: {
      PtySession& s = Start(d);
      Send("2\r4");
      ASSERT_TRUE(s.WaitForRow(1, "2")) << s.Screen();
      ASSERT_TRUE(s.WaitForRow(3, "4")) << s.Screen();
      Send("\x1c");
      ExpectExit(255);
      EXPECT_EQ(s.Row(3), "4^C") << s.Screen();
      EXPECT_EQ(s.Cursor().row, 4);
      EXPECT_EQ(s.Cursor().col, 0);
      EXPECT_TRUE(s.RawOutput().ends_with("4^C\r\n"));
      EXPECT_FALSE(s.ScreenContains("Runtime error"));
      ExpectNoEscapeSequences();
      break;
    }
    case Way::kBreakTypedAhead: {
      // In one write with the answers: the first key read finds the Break
      // among the bytes waiting, before any of them is taken.
      PtySession& s = Start(d);
      Send(chart + "\x1c");
      ExpectExit(255);
      EXPECT_EQ(s.Row(1), "^C") << s.Screen();
      EXPECT_EQ(s.Row(2), "") << s.Screen();
      EXPECT_EQ(s.Cursor().row, 2);
      EXPECT_TRUE(s.RawOutput().ends_with("Bagannin uzinigin engiz: \r\n^C\r\n"));
      ExpectNoEscapeSequences();
      break;
    }
    case Way::kBreakWhileOpening:
    case Way::kBreakAtKeyWait: {
      PtySession& s = Start(d);
      if (c.way == Way::kBreakWhileOpening) {
        // Pressed as soon as graphics begin to open (the attributes query or
        // the cleared screen), while the chart is drawn: the chart is
        // finished all the same and the key wait finds the Break.
        Send(chart);
        ASSERT_TRUE(s.WaitFor([&] {
          return s.AttributeQueries() > 0 || s.RawOutput().find(kClearScreen) != std::string::npos;
        })) << s.Screen();
        Send("\x1c");
      } else {
        Send(chart);
        WaitPicture(d, "75%");
        Send("\x1c");
      }
      ExpectExit(255);
      // The finished picture, then "^C" at the top-left corner, then only
      // the cursor shown again: nothing removes the picture.
      const std::string& raw = s.RawOutput();
      const std::size_t caret = raw.rfind("^C\r\n");
      ASSERT_NE(caret, std::string::npos);
      EXPECT_EQ(raw.substr(caret), std::string("^C\r\n") + std::string(kShowCursor));
      EXPECT_TRUE(raw.substr(0, caret).ends_with("\x1b[H")) << "the picture ends just before ^C";
      const std::string before = raw.substr(0, caret);
      EXPECT_EQ(before.find(kKittyDelete), std::string::npos);
      EXPECT_EQ(before.rfind(kClearScreen), before.find(kClearScreen)) << "cleared once, when opened";
      if (d == Shown::kKitty) {
        EXPECT_TRUE(std::any_of(s.Strings().begin(), s.Strings().end(),
                                [](const std::string& x) { return x.find("m=0;") != std::string::npos; }));
      } else if (d == Shown::kSixel) {
        EXPECT_FALSE(s.Strings().empty());
      } else {
        EXPECT_TRUE(s.ScreenContains("75%")) << s.Screen();
        EXPECT_TRUE(s.ScreenContains("40%")) << s.Screen();
      }
      EXPECT_TRUE(s.Row(0).starts_with("^C")) << s.Screen();
      EXPECT_EQ(s.Cursor().row, 1);
      EXPECT_EQ(s.Cursor().col, 0);
      EXPECT_FALSE(s.ScreenContains("Runtime error"));
      break;
    }
    case Way::kSignalInDialogue: {
      PtySession& s = Start(d);
      Send("2\r4");
      ASSERT_TRUE(s.WaitForRow(3, "4")) << s.Screen();
      const std::size_t mark = s.RawOutput().size();
      ASSERT_TRUE(s.Signal(c.sig));
      ExpectExit(255);
      EXPECT_EQ(s.RawOutput().substr(mark), "") << "nothing is written";
      ExpectNoMessage();
      EXPECT_EQ(s.Row(3), "4");
      break;
    }
    case Way::kSignalAtKeyWait: {
      PtySession& s = Start(d);
      Send(chart);
      WaitPicture(d, "75%");
      const std::size_t mark = s.RawOutput().size();
      ASSERT_TRUE(s.Signal(c.sig));
      ExpectExit(255);
      // No message; the cursor shown again, the picture left where it is.
      EXPECT_EQ(s.RawOutput().substr(mark), kShowCursor);
      ExpectNoMessage();
      if (d == Shown::kSymbols) {
        EXPECT_TRUE(s.ScreenContains("75%")) << s.Screen();
      }
      break;
    }
    case Way::kGraphErrorDumb:
    case Way::kGraphErrorNoDriver: {
      const bool dumb = c.way == Way::kGraphErrorDumb;
      // TERM=dumb with the driver file there: no display is found. The
      // display's own terminal without the driver file: it is missing.
      PtySession& s = Start(d, dumb, dumb ? "dumb" : "");
      Send("1\r5\r");
      ExpectExit(1);
      EXPECT_EQ(s.Row(2), "1-shi bagannin mani:") << s.Screen();
      EXPECT_EQ(s.Row(3), "5") << s.Screen();
      EXPECT_EQ(s.Row(4), kGraphError) << s.Screen();
      EXPECT_EQ(s.Cursor().row, 5);
      EXPECT_TRUE(s.RawOutput().ends_with(std::string(kGraphError) + "\r\n"));
      // Nothing on the screen changed for graphics: at most the query.
      std::string raw = s.RawOutput();
      for (std::size_t at; (at = raw.find("\x1b[c")) != std::string::npos;) raw.erase(at, 3);
      EXPECT_EQ(raw.find('\x1b'), std::string::npos);
      if (dumb) {
        EXPECT_EQ(s.AttributeQueries(), 0);
      }
      break;
    }
  }
  ExpectTerminalAsBefore();
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<Case, Shown>>& info) {
  std::string name = std::get<0>(info.param).name + "_on_" + Name(std::get<1>(info.param));
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryDisplay, WaysOut,
                         ::testing::Combine(::testing::ValuesIn(Cases()), ::testing::ValuesIn(kDisplays)), CaseName);

// ------------------------------------------------------------ SIGTSTP

// Waits until the child has stopped (true) or ended or the deadline passed
// (false); the child stays waitable for the harness.
bool WaitStopped(pid_t pid, milliseconds deadline = kDeadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      if (info.si_code == CLD_STOPPED) {
        // Take the stop report itself, so that the next wait sees the end.
        int ws = 0;
        waitpid(pid, &ws, WUNTRACED | WNOHANG);
        return true;
      }
      return false;
    }
    usleep(5000);
  }
  return false;
}

bool InRawMode(const termios& t) { return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0; }

class StopFromOutside : public ::testing::TestWithParam<std::tuple<bool, Shown>> {
 protected:
  void TearDown() override {
    const auto& [at_key_wait, d] = GetParam();
    Record(at_key_wait ? "SIGTSTP+SIGCONT at key wait" : "SIGTSTP+SIGCONT in dialogue", d, !HasFailure());
  }
  TempDir dir_;
};

std::string StopName(const ::testing::TestParamInfo<std::tuple<bool, Shown>>& info) {
  return std::string(std::get<0>(info.param) ? "AtKeyWait_" : "InDialogue_") + Name(std::get<1>(info.param));
}

TEST_P(StopFromOutside, SigtstpPutsTheTerminalBackAndStopsSigcontGoesOnInRawMode) {
  // Plain names, not a structured binding: the lambdas below capture them.
  const bool at_key_wait = std::get<0>(GetParam());
  const Shown d = std::get<1>(GetParam());
  {
    PtyOptions o;
    o.program = BARCHART_BINARY;
    o.cwd = dir_.path();
    UseDisplay(o, d);
    std::filesystem::copy_file(BARCHART_DRIVER, dir_.File("EGAVGA.DRV"));
    PtySession s(std::move(o));
    std::string error;
    ASSERT_TRUE(s.Start(error)) << error;
    ASSERT_TRUE(s.WaitFor([&] { return s.Row(0).starts_with("Bagannin") && s.Cursor().row == 1; })) << s.Screen();
    ASSERT_TRUE(s.WaitFor([&] { return InRawMode(s.TermiosNow()); }));

    if (at_key_wait) {
      ASSERT_TRUE(s.Send("2\r40\r75\r"));
      ASSERT_TRUE(s.WaitFor([&] { return PictureShown(s, d, "75%"); })) << s.Screen();
      EXPECT_FALSE(s.CursorVisible());
    } else {
      ASSERT_TRUE(s.Send("2\r"));
      ASSERT_TRUE(s.WaitForRow(2, "1-shi bagannin mani:")) << s.Screen();
    }
    const std::size_t shown_before = s.Strings().size();

    ASSERT_TRUE(s.Signal(SIGTSTP));
    ASSERT_TRUE(WaitStopped(s.pid())) << "the program did not stop itself";
    s.Pump(0);
    EXPECT_EQ(TermiosDifference(s.TermiosBefore(), s.TermiosNow()), "") << "settings while stopped";
    EXPECT_TRUE(s.CursorVisible()) << "cursor while stopped";
    EXPECT_FALSE(s.ScreenContains("^C"));

    ASSERT_TRUE(s.Signal(SIGCONT));
    ASSERT_TRUE(s.WaitFor([&] { return InRawMode(s.TermiosNow()); })) << "raw mode again after SIGCONT";
    if (at_key_wait) {
      // The picture comes again and the cursor is hidden again.
      ASSERT_TRUE(s.WaitFor([&] { return !s.CursorVisible() && PictureShown(s, d, "75%"); })) << s.Screen();
      if (d != Shown::kSymbols) {
        EXPECT_GT(s.Strings().size(), shown_before);
      }
      ASSERT_TRUE(s.Send("k"));
    } else {
      ASSERT_TRUE(s.Send("40\r"));
      ASSERT_TRUE(s.WaitForRow(4, "2-shi bagannin mani:")) << s.Screen();
      ASSERT_TRUE(s.Send("75\r"));
      ASSERT_TRUE(s.WaitFor([&] { return PictureShown(s, d, "75%"); })) << s.Screen();
      ASSERT_TRUE(s.Send("k"));
    }
    const ExitStatus st = s.WaitExit();
    ASSERT_TRUE(st.finished && st.exited) << st.Describe() << "\n" << s.Screen();
    EXPECT_EQ(st.code, 0) << s.Screen();
    EXPECT_TRUE(AllRowsEmpty(s)) << s.Screen();
    EXPECT_EQ(TermiosDifference(s.TermiosBefore(), s.TermiosNow()), "");
    EXPECT_TRUE(s.CursorVisible());
    EXPECT_FALSE(s.AltScreenEntered());
  }
}

INSTANTIATE_TEST_SUITE_P(EveryDisplay, StopFromOutside,
                         ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(kDisplays)), StopName);

}  // namespace
}  // namespace barchart::test
