// The program in the environments an unlucky user's machine can give it: a
// closed pipe on its standard output, signals whose default would kill it,
// mouse reports nobody asked for, a 16 KB stack, and a terminal that stops
// reading, for good or for a while. Each case checks how the run ended, the
// terminal's settings exactly as found, and what reached the terminal.
//
// The stalls take 40 seconds each; they are the cases whose names start with
// "Slow/", labelled `slow` for ctest.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "expectations.h"
#include "pty_harness.h"

namespace barchart::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";
constexpr std::string_view kCursorHome = "\x1b[H";
const std::string kChartKeys = "2\r40\r75\r";
const std::string kChartDialogue =
    "Bagannin uzinigin engiz: \r\n2\r\n1-shi bagannin mani: \r\n40\r\n2-shi bagannin mani: \r\n75\r\n";
// An X10 mouse report: CSI M, then button, column and row as raw bytes, the
// second one beyond column 95 (bytes above 7Fh).
constexpr std::string_view kClick = "\x1b[M *%";
constexpr std::string_view kFarClick = "\x1b[M#\xe9\xa0";

constexpr bool kUnderSanitizer =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__clang__)
    __has_feature(address_sanitizer);
#else
    false;
#endif

enum class Shown { kKitty, kSixel, kSymbols };

const char* Name(Shown d) {
  switch (d) {
    case Shown::kKitty: return "kitty";
    case Shown::kSixel: return "sixel";
    case Shown::kSymbols: return "symbols";
  }
  return "?";
}

std::string SignalName(int sig) {
  if (sig == SIGRTMIN) return "SIGRTMIN";
  if (sig == SIGRTMAX) return "SIGRTMAX";
  return std::string("SIG") + sigabbrev_np(sig);
}

// Whether the finished picture has been sent, the cursor gone home after it.
bool PictureShown(const PtySession& s, Shown d) {
  const std::string& raw = s.RawOutput();
  if (raw.find(kClearScreen) == std::string::npos || !raw.ends_with(kCursorHome)) return false;
  const auto& strings = s.Strings();
  switch (d) {
    case Shown::kKitty:
      return std::any_of(strings.begin(), strings.end(), [](const std::string& x) {
        return x.starts_with("\x1b_G") && x.find("m=0;") != std::string::npos;
      });
    case Shown::kSixel:
      return std::any_of(strings.begin(), strings.end(), [](const std::string& x) { return x.starts_with("\x1bP"); });
    case Shown::kSymbols: return s.ScreenContains("75%");
  }
  return false;
}

// Waits for the child to end without reading the terminal, so that a
// terminal that has stopped taking output stays stopped; the end is left for
// WaitExit to collect.
bool EndedUnread(pid_t pid, Clock::duration deadline) {
  const auto until = Clock::now() + deadline;
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
      return true;
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(2ms);
  }
}

// The same for a stop: true once the child has stopped.
bool StoppedUnread(pid_t pid, Clock::duration deadline = 10s) {
  const auto until = Clock::now() + deadline;
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      if (info.si_code != CLD_STOPPED) return false;
      int ws = 0;
      waitpid(pid, &ws, WUNTRACED | WNOHANG);  // taken, so the next wait sees the end
      return true;
    }
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(2ms);
  }
}

// The picture is made whole before it is written: once the first of it has
// filled what the terminal holds, the program waits to write the rest.
void WaitUntilWritingWaits(PtySession& s) {
  const auto until = Clock::now() + 10s;
  for (int unread = 0; unread < 4000 && Clock::now() < until;) {
    ioctl(s.master_fd(), FIONREAD, &unread);
    std::this_thread::sleep_for(5ms);
  }
  std::this_thread::sleep_for(300ms);
}

