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
  const PendingSignals signals = TakeSignals();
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
  AwaitAnswersBeforeStop();
  if (phase_ == Phase::kAtOnce) return;  // a quit signal came meanwhile
  HandVtBack();                          // a stopped holder would block every console switch
  // In the output wait the cursor is not shown: that would land inside the
  // output still to come.
  if (at == SignalsAt::kCheck)
    HandTerminalBack();
  else
    terminal_.RestoreMode();
  raise(SIGSTOP);
  terminal_.ReapplyRawMode();
  TakeSignals();  // the SIGCONT that woke us
  continued_ = true;
}

// An answer still due would arrive while the terminal is handed back: the
// terminal would echo it, and the shell read it. So it is waited out first,
// within its bounds, reading as the key wait does: keys typed meanwhile stay
// in the buffer for after the continue. Only a quit signal cuts this short;
// what else comes is acted on after the continue.
void Console::AwaitAnswersBeforeStop() {
  while (AnswersOutstanding() && keys_.ReadRoom() > 0) {
    terminal_.Wait(SleepMs(queries_.WakeAt(MonotonicMs())), -1);
    PumpInput();
    const PendingSignals signals = TakeSignals();
    if (signals.quit != 0) {
      EndAtOnce();
      return;
    }
    if (signals.resize || signals.resume) refresh_due_ = true;
  }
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
