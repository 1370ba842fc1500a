// The guard runs in the forked image of the program and calls nothing but
// the kernel there: no allocation, no stdio, no lock, only plain system
// calls on what the fork copied, then _exit. The program's side writes
// fixed records to the pipe (each below PIPE_BUF, so each arrives whole).
#include "platform/displays/console_pixels/console_guard.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xf86drm.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <utility>

#include "platform/displays/console_pixels/console_mode.h"

namespace barchart::platform {
namespace {

enum class Kind : std::uint32_t { kGivenBack = 1, kCrtc = 2 };

struct Message {
  Kind kind;
  GuardedCrtc crtc;
};
static_assert(sizeof(Message) <= PIPE_BUF, "a record arrives whole");

// How long the program waits for the guard's end before it kills it.
constexpr int kEndMs = 2000;

// The terminal's signals (a Ctrl-C, a hang-up, a stop from the keyboard)
// reach the whole foreground group, the guard with the program: none of
// them ends or stops it before it has done its job. Faults keep their
// default; nothing is blocked.
void SetGuardSignals() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    switch (sig) {
      case SIGHUP:
      case SIGINT:
      case SIGQUIT:
      case SIGTERM:
      case SIGTSTP:
      case SIGTTIN:
      case SIGTTOU:
      case SIGPIPE:
      case SIGUSR1:
      case SIGUSR2:
      case SIGALRM: action.sa_handler = SIG_IGN; break;
      default: action.sa_handler = SIG_DFL; break;
    }
    sigaction(sig, &action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Every descriptor closed but the three kept (-1 for none), the standard
// ones too: the guard writes nothing.
void KeepOnly(int a, int b, int c) {
  int kept[3] = {a, b, c};
  for (int i = 0; i < 3; ++i)
    for (int j = i + 1; j < 3; ++j)
      if (kept[j] < kept[i]) std::swap(kept[i], kept[j]);
  unsigned next = 0;
  for (int fd : kept) {
    if (fd < 0) continue;
    if (static_cast<unsigned>(fd) > next) close_range(next, static_cast<unsigned>(fd) - 1, 0);
    next = static_cast<unsigned>(fd) + 1;
  }
  close_range(next, ~0U, 0);
}

int IoctlRetried(int fd, unsigned long request, void* argument) {
  int result = 0;
  do result = ioctl(fd, request, argument);
  while (result != 0 && errno == EINTR);
  return result;
}

// Master is the open file's: this holds only where the program held it
// when it ended, so another holder's screen is never touched.
void PutCrtcBack(GuardedCrtc& crtc) {
  if (crtc.drm_fd < 0 || crtc.crtc == 0 || crtc.framebuffer == 0) return;
  drm_mode_crtc set{};
  set.set_connectors_ptr = reinterpret_cast<std::uintptr_t>(crtc.connectors.data());
  set.count_connectors = crtc.connector_count;
  set.crtc_id = crtc.crtc;
  set.fb_id = crtc.framebuffer;
  set.x = crtc.x;
  set.y = crtc.y;
  set.mode_valid = 1;
  static_assert(sizeof set.mode == sizeof crtc.mode, "libdrm's mode is the kernel's");
  std::memcpy(&set.mode, &crtc.mode, sizeof set.mode);
  (void)IoctlRetried(crtc.drm_fd, DRM_IOCTL_MODE_SETCRTC, &set);
}

// "/dev/ttyN" for console vt (1 to 63), written without the library.
void ConsolePath(int vt, char (&path)[16]) {
  constexpr char kPrefix[] = "/dev/tty";
  std::memcpy(path, kPrefix, sizeof kPrefix);
  char* at = path + sizeof kPrefix - 1;
  if (vt >= 10) *at++ = static_cast<char>('0' + vt / 10);
  *at++ = static_cast<char>('0' + vt % 10);
  *at = '\0';
}

// The console ioctls are allowed on the caller's controlling terminal, or
// with CAP_SYS_TTY_CONFIG. Through the program's descriptor first; where
// that is hung up (a hang-up, or the session's leader gone), through the
// device opened afresh, which root may use so; and else, the terminal
// hung up belonging to no session now, as this process's controlling
// terminal for as long as it takes (a session of its own), let go of
// after without a second hang-up.
void PutConsoleBack(int tty_fd, int vt) {
  if (vt < 1 || vt > 63 || GiveConsoleBack(tty_fd)) return;
  char path[16];
  ConsolePath(vt, path);
  int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  const bool given_back = GiveConsoleBack(fd);
  close(fd);
  if (given_back || setsid() < 0) return;
  fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  (void)GiveConsoleBack(fd);
  (void)ioctl(fd, TIOCNOTTY);
  close(fd);
}

[[noreturn]] void BecomeGuard(int commands, int tty_fd, int vt, GuardedCrtc crtc) {
  SetGuardSignals();
  KeepOnly(commands, tty_fd, crtc.drm_fd);
  Message message{};
  for (;;) {
    const ssize_t got = read(commands, &message, sizeof message);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof message)) break;  // the program is gone
    if (message.kind == Kind::kGivenBack) _exit(0);
    if (message.kind == Kind::kCrtc) {
      const int drm_fd = crtc.drm_fd;
      crtc = message.crtc;
      crtc.drm_fd = drm_fd;
    }
  }
  PutCrtcBack(crtc);
  PutConsoleBack(tty_fd, vt);
  _exit(0);
}

std::uint64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

// The guard's end waited for, bounded: one stopped or stuck is killed.
void Reap(pid_t pid) {
  const std::uint64_t deadline = NowMs() + kEndMs;
  for (;;) {
    const pid_t ended = waitpid(pid, nullptr, WNOHANG);
    if (ended == pid || (ended < 0 && errno != EINTR)) return;
    if (NowMs() >= deadline) break;
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool ConsoleGuard::Start(int tty_fd, int vt, const GuardedCrtc* crtc) {
  if (pid_ > 0) return true;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  const GuardedCrtc copy = crtc != nullptr ? *crtc : GuardedCrtc{};
  const pid_t pid = fork();
  if (pid == 0) BecomeGuard(fds[0], tty_fd, vt, copy);
  close(fds[0]);
  if (pid < 0) {
    close(fds[1]);
    return false;
  }
  // An update that finds the pipe full is dropped rather than waited on.
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  pid_ = pid;
  pipe_ = fds[1];
  return true;
}

void ConsoleGuard::Tell(const GuardedCrtc& crtc) {
  if (pipe_ < 0) return;
  const Message message{Kind::kCrtc, crtc};
  const ssize_t put = write(pipe_, &message, sizeof message);
  (void)put;
}

void ConsoleGuard::End(bool given_back) {
  if (pid_ <= 0) return;
  if (given_back) {
    // Where it cannot be written, the guard puts back again what is back.
    const Message message{Kind::kGivenBack, {}};
    const ssize_t put = write(pipe_, &message, sizeof message);
    (void)put;
  }
  close(pipe_);
  pipe_ = -1;
  Reap(pid_);
  pid_ = -1;
}

}  // namespace barchart::platform
