// A display's switch signals (a Linux console held in graphics mode has the
// kernel send one when the screen is asked for elsewhere and one when it is
// back): noted as flags like the run's others while the display asks for
// them, instead of ending the run.
#include <array>
#include <csignal>

#include "platform/console/terminal/run_signals.h"
#include "platform/console/terminal/terminal_state.h"

namespace barchart::platform {
namespace {

volatile sig_atomic_t g_release = 0;
volatile sig_atomic_t g_acquire = 0;

// The signals noted now (0: none), and what each did before (the fatal
// handler, or a disposition found).
std::array<int, 2> g_noted{};
std::array<struct sigaction, 2> g_before{};

void OnRelease(int) {
  g_release = 1;
  terminal_state::WakeLoop();
}
void OnAcquire(int) {
  g_acquire = 1;
  terminal_state::WakeLoop();
}

constexpr std::array<void (*)(int), 2> kHandlers = {OnRelease, OnAcquire};

}  // namespace

namespace terminal_state {

void NoteSwitchSignals(int release, int acquire) {
  const std::array<int, 2> wanted = {release, acquire};
  if (wanted == g_noted) return;
  for (std::size_t i = 0; i < g_noted.size(); ++i)
    if (g_noted[i] != 0) sigaction(g_noted[i], &g_before[i], nullptr);
  g_release = 0;
  g_acquire = 0;
  g_noted = wanted;
  for (std::size_t i = 0; i < g_noted.size(); ++i) {
    if (g_noted[i] == 0) continue;
    struct sigaction action {};
    action.sa_handler = kHandlers[i];
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the key wait must see them
    sigaction(g_noted[i], &action, &g_before[i]);
  }
}

void AddSwitchSignals(sigset_t& set) {
  for (int sig : g_noted)
    if (sig != 0) sigaddset(&set, sig);
}

bool SwitchNoted() { return g_release || g_acquire; }

void TakeSwitches(PendingSignals& taken) {
  if (g_release) {
    g_release = 0;
    taken.switch_release = true;
  }
  if (g_acquire) {
    g_acquire = 0;
    taken.switch_acquire = true;
  }
}

}  // namespace terminal_state

}  // namespace barchart::platform