// Types bytes at the terminal without reading what the program writes.
bool TypeUnread(PtySession& s, std::string_view bytes, Clock::duration deadline = 10s) {
  const auto until = Clock::now() + deadline;
  while (!bytes.empty()) {
    const ssize_t put = write(s.master_fd(), bytes.data(), bytes.size());
    if (put > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(put));
      continue;
    }
    if (put < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// How much program output a pseudo-terminal holds while nobody reads it.
std::size_t PtyCapacity() {
  static const std::size_t capacity = [] {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return std::size_t{0};
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK);
    const std::string block(1024, 'x');
    std::size_t held = 0;
    for (ssize_t put; (put = write(slave, block.data(), block.size())) > 0;) held += static_cast<std::size_t>(put);
    close(slave);
    close(master);
    return held;
  }();
  return capacity;
}

// Where two outputs part, for a failure message that does not print them.
std::string FirstDifference(const std::string& got, const std::string& expected) {
  if (got == expected) return "";
  const auto at = static_cast<std::size_t>(
      std::mismatch(got.begin(), got.begin() + static_cast<long>(std::min(got.size(), expected.size())),
                    expected.begin())
          .first -
      got.begin());
  return "got " + std::to_string(got.size()) + " bytes, expected " + std::to_string(expected.size()) +
         "; they part at byte " + std::to_string(at);
}

// ------------------------------------------------------------ the cases

enum class Kind {
  kClosedPipe,       // number: the run-time error
  kSignal,           // number: the signal
  kMouseReport,      // X10 reports at the prompt or at the key wait
  kSmallStack,       // a 16 KB stack, on display
  kQuitUnread,       // number: SIGTERM or SIGINT, the terminal reading nothing
  kStopUnread,       // SIGTSTP and SIGCONT, the terminal reading nothing
  kStallInDialogue,  // the terminal takes nothing for 40 s, then everything
  kStallAtChart,
};

struct Case {
  std::string name;
  Kind kind;
  int number = 0;
  bool at_key_wait = false;
  Shown display = Shown::kSymbols;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> FastCases() {
  std::vector<Case> cases = {
      {"closed pipe, error 106", Kind::kClosedPipe, 106},
      {"closed pipe, error 200", Kind::kClosedPipe, 200},
  };
  // Crashes: the terminal was put back for them already; nothing tested it.
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    cases.push_back({SignalName(sig) + " at the prompt", Kind::kSignal, sig, false});
    cases.push_back({SignalName(sig) + " at the key wait", Kind::kSignal, sig, true});
  }
  // Every other signal whose default ends the process.
  for (int sig : {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGSYS, SIGTRAP, SIGPWR, SIGSTKFLT,
                  SIGIO, SIGRTMIN, SIGRTMAX})
    cases.push_back({SignalName(sig) + " at the key wait", Kind::kSignal, sig, true});
  cases.push_back({"X10 mouse reports at the prompt", Kind::kMouseReport, 0, false});
  cases.push_back({"X10 mouse reports at the key wait", Kind::kMouseReport, 0, true});
  for (Shown d : {Shown::kKitty, Shown::kSixel, Shown::kSymbols})
    cases.push_back({std::string("16 KB stack on ") + Name(d), Kind::kSmallStack, 0, true, d});
  for (int sig : {SIGTERM, SIGINT})
    cases.push_back({SignalName(sig) + " while the terminal reads nothing", Kind::kQuitUnread, sig, true});
  cases.push_back({"SIGTSTP and SIGCONT while the terminal reads nothing", Kind::kStopUnread, SIGTSTP, true});
  return cases;
}

std::vector<Case> SlowCases() {
  return {
      {"40 s stall in the dialogue", Kind::kStallInDialogue},
      {"40 s stall at the chart", Kind::kStallAtChart, 0, true},
  };
}

// Answers that make the dialogue write far more than a pseudo-terminal
// holds: a line of 70 blanks, then 1500 times Ctrl-A (which erases it, three
// bytes of echo a character) and Ctrl-F (which brings it back), about 420 KB
// of echo from 3 KB of keys; then the answers of the chart.
std::string EchoHeavyKeys() {
  std::string keys(70, ' ');
  for (int i = 0; i < 1500; ++i) keys += "\x01\x06";
  return keys + "\r" + kChartKeys;
}

class HostileEnvironment : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    // The signals that dump core would leave their cores behind.
    rlimit core{};
    getrlimit(RLIMIT_CORE, &core);
    core.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &core);
  }

  PtyOptions Options(Shown d, int cols = 80, int rows = 25) {
    if (!std::filesystem::exists(dir_.File("EGAVGA.DRV")))
      std::filesystem::copy_file(BARCHART_DRIVER, dir_.File("EGAVGA.DRV"));
    PtyOptions o;
    o.program = BARCHART_BINARY;
    o.cwd = dir_.path();
    o.cols = cols;
    o.rows = rows;
    UsePlainTerminalEnv(o);
    o.attributes = d == Shown::kSixel ? AttributesReply::kSixel : AttributesReply::kNoSixel;
    if (d == Shown::kKitty) SetEnv(o, "TERM", "xterm-kitty");
    return o;
  }

  // Starts the program and waits for the count prompt.
  PtySession& Start(PtyOptions o) {
    session_ = std::make_unique<PtySession>(std::move(o));
    PtySession& s = *session_;
    std::string error;
    EXPECT_TRUE(s.Start(error)) << error;
    EXPECT_TRUE(WaitForCountPrompt(s)) << s.Screen();
    return s;
  }

  // What the same keys make the program write to a terminal that reads
  // everything at once, up to the normal end after one more key.
  std::string Reference(const PtyOptions& o, const std::string& keys, Shown d, std::size_t* picture_end = nullptr) {
    PtySession s(o);
    std::string error;
    EXPECT_TRUE(s.Start(error)) << error;
    EXPECT_TRUE(WaitForCountPrompt(s)) << s.Screen();
    EXPECT_TRUE(s.Send(keys));
    EXPECT_TRUE(s.WaitFor([&] { return PictureShown(s, d); })) << "reference run\n" << s.Screen();
    if (picture_end != nullptr) *picture_end = s.RawOutput().size();
    EXPECT_TRUE(s.Send("k"));
    ExpectExitCode(s, 0);
    return s.RawOutput();
  }

  // The terminal takes nothing for 40 s, then reads again: every byte the
  // program wrote arrives, in order, and the run goes on to its normal end.
  void ExpectStallSurvived(PtySession& s, const std::string& keys, const std::string& reference) {
    const std::size_t read_before = s.RawOutput().size();
    ASSERT_TRUE(TypeUnread(s, keys));
    std::this_thread::sleep_for(40s);
    EXPECT_FALSE(EndedUnread(s.pid(), 0s)) << "the run ended while the terminal took nothing";
    ASSERT_TRUE(s.WaitFor([&] { return PictureShown(s, Shown::kSymbols); }, 30s)) << s.Screen();
    ASSERT_TRUE(s.Send("k"));
    ExpectExitCode(s, 0);
    EXPECT_EQ(FirstDifference(s.RawOutput(), reference), "");
    EXPECT_GT(s.RawOutput().size() - read_before, 2 * PtyCapacity()) << "the output had to wait";
    ExpectTerminalAsFound(s);
  }

  TempDir dir_;
  std::unique_ptr<PtySession> session_;
};

