#include "platform/console/console.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/console/escapes.h"

namespace barchart::platform {

Console& TheConsole() {
  static Console console;
  return console;
}

bool Console::Start(StartError& error) {
  if (const int failed = terminal_.Open(); failed != 0) {
    error = {StartError::Kind::kCannotOpen, failed};
    return false;
  }
  return StartOn(terminal_.fd(), error);
}

bool Console::StartOn(int fd, StartError& error) {
  terminal_.Adopt(fd);
  if (!terminal_.EnterRawMode()) {
    error = {StartError::Kind::kNoSettings, 0};
    return false;
  }
  terminal_.InstallSignalHandlers();
  size_ = terminal_.Size();
  // Room for a picture's bytes at once, where there is memory for it; the
  // output manages without.
  (void)out_.Reserve(4096);
  started_ = true;
  return true;
}

void Console::CheckInput() {
  PumpInput();
  HandleSignals(SignalsAt::kCheck);
}

void Console::CheckBreak() {
  CheckInput();
  // Once the run is ending, the last write-out makes the last check itself.
  if (pending_break_ && phase_ == Phase::kRunning) EndByBreak();
}

void Console::MoveTo(Phase phase) {
  assert(phase >= phase_ && "the way to the end only moves forward");
  phase_ = std::max(phase_, phase);
}

void Console::ShowBreak() {
  keys_.Clear();  // keys typed before the Break are never read
  // Written while the Break is still pending, so that a terminal that takes
  // nothing is given up on after a second (see OutputWait); where that cut
  // it, written again as what must reach the terminal.
  for (int tries = 0; tries < 2; ++tries) {
    const bool waits = OutputWaits();
    for (char c : std::string_view("^C\r\n")) PutScreen(static_cast<std::uint8_t>(c));
    Flush();
    if (!waits || OutputWaits()) break;
  }
  pending_break_ = false;
}

void Console::EndByBreak() {
  ShowBreak();
  // A Break that gave up on the output wait has cut it for good.
  if (phase_ == Phase::kRunning) MoveTo(Phase::kEnding);
  CallEndOfRun(255);
}

void Console::EndAtOnce() {
  const bool running = phase_ == Phase::kRunning;
  MoveTo(Phase::kAtOnce);
  if (running) CallEndOfRun(255);
}

void Console::CallEndOfRun(std::uint8_t exit_code) {
  assert(end_of_run_ != nullptr && "SetEndOfRun comes with the start");
  end_of_run_(exit_code);
  std::abort();  // the end of the run does not come back
}

bool Console::WriteOutLast() {
  if (!started_) return false;
  if (phase_ != Phase::kRunning) {
    // Already on the way out (a Break, a quit signal, or this very write-out
    // met again): only what is collected still goes out.
    PutCollected();
    Flush();
    return false;
  }
  MoveTo(Phase::kEnding);
  PutCollected();
  Flush();
  CheckInput();
  if (!pending_break_) return false;
  ShowBreak();
  return true;
}

void Console::PutTerminalBackAtEnd() {
  if (!started_) return;
  Flush();
  AwaitStartupAnswers(AnswerWaitRule::kAtEnd);
  HandVtBack();
  HandTerminalBack();
  terminal_.RestoreSignalHandlers();
}

void Console::HandTerminalBack() {
  ShowHiddenCursor();
  Flush();
  terminal_.RestoreMode();
}

void Console::HideCursor() {
  WriteBytes(esc::kHideCursor);
  terminal_.SetCursorHidden(true);
}

void Console::ShowCursor() {
  WriteBytes(esc::kShowCursor);
  terminal_.SetCursorHidden(false);
}

void Console::ShowHiddenCursor() {
  if (terminal_.CursorHidden()) ShowCursor();
}

void Console::SetOnAnswersSettled(AnswersSettled on_settled) {
  on_settled_ = on_settled;
  CallOnAnswersSettled();
}

void Console::CallOnAnswersSettled() {
  if (on_settled_ == nullptr || phase_ != Phase::kRunning) return;
  if (!queries_.Settled(MonotonicMs(), decoder_.AnswerBegun())) return;
  std::exchange(on_settled_, nullptr)(queries_.Attributes());
}

std::optional<std::uint64_t> Console::AnswersSettledWakeAt() const {
  if (on_settled_ == nullptr) return std::nullopt;
  return queries_.WakeAt(MonotonicMs());
}

void Console::SetVtSwitchHook(VtSwitchHook* hook) {
  vt_hook_ = hook;
  terminal_.SetVtHeld(hook != nullptr);
}

void Console::HandVtBack() {
  if (vt_hook_ != nullptr) vt_hook_->HandBack();
}

PendingSignals Console::TakeSignals() {
  const PendingSignals taken = terminal_.TakeSignals();
  if (vt_hook_ == nullptr) return taken;
  // Coming back is answered first: a switch away may follow it at once.
  if (taken.vt_acquire) {
    vt_hook_->Acquire();
    refresh_due_ = true;
  }
  if (taken.vt_release && vt_hook_ != nullptr) {
    vt_hook_->Release();
    refresh_due_ = true;
  }
  return taken;
}

}  // namespace barchart::platform
