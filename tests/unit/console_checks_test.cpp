// The console's Break check points, without racing a real terminal: the
// Break byte is made to be waiting in the terminal before the step that must
// find it, and the run is ended in a child process of its own (the console
// is one per process). What the child wrote to the terminal and to its
// standard output, and its exit code, are read by the parent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/output/escapes.h"
#include "platform/console/runtime.h"
#include "platform/console/terminal/clock.h"
#include "platform/console/terminal/restore_actions.h"

// The first byte of this program's image, as the error location counts from.
extern "C" const char __executable_start;  // NOLINT(bugprone-reserved-identifier): the linker's name

namespace barchart::platform {
namespace {

// The documented time after which a Break gives up on a terminal that takes
// nothing: a second.
constexpr std::uint64_t kBreakStallMs = 1000;

struct ChildRun {
  int code = -1;               // exit code, or -1 when it did not exit normally
  int signal = 0;              // the signal that ended it, if one did
  std::string terminal;        // what it wrote to the terminal
  std::string out;             // what it wrote to standard output
  bool settings_back = false;  // the terminal's settings as before the start
  int stops = 0;               // how often it stopped (and was continued by the parent)
};

std::string ReadAll(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t got = read(fd, buf, sizeof buf);
    if (got > 0) {
      text.append(buf, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return text;  // EAGAIN: nothing more; EIO: no slave open
  }
}

// The terminal's other side, in the child as in the parent (for what the
// child types at itself).
int g_master = -1;

// Waits (in the child) until the terminal holds `count` unread bytes.
bool BytesWaiting(int slave, int count) {
  for (int i = 0; i < 5000; ++i) {
    int n = 0;
    if (ioctl(slave, FIONREAD, &n) == 0 && n >= count) return true;
    usleep(1000);
  }
  return false;
}

// Starts the console on a fresh pseudo-terminal in a child, types `typed` at
// it once raw mode is on, and runs `step`, which must end the process. The
// terminal's output is read after the end, or all along when `read_along`
// (else a terminal that reads nothing: what the child writes beyond what the
// pseudo-terminal holds has to wait). A read_pace_ms above 0 makes the
// terminal a slow one that reads along at most 1 KB every read_pace_ms.
ChildRun RunInChild(const std::string& typed, const std::function<void()>& step, bool read_along = false,
                    int read_pace_ms = 0) {
  ChildRun run;
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty failed";
    return run;
  }
  termios before{};
  tcgetattr(slave, &before);
  g_master = master;
  int out[2];
  if (pipe(out) != 0) {
    ADD_FAILURE() << "pipe failed";
    return run;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    dup2(out[1], STDOUT_FILENO);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    Console::StartError error;
    TheConsole().SetEndOfRun(&Halt);
    if (!TheConsole().StartOn(slave, error)) _exit(120);
    if (!typed.empty()) {
      if (write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) _exit(121);
      if (!BytesWaiting(slave, static_cast<int>(typed.size()))) _exit(122);
    }
    step();
    _exit(123);  // the step did not end the run
  }
  close(out[1]);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  int ws = 0;
  if (read_along) {
    // A child that stops is counted and continued here too.
    for (;;) {
      const pid_t waited = waitpid(pid, &ws, WNOHANG | WUNTRACED);
      if (waited == pid && WIFSTOPPED(ws)) {
        ++run.stops;
        kill(pid, SIGCONT);
        continue;
      }
      if (waited != 0) break;
      pollfd p{master, POLLIN, 0};
      if (read_pace_ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(read_pace_ms));
        char buf[1024];
        const ssize_t got = read(master, buf, sizeof buf);
        if (got > 0) run.terminal.append(buf, static_cast<std::size_t>(got));
      } else if (poll(&p, 1, 10) > 0) {
        run.terminal += ReadAll(master);
      }
    }
  } else {
    // A child that stops is counted and continued.
    while (waitpid(pid, &ws, WUNTRACED) == pid && WIFSTOPPED(ws)) {
      ++run.stops;
      kill(pid, SIGCONT);
    }
  }
  if (WIFEXITED(ws)) run.code = WEXITSTATUS(ws);
  if (WIFSIGNALED(ws)) run.signal = WTERMSIG(ws);
  run.terminal += ReadAll(master);
  run.out = ReadAll(out[0]);
  termios after{};
  tcgetattr(slave, &after);
  run.settings_back = after.c_iflag == before.c_iflag && after.c_oflag == before.c_oflag &&
                      after.c_cflag == before.c_cflag && after.c_lflag == before.c_lflag &&
                      std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc) == 0;
  close(out[0]);
  close(master);
  close(slave);
  return run;
}

struct CheckCase {
  const char* name;
  std::string typed;
  std::function<void()> step;
  int code;
  std::string terminal;
  std::string out;
};