TEST_P(HostileEnvironment, EndsAsItShouldWithTheTerminalAsFound) {
  const Case& c = GetParam();
  switch (c.kind) {
    case Kind::kClosedPipe: {
      // Standard output on a pipe whose reader is gone once the program
      // runs: the child opens the pipe anew (through /proc), and its
      // inherited ends close when it starts the program.
      int ends[2];
      ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
      PtyOptions o = Options(Shown::kSymbols);
      o.stdout_path = "/proc/self/fd/" + std::to_string(ends[1]);
      PtySession& s = Start(o);
      close(ends[0]);
      close(ends[1]);
      const bool zero = c.number == 200;
      ASSERT_TRUE(s.Send(zero ? "1\r0\r" : "x\r"));
      ExpectExitCode(s, c.number);
      // The message went to the closed pipe; the terminal has the dialogue.
      EXPECT_EQ(std::string(WithoutStartupQueries(s.RawOutput())),
                zero ? "Bagannin uzinigin engiz: \r\n1\r\n1-shi bagannin mani: \r\n0\r\n"
                     : "Bagannin uzinigin engiz: \r\nx\r\n");
      ExpectTerminalAsFound(s);
      break;
    }
    case Kind::kSignal: {
      PtySession& s = Start(Options(Shown::kSymbols));
      if (c.at_key_wait) {
        ASSERT_TRUE(s.Send(kChartKeys));
        ASSERT_TRUE(s.WaitFor([&] { return PictureShown(s, Shown::kSymbols); })) << s.Screen();
        // The signal finds the key wait, not the picture's last write (a
        // signal then ends a picture string that may be open).
        ASSERT_TRUE(s.WaitIdle()) << "the program did not come to its key wait";
      }
      const std::size_t mark = s.RawOutput().size();
      ASSERT_TRUE(s.Signal(c.number));
      const ExitStatus st = s.WaitExit();
      ASSERT_TRUE(st.finished) << st.Describe();
      EXPECT_FALSE(st.exited) << st.Describe();
      EXPECT_EQ(st.signal, c.number) << st.Describe();
      // Only the cursor shown again, where graphics had hidden it.
      EXPECT_EQ(s.RawOutput().substr(mark), c.at_key_wait ? kShowCursor : "");
      ExpectTerminalAsFound(s);
      break;
    }
    case Kind::kMouseReport: {
      PtySession& s = Start(Options(Shown::kSymbols));
      if (!c.at_key_wait) {
        ASSERT_TRUE(s.Send(kClick));
        ASSERT_TRUE(s.Send(std::string(kFarClick) + "2\r"));
        ASSERT_TRUE(s.WaitForRow(2, "1-shi bagannin mani:")) << s.Screen();
        EXPECT_EQ(s.Row(1), "2");
        ASSERT_TRUE(s.Send("40\r75\r"));
        ASSERT_TRUE(s.WaitFor([&] { return PictureShown(s, Shown::kSymbols); })) << s.Screen();
        EXPECT_TRUE(
            std::string(WithoutStartupQueries(s.RawOutput())).starts_with(kChartDialogue + std::string(kClearScreen)));
      } else {
        ASSERT_TRUE(s.Send(kChartKeys));
        ASSERT_TRUE(s.WaitFor([&] { return PictureShown(s, Shown::kSymbols); })) << s.Screen();
        const std::size_t mark = s.RawOutput().size();
        ASSERT_TRUE(s.Send(kClick));
        ASSERT_TRUE(s.Send(kFarClick));
        s.Pump(300);
        EXPECT_FALSE(EndedUnread(s.pid(), 0s)) << "a mouse report is no key";
        EXPECT_EQ(s.RawOutput().substr(mark), "");
      }
      const std::size_t shown = s.RawOutput().size();
      ASSERT_TRUE(s.Send("k"));
      ExpectExitCode(s, 0);
      EXPECT_NE(s.RawOutput().find(kClearScreen, shown), std::string::npos) << "graphics closed";
      ExpectTerminalAsFound(s);
      break;
    }
    case Kind::kSmallStack: {
      if (kUnderSanitizer) GTEST_SKIP() << "AddressSanitizer itself needs far more than 16 KB of stack";
      const std::string env = FindOnPath("env"), setarch = FindOnPath("setarch"), prlimit = FindOnPath("prlimit");
      if (env.empty() || setarch.empty() || prlimit.empty()) GTEST_SKIP() << "env, setarch and prlimit are needed";
      // The kernel starts the stack up to 8 KB below its top at random,
      // which at 16 KB leaves any program between 8 and 16 KB; so the room is
      // fixed here (no address randomisation, a small environment), and the
      // case's outcome is the same every run.
      PtyOptions o = Options(c.display);
      const std::string term = c.display == Shown::kKitty ? "xterm-kitty" : "xterm-256color";
      o.program = env;
      o.args = {"-i", "TERM=" + term, "LANG=C.UTF-8", setarch, "-R", prlimit, "--stack=16384", BARCHART_BINARY};
      PtySession& s = Start(o);
      ASSERT_TRUE(s.Send(kChartKeys));
      ASSERT_TRUE(s.WaitFor([&] { return PictureShown(s, c.display); })) << s.Screen();
      const std::size_t shown = s.RawOutput().size();
      ASSERT_TRUE(s.Send("k"));
      ExpectExitCode(s, 0);
      EXPECT_TRUE(
          std::string(WithoutStartupQueries(s.RawOutput())).starts_with(kChartDialogue + std::string(kClearScreen)));
      EXPECT_NE(s.RawOutput().find(kClearScreen, shown), std::string::npos) << "graphics closed";
      ExpectTerminalAsFound(s);
      break;
    }
    case Kind::kQuitUnread: {
      // A tall terminal, so that the picture is far more than the terminal
      // holds unread. A terminal that reads nothing answers nothing either.
      PtyOptions o = Options(Shown::kSymbols, 300, 150);
      o.attributes = AttributesReply::kNever;
      const std::string reference = Reference(o, kChartKeys, Shown::kSymbols);
      ASSERT_GT(reference.size(), 2 * PtyCapacity());
      PtySession& s = Start(o);
      ASSERT_TRUE(TypeUnread(s, kChartKeys));
      WaitUntilWritingWaits(s);
      ASSERT_FALSE(EndedUnread(s.pid(), 0s));

      ASSERT_TRUE(s.Signal(c.number));
      EXPECT_TRUE(EndedUnread(s.pid(), 1s)) << "still running a second after the signal";
      ExpectExitCode(s, 255);
      // What the terminal had taken is all it gets, in order: the rest was
      // dropped at the signal. The cursor is shown again only where the
      // terminal still had room for it: the program does not wait for it.
      std::string taken = s.RawOutput();
      if (taken.ends_with(kShowCursor)) taken.resize(taken.size() - kShowCursor.size());
      EXPECT_LT(taken.size(), reference.size());
      EXPECT_TRUE(reference.starts_with(taken)) << FirstDifference(taken, reference);
      EXPECT_EQ(TermiosDifference(s.TermiosBefore(), s.TermiosNow()), "");
      EXPECT_FALSE(s.AltScreenEntered());
      break;
    }
    case Kind::kStopUnread: {
      // Stopped from outside while its picture waits for the terminal: the
      // settings are put back for the stop at once; continued, it goes on
      // writing where it was, and the terminal reading again gets it all.
      PtyOptions o = Options(Shown::kSymbols, 300, 150);
      o.attributes = AttributesReply::kNever;
      std::size_t picture_end = 0;
      const std::string reference = Reference(o, kChartKeys, Shown::kSymbols, &picture_end);
      PtySession& s = Start(o);
      ASSERT_TRUE(TypeUnread(s, kChartKeys));
      WaitUntilWritingWaits(s);
      ASSERT_TRUE(s.Signal(SIGTSTP));
      ASSERT_TRUE(StoppedUnread(s.pid())) << "the program did not stop itself";
      EXPECT_EQ(TermiosDifference(s.TermiosBefore(), s.TermiosNow()), "") << "settings while stopped";
      ASSERT_TRUE(s.Signal(SIGCONT));
      const auto until = Clock::now() + 10s;
      while (!InRawMode(s.TermiosNow()) && Clock::now() < until) std::this_thread::sleep_for(5ms);
      EXPECT_TRUE(InRawMode(s.TermiosNow())) << "raw mode again";
      // Reading again: the picture arrives whole and in order, then once more
      // as after every stop.
      ASSERT_TRUE(s.WaitFor([&] { return s.RawOutput().size() > picture_end && PictureShown(s, Shown::kSymbols); }))
          << s.Screen();
      EXPECT_EQ(FirstDifference(s.RawOutput().substr(0, picture_end), reference.substr(0, picture_end)), "");
      ASSERT_TRUE(s.Send("k"));
      ExpectExitCode(s, 0);
      ExpectTerminalAsFound(s);
      break;
    }
    case Kind::kStallInDialogue: {
      const PtyOptions o = Options(Shown::kSymbols);
      const std::string keys = EchoHeavyKeys();
      const std::string reference = Reference(o, keys, Shown::kSymbols);
      ExpectStallSurvived(Start(o), keys, reference);
      break;
    }
    case Kind::kStallAtChart: {
      const PtyOptions o = Options(Shown::kSymbols, 300, 150);
      const std::string reference = Reference(o, kChartKeys, Shown::kSymbols);
      ExpectStallSurvived(Start(o), kChartKeys, reference);
      break;
    }
  }
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name = info.param.name;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Fast, HostileEnvironment, ::testing::ValuesIn(FastCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Slow, HostileEnvironment, ::testing::ValuesIn(SlowCases()), CaseName);

}  // namespace
}  // namespace barchart::test
