// The run's signal handlers and the emergency restore. Handlers only set
// flags (taken by RunSignals::Take); the one exception is a signal whose
// default ends the process and that is none of the run's own (see
// run_signals.h).
#include <errno.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstddef>

#include "platform/console/output/cut_output.h"
#include "platform/console/output/escapes.h"
#include "platform/console/terminal/restore_actions.h"
#include "platform/console/terminal/run_signals.h"
#include "platform/console/terminal/terminal_state.h"

namespace barchart::platform {
namespace {

volatile sig_atomic_t g_quit = 0;
volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_resume = 0;
volatile sig_atomic_t g_resize = 0;
// The self-pipe: its ends, and whether a handler has written it since it
// was last emptied.
int g_wake[2] = {-1, -1};
volatile sig_atomic_t g_woken = 0;

// The run's own signals: the ways out, stop and resume, resize, and the
// broken pipe, whose failed write is an error value like any other.
constexpr std::array kQuitSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::array kRunSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH, SIGPIPE};

// Every other signal whose default action ends the process: faults, aborts,
// timers, limits and the ones left to users. The real-time signals (whose
// default ends the process too) are added from SIGRTMIN to SIGRTMAX.
constexpr std::array kFatalSignals = {
    SIGSEGV,   SIGBUS,  SIGFPE,    SIGILL,  SIGABRT, SIGTRAP, SIGSYS, SIGUSR1,
    SIGUSR2,   SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// The dispositions found, by signal number, and which of them were replaced.
std::array<struct sigaction, NSIG> g_old_actions;
std::array<bool, NSIG> g_replaced{};
bool g_handlers_installed = false;

// The fatal signals' handler runs here, so that it still runs when the
// program's own stack is used up (a small stack limit, a runaway recursion).
alignas(16) std::array<std::byte, 64 * 1024> g_fatal_stack;

void OnQuit(int sig) {
  g_quit = sig;
  terminal_state::WakeLoop();
}
// Of a stop and a continue, only the later one stands: a SIGCONT that comes
// before the process has stopped itself calls the stop off, as the kernel
// drops a stop signal still pending when SIGCONT comes. Neither handler
// interrupts the other (see SetHandler).
void OnStop(int) {
  g_resume = 0;
  g_stop = 1;
  terminal_state::WakeLoop();
}
void OnResume(int) {
  g_stop = 0;
  g_resume = 1;
  terminal_state::WakeLoop();
}
void OnResize(int) {
  g_resize = 1;
  terminal_state::WakeLoop();
}

// Empties the self-pipe, where a handler has written it: before the flags
// are read, so that a flag set after this writes a byte that wakes the next
// sleep.
void EmptyWakePipe() {
  if (!g_woken) return;
  g_woken = 0;
  char bytes[64];
  while (read(g_wake[0], bytes, sizeof bytes) > 0) {
  }
}

// The terminal put back, then the signal's own default action: the process
// ends the way it would have, so the status still tells the caller which
// signal it was. Every signal is blocked while this runs; the one raised
// again is delivered with its default action when the handler returns (a
// fault comes back at once at the same instruction, now with the default).
void OnFatal(int sig) {
  EmergencyRestore();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(sig, &fallback, nullptr);
  raise(sig);
}

// Installs handler for sig, keeping the disposition found.
void SetHandler(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGTSTP);
  sigaddset(&action.sa_mask, SIGCONT);
  action.sa_flags = 0;  // no SA_RESTART: a wait must see the signal
  sigaction(sig, &action, &g_old_actions[static_cast<std::size_t>(sig)]);
  g_replaced[static_cast<std::size_t>(sig)] = true;
}

// Puts back the disposition found for sig, if it was replaced.
void RestoreFoundHandler(int sig) {
  const auto at = static_cast<std::size_t>(sig);
  if (!g_replaced[at]) return;
  sigaction(sig, &g_old_actions[at], nullptr);
  g_replaced[at] = false;
}

// Installs the fatal handler for sig, unless sig was found ignored: then it
// would not have ended the process, and it stays ignored.
void SetFatalHandler(int sig) {
  struct sigaction& old = g_old_actions[static_cast<std::size_t>(sig)];
  if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = OnFatal;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_ONSTACK;
  sigaction(sig, &action, nullptr);
  g_replaced[static_cast<std::size_t>(sig)] = true;
}

void (*HandlerFor(int sig))(int) {
  switch (sig) {
    case SIGTSTP: return OnStop;
    case SIGCONT: return OnResume;
    case SIGWINCH: return OnResize;
    case SIGPIPE: return SIG_IGN;
    default: return OnQuit;
  }
}

}  // namespace