TEST(ConsoleChecks, PendingBreakIsFoundAtEachCheckPointAndNothingElseIsWritten) {
  static int here;  // an address in the program for the error location
  const std::vector<CheckCase> cases = {
      {"no Break: the normal end writes nothing", "", [] { Halt(0); }, 0, "", ""},
      {"Break pending at the end-of-run write-out", "\x1c", [] { Halt(0); }, 255, "^C\r\n", ""},
      {"Break pending at the write-out shows the collected text first", "\x1c",
       [] {
         TheConsole().Write("45");
         Halt(0);
       },
       255, "45^C\r\n", ""},
      {"Break pending at a run-time error stop: no error message", "\x1c", [] { RunError(106, &here); }, 255, "^C\r\n",
       ""},
      {"Break pending when a prompt's line is ended", "\x1c",
       [] {
         TheConsole().Write("Bagannin uzinigin engiz: ");
         TheConsole().WriteLn();
         Halt(0);
       },
       255, "Bagannin uzinigin engiz: \r\n^C\r\n", ""},
      {"keys typed before a Break are neither echoed nor read", "12\x1c",
       [] {
         const std::int32_t value = TheConsole().ReadInteger();
         _exit(100 + static_cast<int>(value));  // not reached: the Break ends the read
       },
       255, "^C\r\n", ""},
      {"a Break at the key wait ends it before the key is handed over", "k\x1c",
       [] {
         TheConsole().ReadKey();
         _exit(124);
       },
       255, "^C\r\n", ""},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildRun run = RunInChild(c.typed, c.step);
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(run.terminal, c.terminal);
    EXPECT_EQ(run.out, c.out);
  }
}

TEST(ConsoleChecks, RunErrorWithoutBreakWritesItsLineToStandardOutputOnly) {
  static int here;
  const ChildRun run = RunInChild("", [] { RunError(106, &here); });
  EXPECT_EQ(run.code, 106);
  EXPECT_EQ(run.terminal, "");
  char expected[40];
  const int n = FormatRunErrorMessage(106, &here, expected);
  EXPECT_EQ(run.out, std::string(expected, static_cast<std::size_t>(n)));
  EXPECT_TRUE(run.out.starts_with("Runtime error 106 at "));
}

// The location is the distance from the start of the program's image, as two
// 16-bit halves in upper-case hexadecimal, each half with its most
// significant digit first.
TEST(RunErrorLine, LocationIsTheOffsetInTheImageAsTwoHexHalves) {
  const struct {
    std::uintptr_t offset;
    std::uint8_t number;
    const char* line;
  } cases[] = {
      {0x0, 106, "Runtime error 106 at 0000:0000.\r\n"},      {0x1234, 106, "Runtime error 106 at 0000:1234.\r\n"},
      {0xABCD, 200, "Runtime error 200 at 0000:ABCD.\r\n"},   {0xFFFF, 201, "Runtime error 201 at 0000:FFFF.\r\n"},
      {0x10000, 200, "Runtime error 200 at 0001:0000.\r\n"},  {0x12F0E, 106, "Runtime error 106 at 0001:2F0E.\r\n"},
      {0x9A5C71, 200, "Runtime error 200 at 009A:5C71.\r\n"}, {0xFEDC1234, 2, "Runtime error 002 at FEDC:1234.\r\n"},
  };
  const auto base = reinterpret_cast<std::uintptr_t>(&__executable_start);
  for (const auto& c : cases) {
    char line[40];
    // An address at a known offset into the program, as a fault would give.
    const auto* address = reinterpret_cast<const void*>(base + c.offset);  // NOLINT(performance-no-int-to-ptr)
    const int n = FormatRunErrorMessage(c.number, address, line);
    EXPECT_EQ(std::string(line, static_cast<std::size_t>(n)), c.line);
  }
}

// Output that the terminal does not take yet waits; a Break read meanwhile
// is acted on at the check after the write-out, as at every check: a
// terminal that takes everything gets all of it and then "^C".
TEST(OutputWait, BreakWhileTheTerminalTakesTheOutputWaitsForTheWriteOut) {
  static const std::string picture(200000, 'x');
  const ChildRun run = RunInChild(
      "\x1c",
      [] {
        TheConsole().WriteBytes(picture);
        TheConsole().Flush();
        TheConsole().ReadKey();
        _exit(124);
      },
      true);
  EXPECT_EQ(run.code, 255);
  EXPECT_EQ(run.terminal, picture + "^C\r\n");
  EXPECT_TRUE(run.settings_back);
}

