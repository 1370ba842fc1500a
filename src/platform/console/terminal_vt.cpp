// The Linux console's switches while a display holds the console in
// graphics mode: the kernel's two signals noted as flags like the run's
// others, and the emergency restore's part, the console back in text mode
// with automatic switching (both plain ioctls, safe in a signal handler).
#include <linux/kd.h>
#include <linux/vt.h>
#include <sys/ioctl.h>

#include <array>
#include <csignal>

#include "platform/console/run_signals.h"
#include "platform/console/terminal_state.h"

namespace barchart::platform {
namespace {

volatile sig_atomic_t g_vt_release = 0;
volatile sig_atomic_t g_vt_acquire = 0;

constexpr std::array kVtSignals = {RunSignals::kVtReleaseSignal, RunSignals::kVtAcquireSignal};
// What the two signals did before the console was held (the fatal handler,
// or a disposition found).
std::array<struct sigaction, kVtSignals.size()> g_before{};
bool g_held = false;

void OnVtRelease(int) {
  g_vt_release = 1;
  terminal_state::WakeLoop();
}
void OnVtAcquire(int) {
  g_vt_acquire = 1;
  terminal_state::WakeLoop();
}

}  // namespace

namespace terminal_state {

volatile sig_atomic_t vt_mode_to_restore = 0;

void AddVtSwitchSignals(sigset_t& set) {
  for (int sig : kVtSignals) sigaddset(&set, sig);
}

bool VtSwitchNoted() { return g_vt_release || g_vt_acquire; }

void TakeVtSwitches(PendingSignals& taken) {
  if (g_vt_release) {
    g_vt_release = 0;
    taken.vt_release = true;
  }
  if (g_vt_acquire) {
    g_vt_acquire = 0;
    taken.vt_acquire = true;
  }
}

void RestoreVtMode(int fd) {
  if (!vt_mode_to_restore || fd < 0) return;
  ioctl(fd, KDSETMODE, KD_TEXT);
  struct vt_mode automatic {};
  automatic.mode = VT_AUTO;
  ioctl(fd, VT_SETMODE, &automatic);
}

}  // namespace terminal_state

namespace terminal_state {

void HoldVtSwitches(bool held) {
  if (held == g_held) return;
  if (held) {
    for (std::size_t i = 0; i < kVtSignals.size(); ++i) {
      struct sigaction action {};
      action.sa_handler = kVtSignals[i] == RunSignals::kVtReleaseSignal ? OnVtRelease : OnVtAcquire;
      sigemptyset(&action.sa_mask);
      action.sa_flags = 0;  // no SA_RESTART: the key wait must see them
      sigaction(kVtSignals[i], &action, &g_before[i]);
    }
    terminal_state::vt_mode_to_restore = 1;
  } else {
    terminal_state::vt_mode_to_restore = 0;
    for (std::size_t i = 0; i < kVtSignals.size(); ++i) sigaction(kVtSignals[i], &g_before[i], nullptr);
    g_vt_release = 0;
    g_vt_acquire = 0;
  }
  g_held = held;
}

}  // namespace terminal_state

}  // namespace barchart::platform