namespace terminal_state {

void BlockRunSignals(sigset_t& old) {
  sigset_t block{};
  sigemptyset(&block);
  for (int sig : kQuitSignals) sigaddset(&block, sig);
  sigaddset(&block, SIGTSTP);
  sigaddset(&block, SIGCONT);
  sigaddset(&block, SIGWINCH);
  AddSwitchSignals(block);
  sigprocmask(SIG_BLOCK, &block, &old);
}

void WakeLoop() {
  const int saved_errno = errno;
  g_woken = 1;
  if (g_wake[1] >= 0) (void)!write(g_wake[1], "", 1);  // a full pipe wakes the sleep as well
  errno = saved_errno;
}

}  // namespace terminal_state

void EmergencyRestore() {
  const int fd = terminal_state::tty_fd;
  if (fd >= 0) {
    cut_output::EndCutPicture(fd);
    if (terminal_state::cursor_hidden &&
        write(fd, esc::kShowCursor.data(), esc::kShowCursor.size()) != static_cast<ssize_t>(esc::kShowCursor.size()))
      (void)cut_output::WriteOverUnread(fd, esc::kShowCursor);
  }
  RunRestoreActions();
  if (fd >= 0 && terminal_state::have_saved) {
    tcflush(fd, TCIFLUSH);
    tcsetattr(fd, TCSANOW, &terminal_state::saved_termios);
  }
}

void RunSignals::Install() {
  // Made once: the run's handlers write it for the rest of the process.
  if (g_wake[0] < 0 && pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  stack_t stack{};
  stack.ss_sp = g_fatal_stack.data();
  stack.ss_size = g_fatal_stack.size();
  sigaltstack(&stack, nullptr);
  for (int sig : kRunSignals) SetHandler(sig, HandlerFor(sig));
  for (int sig : kFatalSignals) SetFatalHandler(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) SetFatalHandler(sig);
  g_handlers_installed = true;
}

void RunSignals::Restore() {
  if (!g_handlers_installed) return;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGPIPE) RestoreFoundHandler(sig);
  g_handlers_installed = false;
}

void RunSignals::RestoreBrokenPipe() { RestoreFoundHandler(SIGPIPE); }

int RunSignals::WakeFd() { return g_wake[0]; }

PendingSignals RunSignals::Take() {
  EmptyWakePipe();
  PendingSignals taken;
  taken.quit = g_quit;
  if (g_stop == 0 && g_resume == 0 && g_resize == 0 && !terminal_state::SwitchNoted()) return taken;
  // Taken with the handlers held off, so that a stop and a continue are
  // never both taken: only the later one.
  sigset_t old{};
  terminal_state::BlockRunSignals(old);
  if (g_stop) {
    g_stop = 0;
    taken.stop = true;
  }
  if (g_resume) {
    g_resume = 0;
    taken.resume = true;
  }
  if (g_resize) {
    g_resize = 0;
    taken.resize = true;
  }
  terminal_state::TakeSwitches(taken);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return taken;
}

void RunSignals::NoteSwitchSignals(SwitchSignals signals) {
  terminal_state::NoteSwitchSignals(signals.release, signals.acquire);
}

void RunSignals::StopUnlessContinued() {
  // kill, not raise: raise holds every signal off around its own kill, and a
  // SIGCONT held off there would be dropped by the SIGSTOP that follows.
  if (g_resume == 0) kill(getpid(), SIGSTOP);
}

}  // namespace barchart::platform