// A terminal that takes the output slowly but steadily, for well over
// kBreakStallMs, is never given up on: the Break waits for every byte.
TEST(OutputWait, BreakWaitsForATerminalThatTakesTheOutputSlowlyButSteadily) {
  static const std::string picture(96 * 1024, 'x');
  const auto start = std::chrono::steady_clock::now();
  const ChildRun run = RunInChild(
      "\x1c",
      [] {
        TheConsole().WriteBytes(picture);
        TheConsole().Flush();
        TheConsole().ReadKey();
        _exit(124);
      },
      true, 20);
  EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3 * kBreakStallMs / 2))
      << "the terminal was not slow enough to show anything";
  EXPECT_EQ(run.code, 255);
  EXPECT_EQ(run.terminal, picture + "^C\r\n");
}

// A terminal that takes nothing would keep the check after the write-out
// from ever coming: once it has taken nothing for kBreakStallMs, the Break
// ends the wait and the run. What it did not take is dropped, "^C" with it.
TEST(OutputWait, BreakEndsTheWaitOnceTheTerminalHasTakenNothingForAWhile) {
  static const std::string picture(200000, 'x');
  const auto start = std::chrono::steady_clock::now();
  const ChildRun run = RunInChild("\x1c", [] {
    TheConsole().WriteBytes(picture);
    TheConsole().Flush();
    _exit(124);
  });
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kBreakStallMs));
  EXPECT_EQ(run.code, 255);
  EXPECT_LT(run.terminal.size(), picture.size());
  EXPECT_TRUE(picture.starts_with(run.terminal)) << "only what the terminal took, in order";
  EXPECT_TRUE(run.settings_back);
}

// A picture's own end where it is cut short, as kitty's transfers have.
const std::string kCutEnd = "\x1b_Gq=2,m=0;\x1b\\";

// A transfer of many picture strings, in all far longer than a terminal
// holds unread.
const std::string& LongTransfer() {
  static const std::string bytes = [] {
    std::string b;
    for (int i = 0; i < 50; ++i) b.append("\x1b_Gq=2,m=1;").append(4096, 'A').append(esc::kSt);
    return b;
  }();
  return bytes;
}

// A picture string far longer than a terminal holds unread, in the middle of
// its payload whenever the terminal stops taking it.
const std::string& LongPictureString() {
  static const std::string bytes = [] {
    std::string b("\x1b_Gq=2,a=T,f=100,m=1;");
    b.append(200000, 'A');
    b.append(esc::kSt);
    return b;
  }();
  return bytes;
}

// What the terminal read after the cursor was hidden: what it had taken of
// bytes, in order, then tail. The part it had taken but not yet read may be
// gone before tail (see cut_output::EndCutPicture), the hiding with it: all
// of bytes when whole.
std::string ReadThenTail(std::string_view terminal, const std::string& bytes, const std::string& tail, bool whole) {
  if (terminal.starts_with(esc::kHideCursor)) terminal.remove_prefix(esc::kHideCursor.size());
  if (!terminal.ends_with(tail)) return "no " + testing::PrintToString(tail) + " at the end";
  const std::string_view read = terminal.substr(0, terminal.size() - tail.size());
  if (!bytes.starts_with(read)) return "not what was taken, in order";
  if (whole && read != bytes) return "not all that was taken";
  if (!whole && read.size() >= bytes.size()) return "the terminal took everything";
  return "";
}

// Fills what the terminal holds unread to the last byte, as more of a
// picture would.
void FillTheTerminal() {
  const char filler = 'A';
  while (write(TheConsole().TerminalFd(), &filler, 1) == 1) {
  }
}

// A Break at a terminal that has stopped reading ends the run a second
// after the terminal last took anything, however its output stands, and
// the run waits for nothing after that: a picture string cut is ended at
// once (what the terminal holds unread dropped to make room), and "^C" and
// the cursor follow it; so they do after a picture taken whole but held
// unread, which is ended as one cut anywhere; plain output is only dropped.
// A watchdog ends a run that hangs.
TEST(OutputWait, ABreakAtAFrozenTerminalEndsTheRunWithinSeconds) {
  static std::string bytes;
  static std::string cut_end;
  static bool held = false;
  const std::string st(esc::kSt);
  const std::string text_end(esc::kEndCutText);
  const std::string after = "^C\r\n" + std::string(esc::kShowCursor);
  const struct {
    const char* name;
    std::string bytes;
    std::string cut_end;
    bool held;  // taken whole, then held unread with more behind it
    std::string tail;
  } cases[] = {
      {"plain output", std::string(200000, 'x'), "", false, ""},
      {"a picture string", LongPictureString(), "", false, st + after},
      {"a transfer of many strings, with its own end", LongTransfer(), kCutEnd, false, st + kCutEnd + after},
      {"a transfer taken whole and held unread", "\x1b_Gq=2,m=1;AAAA\x1b\\", kCutEnd, true,
       st + kCutEnd + text_end + after},
      {"text symbols taken whole and held unread", "\x1b[48;5;1m\xe2\x96\x80", text_end, true,
       st + text_end + text_end + after},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bytes = c.bytes;
    cut_end = c.cut_end;
    held = c.held;
    const auto start = std::chrono::steady_clock::now();
    const ChildRun run = RunInChild("\x1c", [] {
      alarm(10);
      TheConsole().HideCursor();
      TheConsole().SetCutEnd(cut_end);
      TheConsole().WriteBytes(bytes);
      TheConsole().Flush();
      if (held) {
        TheConsole().SetCutEnd({});
        FillTheTerminal();
        TheConsole().CheckBreak();
      }
      _exit(124);
    });
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.signal, 0) << "the run hung";
    EXPECT_EQ(run.code, 255);
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_GE(took, std::chrono::milliseconds(1000)) << "the terminal gets a second";
    EXPECT_TRUE(run.settings_back);
    // Held: the filler behind the picture may be read in part before the end.
    const std::string written = held ? bytes + std::string(1 << 20, 'A') : bytes;
    EXPECT_EQ(ReadThenTail(run.terminal, written, c.tail, false), "");
  }
}

