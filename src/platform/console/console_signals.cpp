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
// take then is dropped), and a stop stops there (a picture being written is
// cut first and shown again after the continue, see StopUntilContinued);
// what else came is acted on at the next check, once the output is out.
// While a stop is being got ready, a stop or a continue only says whether
// it still stands (the later of the two).
bool Console::HandleSignals(SignalsAt at) {
  if (!started_) return true;
  const PendingSignals signals = TakeSignals();
  if (signals.quit != 0) {
    EndAtOnce();
    if (at == SignalsAt::kOutputWait) return false;
  }
  bool cut = false;
  if (signals.stop) {
    if (stopping_)
      stop_stands_ = true;
    else
      cut = StopUntilContinued(at);
  } else if (signals.resume) {
    terminal_.ReapplyRawMode();
    stop_stands_ = false;
  }
  if (signals.resize || signals.resume) refresh_due_ = true;
  if (at == SignalsAt::kCheck && (continued_ || refresh_due_)) CatchUp();
  return !cut;
}

// A SIGCONT that comes while the stop is got ready (an answer waited out,
// the output sent) means the person has continued already: the process
// does not stop then, and goes on as after a continue.
//
// In the output wait, a picture being written is cut: ended as a Break ends
// it (see DropUnsent), the rest dropped, the cursor shown; the continue then
// shows the picture again, whole. Other output goes on after the continue,
// and the cursor is not shown before it: that would land inside it. Gives
// whether the output was cut.
bool Console::StopUntilContinued(SignalsAt at) {
  stopping_ = true;
  stop_stands_ = true;
  bool cut = false;
  const auto stands = [this] { return stop_stands_ && phase_ != Phase::kAtOnce; };
  // An answer still to come would arrive while the terminal is handed back:
  // the terminal would echo it, and the shell read it. So it is waited out
  // first, keys typed meanwhile kept in the buffer for after the continue.
  AwaitStartupAnswers(AnswerWaitRule::kBeforeStop);
  if (stands()) {
    HandVtBack();  // a stopped holder would block every console switch
    cut = at == SignalsAt::kOutputWait && PictureOpen();
    if (cut) DropUnsent();
    if (at == SignalsAt::kCheck || cut) {
      ShowHiddenCursor();
      Flush();
    }
    continued_ = true;  // shown again at the next check, whatever happens now
    ReadTypedAhead();
    (void)HandleSignals(SignalsAt::kOutputWait);  // what came meanwhile
  }
  if (stands()) {
    terminal_.RestoreMode();
    terminal_.StopUnlessContinued();
    terminal_.ReapplyRawMode();
  }
  stopping_ = false;
  return cut;
}

// Giving the terminal back discards what is unread: keys typed ahead go
// into the buffer first, those still on their way through the terminal's
// line too (what comes within a few milliseconds of the last, for a tenth
// of a second at most).
void Console::ReadTypedAhead() {
  constexpr std::uint64_t kQuietMs = 10;
  constexpr std::uint64_t kLongestMs = 100;
  const std::uint64_t until = MonotonicMs() + kLongestMs;
  PumpInput();
  while (keys_.ReadRoom() > 0 && MonotonicMs() < until &&
         terminal_.Wait(static_cast<int>(kQuietMs), -1) == WaitResult::kReady)
    PumpInput();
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
