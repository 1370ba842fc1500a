// The signals of the run as the console acts on them: a quit signal ends the
// run, SIGTSTP stops it with the terminal handed back, SIGCONT and SIGWINCH
// show the screen again. The handlers only noted them (see terminal.h).
#include <algorithm>
#include <csignal>
#include <utility>

#include "platform/console/console.h"

namespace barchart::platform {

// At a check everything is acted on. In the output wait only what cannot
// wait is: a quit signal ends the run at once (what the terminal does not
// take then is dropped, and only then), and a stop stops there; what else
// came is acted on at the next check, once the output is out.
bool Console::HandleSignals(SignalsAt at) {
  if (!started_) return true;
  const PendingSignals signals = terminal_.TakeSignals();
  if (signals.quit != 0) {
    EndAtOnce();
    if (at == SignalsAt::kOutputWait) return false;
  }
  if (signals.stop)
    StopUntilContinued(at);
  else if (signals.resume)
    terminal_.ReapplyRawMode();
  if (signals.resize || signals.resume) refresh_due_ = true;
  if (at == SignalsAt::kCheck && (continued_ || refresh_due_)) CatchUp();
  return true;
}

void Console::StopUntilContinued(SignalsAt at) {
  // In the output wait the cursor is not shown: that would land inside the
  // output still to come.
  if (at == SignalsAt::kCheck)
    HandTerminalBack();
  else
    terminal_.RestoreMode();
  raise(SIGSTOP);
  terminal_.ReapplyRawMode();
  terminal_.TakeSignals();  // the SIGCONT that woke us
  continued_ = true;
}

void Console::CatchUp() {
  const bool continued = std::exchange(continued_, false);
  refresh_due_ = false;
  size_ = terminal_.Size();
  column_ = std::min(column_, size_.columns - 1);
  if (display_ != nullptr) {
    if (continued)
      display_->Resume();
    else
      display_->Refresh();
  }
  Flush();
}

}  // namespace barchart::platform