// A fatal signal in the middle of a picture string: the emergency restore
// ends the string before it shows the cursor, with the rest of ST where the
// terminal took its ESC, and over what the terminal holds unread where it
// takes nothing more (or too little).
TEST(EmergencyRestore, APictureStringCutByAFatalSignalIsEndedBeforeTheCursorIsShown) {
  static std::string bytes;
  static std::string cut_end;
  const std::string st(esc::kSt);
  const std::string show(esc::kShowCursor);
  const struct {
    const char* name;
    std::string bytes;
    std::string cut_end;
    int read_pace_ms;  // 0: the terminal reads nothing until the end
    std::string tail;
    bool whole;
  } cases[] = {
      {"taken to its payload", "\x1b_Gq=2;AAAA", "", 0, st + show, true},
      {"taken to the ESC of its ST", "\x1b_Gq=2;AAAA\x1b", "", 0, "\\" + show, true},
      {"a sixel string taken to its payload", "\x1bPq#0;2;0;0;0", "", 0, st + show, true},
      {"taken to the end of a string, the transfer's own end to come", "\x1b_Gq=2,m=1;AAAA\x1b\\", kCutEnd, 0,
       kCutEnd + show, true},
      {"a terminal that reads nothing more", LongPictureString(), "", 0, st + show, false},
      {"a terminal that reads slowly", LongPictureString(), "", 20, st + show, false},
      {"a transfer at a terminal that reads nothing more", LongTransfer(), kCutEnd, 0, st + kCutEnd + show, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bytes = c.bytes;
    cut_end = c.cut_end;
    const ChildRun run = RunInChild(
        "",
        [] {
          TheConsole().HideCursor();
          TheConsole().SetCutEnd(cut_end);
          alarm(1);
          TheConsole().WriteBytes(bytes);
          TheConsole().Flush();
          pause();
          _exit(124);
        },
        c.read_pace_ms > 0, c.read_pace_ms);
    EXPECT_EQ(run.signal, SIGALRM);
    EXPECT_TRUE(run.settings_back);
    EXPECT_EQ(ReadThenTail(run.terminal, bytes, c.tail, c.whole), "");
  }
}

// Makes the write of count bytes to fd raise SIGSYS instead of writing
// (seccomp): a fatal signal in the middle of that write, before the
// terminal has taken any of it. Every other write goes through.
bool TrapTheWrite(int fd, std::size_t count) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 0, 5),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(fd), 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(count), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A fatal signal during the very write that opens a picture string, after
// plain text: the restore ends the string, which the terminal may have begun
// to take.
TEST(EmergencyRestore, AFatalSignalDuringTheWriteThatOpensAPictureStringEndsIt) {
  static const std::string picture = "\x1b_Gq=2;AAAA";
  const ChildRun run = RunInChild("", [] {
    TheConsole().WriteBytes("text");
    TheConsole().Flush();
    if (!TrapTheWrite(TheConsole().TerminalFd(), picture.size())) _exit(126);
    TheConsole().WriteBytes(picture);
    TheConsole().Flush();
    _exit(124);
  });
  if (run.code == 126) GTEST_SKIP() << "no seccomp filter can be set here";
  EXPECT_EQ(run.signal, SIGSYS);
  EXPECT_TRUE(run.settings_back);
  EXPECT_EQ(run.terminal, "text" + std::string(esc::kSt));
}

// Sends sig to this process after ms, from a timer: a signal that comes in
// the middle of a step.
void SignalAfter(int sig, int ms) {
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = sig;
  timer_t timer{};
  if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) _exit(125);
  itimerspec when{};
  when.it_value.tv_sec = ms / 1000;
  when.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  if (timer_settime(timer, 0, &when, nullptr) != 0) _exit(125);
}

