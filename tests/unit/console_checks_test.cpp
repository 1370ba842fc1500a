// The console's Break check points, without racing a real terminal: the
// Break byte is made to be waiting in the terminal before the step that must
// find it, and the run is ended in a child process of its own (the console
// is one per process). What the child wrote to the terminal and to its
// standard output, and its exit code, are read by the parent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/runtime.h"

namespace barchart::platform {
namespace {

struct ChildRun {
  int code = -1;         // exit code, or -1 when it did not exit normally
  std::string terminal;  // what it wrote to the terminal
  std::string out;       // what it wrote to standard output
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
// it once raw mode is on, and runs `step`, which must end the process.
ChildRun RunInChild(const std::string& typed, const std::function<void()>& step) {
  ChildRun run;
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty failed";
    return run;
  }
  int out[2];
  if (pipe(out) != 0) {
    ADD_FAILURE() << "pipe failed";
    return run;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    dup2(out[1], STDOUT_FILENO);
    std::string error;
    TheConsole().SetRunEnd(&Halt);
    if (!TheConsole().StartOn(slave, error)) _exit(120);
    if (!typed.empty()) {
      if (write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) _exit(121);
      if (!BytesWaiting(slave, static_cast<int>(typed.size()))) _exit(122);
    }
    step();
    _exit(123);  // the step did not end the run
  }
  close(out[1]);
  int ws = 0;
  waitpid(pid, &ws, 0);
  if (WIFEXITED(ws)) run.code = WEXITSTATUS(ws);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  run.terminal = ReadAll(master);
  run.out = ReadAll(out[0]);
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

}  // namespace
}  // namespace barchart::platform