// Of a stop and a continue, the later one stands: a continue that comes
// before the process has stopped itself (both noted by one check, or while
// the stop waits out an answer) calls the stop off; a stop after a continue
// stops. Each child ends the run once the check is through; the parent
// continues a child that stopped.
TEST(ConsoleChecks, AContinueBeforeTheStopCallsItOff) {
  const struct {
    const char* name;
    std::function<void()> step;
    int stops;
  } cases[] = {
      {"a stop, then a continue, both at one check",
       [] {
         kill(getpid(), SIGTSTP);
         kill(getpid(), SIGCONT);
         TheConsole().CheckBreak();
         Halt(0);
       },
       0},
      {"a continue, then a stop, both at one check",
       [] {
         kill(getpid(), SIGCONT);
         kill(getpid(), SIGTSTP);
         TheConsole().CheckBreak();
         Halt(0);
       },
       1},
      {"a continue while the stop waits for an answer",
       [] {
         TheConsole().SendQueries(false);
         kill(getpid(), SIGTSTP);
         SignalAfter(SIGCONT, 200);
         TheConsole().CheckBreak();
         Halt(0);
       },
       0},
      {"a stop, a continue and a stop again while the stop waits for an answer",
       [] {
         TheConsole().SendQueries(false);
         kill(getpid(), SIGTSTP);
         SignalAfter(SIGCONT, 100);
         TheConsole().CheckBreak();  // called off
         kill(getpid(), SIGTSTP);
         TheConsole().CheckBreak();  // stops, once the answer's time is over
         Halt(0);
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildRun run = RunInChild("", c.step);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.stops, c.stops);
    EXPECT_TRUE(run.settings_back);
  }
}

// What was told of the settled answers, in the child: how often, and with
// what (0 nothing, 1 an answer without sixel, 2 one with it).
int g_settled_calls = 0;
int g_settled_with = -1;
void NoteSettled(const std::optional<DeviceAttributes>& attributes) {
  ++g_settled_calls;
  g_settled_with = !attributes ? 0 : attributes->Has(4) ? 2 : 1;
}
// The child's exit code: the calls and what the last one told.
[[noreturn]] void HaltWithSettled() { Halt(static_cast<std::uint8_t>(g_settled_calls * 10 + g_settled_with + 1)); }

// The hook for the settled answers is called once: at once where nothing
// was asked; by the key wait with the answer it has read, or with nothing
// at the bound, for which it wakes with nothing typed; never once the run
// is ending. A SIGTERM ends each key wait, through an end of the run that
// tells what the hook was told.
TEST(ConsoleChecks, TheSettledAnswersAreToldOnceByTheKeyWait) {
  const struct {
    const char* name;
    std::string typed;
    std::function<void()> step;
    int code;
  } cases[] = {
      {"nothing asked", "",
       [] {
         TheConsole().SetOnAnswersSettled(&NoteSettled);
         TheConsole().CheckBreak();
         HaltWithSettled();
       },
       11},
      {"the answer read", "\x1b[?62;4c",
       [] {
         TheConsole().SendQueries(false);
         TheConsole().SetOnAnswersSettled(&NoteSettled);
         TheConsole().SetEndOfRun([](std::uint8_t) { HaltWithSettled(); });
         if (g_settled_calls != 0) Halt(99);
         SignalAfter(SIGTERM, 1500);
         (void)TheConsole().ReadKey();
         Halt(97);
       },
       13},
      {"no answer by the bound", "",
       [] {
         TheConsole().SendQueries(false);
         TheConsole().SetOnAnswersSettled(&NoteSettled);
         TheConsole().SetEndOfRun([](std::uint8_t) { HaltWithSettled(); });
         SignalAfter(SIGTERM, 1500);
         (void)TheConsole().ReadKey();
         Halt(97);
       },
       11},
      {"no answer by the bound, the run ending first", "",
       [] {
         TheConsole().SendQueries(false);
         TheConsole().SetOnAnswersSettled([](const std::optional<DeviceAttributes>&) { _exit(77); });
         Halt(0);
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildRun run = RunInChild(c.typed, c.step);
    EXPECT_EQ(run.code, c.code);
    EXPECT_TRUE(run.settings_back);
  }
}

// Goes depth calls deeper, 1 KB a call: with depth far beyond the stack.
[[gnu::noinline]] int Deeper(volatile char* above, long depth) {
  volatile char frame[1024];
  frame[0] = above[0];
  if (depth == 0) return frame[0];
  return Deeper(frame, depth - 1) + frame[1];
}

// A stack overflow leaves no stack for a handler: the emergency restore runs
// on a stack of its own, and the process still dies by SIGSEGV.
TEST(EmergencyRestore, AStackOverflowStillPutsTheTerminalBack) {
  const ChildRun run = RunInChild("", [] {
    TheConsole().HideCursor();
    TheConsole().Flush();
    const rlimit small{256 * 1024, 256 * 1024};
    setrlimit(RLIMIT_STACK, &small);
    volatile char start[1] = {0};
    _exit(Deeper(start, 1L << 40));
  });
  EXPECT_EQ(run.signal, SIGSEGV);
  EXPECT_TRUE(run.settings_back);
  EXPECT_EQ(run.terminal, std::string(esc::kHideCursor) + std::string(esc::kShowCursor));
}

// What the displays hide and show through the console is what the emergency
// restore knows of the cursor: it shows the cursor again exactly where the
// last of them hid it.
TEST(EmergencyRestore, ShowsTheCursorWhereTheTerminalWriterLeftItHidden) {
  const std::string hide(esc::kHideCursor), show(esc::kShowCursor);
  struct Case {
    const char* name;
    void (*step)();
    std::string terminal;
  };
  const Case cases[] = {
      {"hidden", [] { TheConsole().HideCursor(); }, hide + show},
      {"hidden, then shown",
       [] {
         TheConsole().HideCursor();
         TheConsole().ShowCursor();
       },
       hide + show},
      {"shown again, hidden again",
       [] {
         TheConsole().HideCursor();
         TheConsole().ShowCursor();
         TheConsole().HideCursor();
       },
       hide + show + hide + show},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildRun run = RunInChild("", [&c] {
      c.step();
      TheConsole().Flush();
      std::abort();
    });
    EXPECT_EQ(run.signal, SIGABRT);
    EXPECT_TRUE(run.settings_back);
    EXPECT_EQ(run.terminal, c.terminal);
  }
}

// The two switch signals a display holding a Linux console asks for.
constexpr SwitchSignals kSwitch{SIGUSR1, SIGUSR2};

// A display holding a Linux console's screen, as the console sees it: what
// it is told goes to standard output.
class NotedVtHook final : public VtSwitchHook {
 public:
  void Release() override {
    Note("release ");
    Halt(0);  // the run ends here, handing the console back
  }
  void Acquire() override { Note("acquire "); }
  void HandBack() override {
    Note("back ");
    TheConsole().SetVtSwitchHook(nullptr);
  }

 private:
  static void Note(std::string_view what) {
    if (write(STDOUT_FILENO, what.data(), what.size()) < 0) _exit(125);
  }
};

// The kernel's switch signal, sent from another thread after a while, so
// that it reaches the main thread while it sleeps in the key wait.
void SignalLater(int sig) {
  std::thread([sig] {
    sigset_t own{};
    sigemptyset(&own);
    sigaddset(&own, kSwitch.release);
    sigaddset(&own, kSwitch.acquire);
    pthread_sigmask(SIG_BLOCK, &own, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(getpid(), sig);
  }).detach();
}

// The key wait wakes for a console switch and answers it through the
// display's hook; coming back is answered before a switch away that follows
// it; the end of the run hands the console back.
TEST(VtSwitches, TheKeyWaitAnswersThemThroughTheDisplaysHook) {
  const ChildRun run = RunInChild("", [] {
    static NotedVtHook hook;
    TheConsole().SetVtSwitchHook(&hook, kSwitch);
    raise(kSwitch.release);  // noted only: both are taken at once
    raise(kSwitch.acquire);
    TheConsole().ReadKey();
    _exit(124);
  });
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "acquire release back ");
  EXPECT_TRUE(run.settings_back);

  const ChildRun waited = RunInChild("", [] {
    static NotedVtHook hook;
    TheConsole().SetVtSwitchHook(&hook, kSwitch);
    SignalLater(kSwitch.release);
    TheConsole().ReadKey();
    _exit(124);
  });
  EXPECT_EQ(waited.code, 0);
  EXPECT_EQ(waited.out, "release back ");
}

// Without a display holding the console the two signals end the run as any
// other signal from outside does, the terminal put back.
TEST(VtSwitches, OnceTheConsoleIsHandedBackTheirSignalsEndTheRunAsBefore) {
  const ChildRun run = RunInChild("", [] {
    static NotedVtHook hook;
    TheConsole().SetVtSwitchHook(&hook, kSwitch);
    TheConsole().SetVtSwitchHook(nullptr);
    raise(kSwitch.release);
    _exit(124);
  });
  EXPECT_EQ(run.signal, kSwitch.release);
  EXPECT_TRUE(run.settings_back);
  EXPECT_EQ(run.out, "");
}

// A display's restore action, in the child: its argument's digit to
// standard output.
void NoteRestored(int argument) {
  const char digit = static_cast<char>('0' + argument);
  if (write(STDOUT_FILENO, &digit, 1) < 0) _exit(125);
}

// What a display registered to put back runs in the emergency restore and
// at a stop, and nothing runs once it is cleared.
TEST(RestoreActions, RunInTheEmergencyRestoreAndAtTheStopUntilCleared) {
  const struct {
    const char* name;
    void (*step)();
    int signal;
    int stops;
    std::string out;
  } cases[] = {
      {"a fatal signal",
       [] {
         (void)RegisterRestoreAction(NoteRestored, 1);
         std::abort();
       },
       SIGABRT, 0, "1"},
      {"a stop",
       [] {
         const int place = RegisterRestoreAction(NoteRestored, 2);
         kill(getpid(), SIGTSTP);
         TheConsole().CheckBreak();
         ClearRestoreAction(place);
         Halt(0);
       },
       0, 1, "2"},
      {"cleared, then a stop and a fatal signal",
       [] {
         const int first = RegisterRestoreAction(NoteRestored, 3);
         ClearRestoreAction(RegisterRestoreAction(NoteRestored, 4));
         ClearRestoreAction(first);
         kill(getpid(), SIGTSTP);
         TheConsole().CheckBreak();
         std::abort();
       },
       SIGABRT, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildRun run = RunInChild("", c.step);
    EXPECT_EQ(run.signal, c.signal);
    EXPECT_EQ(run.stops, c.stops);
    EXPECT_EQ(run.out, c.out);
    EXPECT_TRUE(run.settings_back);
  }
}

// The one loop of the waits, at each kind of wait: a signal of the run
// delivered at its check point, just before its sleep, and whatever the
// signal makes the console do (a stop with its own waits, the screen shown
// again with its output) is done without entering a wait from inside
// another: the loop asserts that, and the run would end by SIGABRT.
using WaitFor = Console::WaitFor;

// Where the signals go, and which, in turn (0 ends them).
WaitFor g_deliver_at = WaitFor::kKey;
std::array<int, 3> g_deliver{};
// And one more, at the first sleep of another wait (0: none).
WaitFor g_then_at = WaitFor::kKey;
int g_then_sig = 0;
int g_side[2] = {-1, -1};  // the pipe a wait beside the terminal watches

void TypeAtSelf(std::string_view bytes) {
  if (write(g_master, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) _exit(126);
}

// At the first sleep of the wait chosen: the signals, then what ends that
// wait (a key, the answer, a byte beside the terminal).
void DeliverAtFirstSleep(WaitFor wait) {
  if (wait == g_then_at && g_then_sig != 0 && g_deliver[0] == 0) raise(std::exchange(g_then_sig, 0));
  if (wait != g_deliver_at || g_deliver[0] == 0) return;
  if (write(STDOUT_FILENO, "delivered ", 10) != 10) _exit(126);
  for (int& sig : g_deliver) raise(std::exchange(sig, 0));
  switch (wait) {
    case WaitFor::kKey: TypeAtSelf("k"); break;
    case WaitFor::kAnswers:
    case WaitFor::kAnswersAtEnd:
    case WaitFor::kBeforeStop: TypeAtSelf("\x1b[?62c"); break;
    case WaitFor::kBeside:
      if (write(g_side[1], "x", 1) != 1) _exit(126);
      break;
    default: break;  // the output wait and the keys before a stop end by themselves
  }
}

// A display whose showing again has output of its own to wait for.
class RedrawingDisplay final : public KeyWaitDisplay {
 public:
  void Present() override {}
  void Refresh() override { Redraw(); }
  int EventFd() const override { return -1; }
  void PumpEvents(KeySink&) override {}
  void Resume() override { Redraw(); }

 private:
  static void Redraw() {
    TheConsole().WriteBytes("redrawn");
    TheConsole().Flush();
  }
};

class PipeSide final : public SideWait {
 public:
  int Fd() const override { return g_side[0]; }
  bool Take(KeySink&) override {
    char byte = 0;
    return read(g_side[0], &byte, 1) == 1;
  }
};

TEST(EventLoop, ASignalAtEachKindOfWaitEntersNoWaitFromInsideAnother) {
  static const std::string picture(200000, 'x');
  const struct {
    const char* name;
    WaitFor at;
    void (*step)();
  } waits[] = {
      {"the key wait", WaitFor::kKey, [] { TheConsole().ReadKey(); }},
      {"the answers' wait", WaitFor::kAnswers,
       [] {
         TheConsole().SendQueries(false);
         (void)TheConsole().AwaitAttributes();
       }},
      {"beside the terminal", WaitFor::kBeside,
       [] {
         PipeSide side;
         if (!TheConsole().AwaitBeside(side, MonotonicMs() + 10000)) _exit(127);
       }},
      {"the output wait", WaitFor::kTerminal,
       [] {
         TheConsole().WriteBytes(picture);
         TheConsole().Flush();
       }},
      {"the answers at the end", WaitFor::kAnswersAtEnd, [] { TheConsole().SendQueries(false); }},
      {"the answers before a stop", WaitFor::kBeforeStop,
       [] {
         TheConsole().SendQueries(false);
         raise(SIGTSTP);
         TheConsole().CheckBreak();
       }},
      {"the keys before a stop", WaitFor::kTypedAhead,
       [] {
         raise(SIGTSTP);
         TheConsole().CheckBreak();
       }},
  };
  for (const auto& wait : waits) {
    for (const int sig : {SIGTSTP, SIGCONT, SIGWINCH}) {
      SCOPED_TRACE(testing::Message() << wait.name << ", " << strsignal(sig));
      g_deliver_at = wait.at;
      g_deliver = {sig, 0, 0};
      ASSERT_EQ(pipe2(g_side, O_NONBLOCK), 0);
      const ChildRun run = RunInChild(
          "",
          [step = wait.step] {
            static RedrawingDisplay display;
            TheConsole().SetKeyWaitDisplay(&display);
            TheConsole().SetSleepHook(&DeliverAtFirstSleep);
            step();
            Halt(0);
          },
          true);
      close(g_side[0]);
      close(g_side[1]);
      EXPECT_EQ(run.out, "delivered ");
      EXPECT_EQ(run.signal, 0);
      EXPECT_EQ(run.code, 0);
      EXPECT_TRUE(run.settings_back);
    }
  }
}

// A stop and a continue at each check point of a stop being got ready (the
// answers waited out, the keys still coming): the later of the two wins.
TEST(EventLoop, AtEachCheckPointOfAStopTheLaterOfAStopAndAContinueWins) {
  const struct {
    const char* name;
    WaitFor at;
    bool queries;  // an answer is due
  } points[] = {
      {"the answers before a stop", WaitFor::kBeforeStop, true},
      {"the keys before a stop", WaitFor::kTypedAhead, false},
  };
  const struct {
    std::array<int, 3> signals;
    int stops;
  } orders[] = {
      {{SIGCONT, 0, 0}, 0}, {{SIGCONT, SIGTSTP, 0}, 1}, {{SIGTSTP, SIGCONT, 0}, 0}, {{SIGCONT, SIGTSTP, SIGCONT}, 0},
      {{SIGTSTP, 0, 0}, 1},
  };
  for (const auto& point : points) {
    for (const auto& order : orders) {
      SCOPED_TRACE(testing::Message() << point.name << ", " << strsignal(order.signals[0]) << " first, "
                                      << (order.stops == 0 ? "a continue" : "a stop") << " last");
      g_deliver_at = point.at;
      g_deliver = order.signals;
      const ChildRun run = RunInChild(
          "",
          [queries = point.queries] {
            TheConsole().SetSleepHook(&DeliverAtFirstSleep);
            if (queries) TheConsole().SendQueries(false);
            raise(SIGTSTP);
            TheConsole().CheckBreak();
            Halt(0);
          },
          true);
      EXPECT_EQ(run.out, "delivered ");
      EXPECT_EQ(run.stops, order.stops);
      EXPECT_EQ(run.code, 0);
      EXPECT_TRUE(run.settings_back);
    }
  }
}

// A quit signal and a stop together during the last write-out, to a slow
// terminal, taken at once or the quit while the stop is got ready: the quit
// cuts the write-out and calls the stop off; the run ends with its own
// status, never stopped.
TEST(EventLoop, AQuitSignalWithAStopDuringTheLastWriteOutEndsTheRunUnstopped) {
  static const std::string picture(64 * 1024, 'x');
  const struct {
    const char* name;
    std::array<int, 3> at_write_out;
    int while_stop_got_ready;
  } cases[] = {
      {"SIGTERM with the stop", {SIGTSTP, SIGTERM, 0}, 0},
      {"SIGHUP before the stop", {SIGHUP, SIGTSTP, 0}, 0},
      {"SIGTERM while the stop is got ready", {SIGTSTP, 0, 0}, SIGTERM},
      {"SIGHUP while the stop is got ready", {SIGTSTP, 0, 0}, SIGHUP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_deliver_at = WaitFor::kTerminal;
    g_deliver = c.at_write_out;
    g_then_at = WaitFor::kTypedAhead;
    g_then_sig = c.while_stop_got_ready;
    const ChildRun run = RunInChild(
        "",
        [] {
          TheConsole().SetSleepHook(&DeliverAtFirstSleep);
          TheConsole().WriteBytes(picture);
          Halt(0);
        },
        true, 20);
    g_then_sig = 0;
    EXPECT_EQ(run.out, "delivered ");
    EXPECT_EQ(run.stops, 0);
    EXPECT_EQ(run.code, 0);
    EXPECT_LT(run.terminal.size(), picture.size()) << "the write-out was not cut";
    EXPECT_TRUE(run.settings_back);
  }
}

}  // namespace
}  // namespace barchart::platform
