// The console's parts, put together: start-up, the text and the displays'
// bytes, the keyboard and the waits (the key wait, the line input, the wait
// for the start-up answers, the wait beside a display's process), the
// signals of the run, and the way to the end.
#include "platform/console/console.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
  signals_.Install();
  size_ = terminal_.Size();
  screen_.SetColumns(size_.columns);
  // Room for a picture's bytes at once, where there is memory for it; the
  // output manages without.
  (void)output_.Reserve(4096);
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
  if (keyboard_.BreakPending() && phase_ == Phase::kRunning) EndByBreak();
}

void Console::MoveTo(Phase phase) {
  assert(phase >= phase_ && "the way to the end only moves forward");
  phase_ = std::max(phase_, phase);
}

void Console::ShowBreak() {
  keyboard_.Clear();  // keys typed before the Break are never read
  // Written while the Break is still pending, so that a terminal that takes
  // nothing is given up on after a second (see OutputWait); where that cut
  // it, written again as what must reach the terminal.
  for (int tries = 0; tries < 2; ++tries) {
    const bool waits = OutputWaits();
    for (char c : std::string_view("^C\r\n")) screen_.Put(static_cast<std::uint8_t>(c));
    Flush();
    if (!waits || OutputWaits()) break;
  }
  keyboard_.TakeBreak();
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
    screen_.PutCollected();
    Flush();
    return false;
  }
  MoveTo(Phase::kEnding);
  screen_.PutCollected();
  Flush();
  CheckInput();
  if (!keyboard_.BreakPending()) return false;
  ShowBreak();
  return true;
}

void Console::PutTerminalBackAtEnd() {
  if (!started_) return;
  Flush();
  AwaitStartupAnswers(AnswerWaitRule::kAtEnd);
  HandVtBack();
  HandTerminalBack();
  signals_.Restore();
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
  if (!keyboard_.AnswersSettled(MonotonicMs())) return;
  std::exchange(on_settled_, nullptr)(keyboard_.Queries().Attributes());
}

std::optional<std::uint64_t> Console::AnswersSettledWakeAt() const {
  if (on_settled_ == nullptr) return std::nullopt;
  return keyboard_.Queries().WakeAt(MonotonicMs());
}

void Console::SetVtSwitchHook(VtSwitchHook* hook) {
  vt_hook_ = hook;
  signals_.SetVtHeld(hook != nullptr);
}

void Console::HandVtBack() {
  if (vt_hook_ != nullptr) vt_hook_->HandBack();
}

PendingSignals Console::TakeSignals() {
  const PendingSignals taken = signals_.Take();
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

// The text screen and the displays' bytes.

void Console::Write(std::string_view text) {
  for (char c : text) {
    if (screen_.Collect(c)) continue;
    WriteOut();
    (void)screen_.Collect(c);
  }
}

void Console::WriteInteger(std::int32_t value) {
  char digits[12];
  int n = 0;
  // Work on the magnitude as unsigned, so the most negative value is fine.
  std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[n++] = '-';
  std::reverse(digits, digits + n);
  Write(std::string_view(digits, static_cast<std::size_t>(n)));
}

void Console::WriteLn() {
  Write("\r\n");
  WriteOut();
}

void Console::WriteOut() {
  screen_.PutCollected();
  Flush();
  CheckBreak();
}

void Console::WriteBytes(std::string_view bytes) { output_.Put(bytes); }

void Console::Flush() { output_.Flush(); }

// The output wait's sleep: the keys read and the signals seen meanwhile, a
// Break noted at once; and where it has waited long enough on a terminal
// that takes nothing, the Break gives up on it.
bool Console::AwaitTerminal(const OutputWait& wait) {
  const OutputWait::Step step = wait.Next(MonotonicMs(), keyboard_.BreakPending());
  if (step.give_up) {
    const bool running = phase_ == Phase::kRunning;
    MoveTo(Phase::kCutByBreak);
    if (running) {
      output_.DropUnsent();
      EndByBreak();
    }
    return false;  // the last write-out shows the Break
  }
  const bool room = keyboard_.ReadRoom() > 0;
  terminal_.Wait(step.timeout_ms, -1, room, true);
  if (room) PumpInput();
  return HandleSignals(SignalsAt::kOutputWait);
}

TerminalSize Console::Size() const { return keyboard_.Queries().WithPixels(size_); }

bool Console::TrueColour() const {
  const char* colorterm = std::getenv("COLORTERM");
  return colorterm != nullptr && (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0);
}

// The keyboard and the waits.

void Console::PumpInput() {
  if (!started_) return;
  if (!keyboard_.ReadFrom(terminal_, size_)) {
    // The terminal hung up: the run ends as for a signal from outside.
    EndAtOnce();
    return;
  }
  if (display_ != nullptr) display_->PumpEvents(keyboard_.Sink());
}

void Console::WaitForInput(std::optional<std::uint64_t> until_ms) {
  Flush();
  // The settled answers are told only once what was read is shown: a key's
  // echo never waits on what the hook does. Until then the wait wakes for
  // the answers' bound where it is given no time of its own.
  CallOnAnswersSettled();
  const int timeout = keyboard_.SleepMs(until_ms ? until_ms : AnswersSettledWakeAt());
  terminal_.Wait(timeout, display_ != nullptr ? display_->EventFd() : -1);
}

Key Console::ReadKey() {
  if (display_ != nullptr) display_->Present();
  for (;;) {
    CheckInput();
    if (keyboard_.BreakPending() || !keyboard_.Empty()) break;
    WaitForInput(std::nullopt);
  }
  const Key key = keyboard_.Take().value_or(Key{});
  CheckBreak();
  return key;
}

std::int32_t Console::ReadInteger() {
  bool io_error = false;
  const std::int32_t value = reader_.ReadInteger(*this, screen_, io_error);
  if (io_error) io_result_ = 106;
  return value;
}

std::uint8_t Console::TakeIoResult() {
  const std::uint8_t result = io_result_;
  io_result_ = 0;
  return result;
}

void Console::SendQueries(bool pixel_size, std::string_view behind) {
  if (!started_ || keyboard_.Queries().Asked()) return;
  behind_asked_ = !behind.empty();
  WriteBytes(behind);
  WriteBytes(StartupQueries::Bytes(pixel_size));
  Flush();
  keyboard_.MarkAsked(MonotonicMs(), behind_asked_ ? 2 : 1);
}

std::optional<DeviceAttributes> Console::AwaitAttributes() {
  AwaitStartupAnswers(AnswerWaitRule::kUntilAnswered);
  return keyboard_.Queries().Attributes();
}

bool Console::AwaitBeside(SideWait& side, std::uint64_t until_ms) {
  for (;;) {
    CheckInput();
    if (side.Take(keyboard_.Sink())) return true;
    if (MonotonicMs() >= until_ms) return false;
    const int timeout = keyboard_.SleepMs(until_ms);
    Flush();
    terminal_.Wait(timeout, side.Fd());
  }
}

void Console::AwaitStartupAnswers(AnswerWaitRule rule) {
  // Keys still in the buffer at the end are never taken; dropping them
  // makes room for the answer behind them.
  if (rule == AnswerWaitRule::kAtEnd) keyboard_.Clear();
  for (;;) {
    if (!AnswerWaitLooks(rule) || !AnswerWaitGoesOn(rule)) return;
    // The answers' bound, or the hand-back's.
    const std::uint64_t now = MonotonicMs();
    const std::optional<std::uint64_t> wake = rule == AnswerWaitRule::kUntilAnswered
                                                  ? keyboard_.Queries().WakeAt(now)
                                                  : keyboard_.Queries().HandBackWakeAt(now);
    if (rule == AnswerWaitRule::kBeforeStop)
      terminal_.Wait(keyboard_.SleepMs(wake), -1);  // inside the signal handling the output is not touched
    else
      WaitForInput(wake);
  }
}

bool Console::AnswerWaitLooks(AnswerWaitRule rule) {
  if (rule == AnswerWaitRule::kUntilAnswered) {
    CheckInput();
    return true;
  }
  PumpInput();
  if (rule == AnswerWaitRule::kBeforeStop) return HandleSignals(SignalsAt::kOutputWait);
  return TakeSignals().quit == 0;
}

bool Console::AnswerWaitGoesOn(AnswerWaitRule rule) {
  if (phase_ == Phase::kAtOnce) return false;
  const std::uint64_t now = MonotonicMs();
  if (rule == AnswerWaitRule::kUntilAnswered) return keyboard_.AnswersOutstanding(now);
  if (rule == AnswerWaitRule::kBeforeStop && (!stop_stands_ || keyboard_.ReadRoom() == 0)) return false;
  return keyboard_.AnswerMayStillCome(now);
}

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
// it (see TerminalOutput::DropUnsent), the rest dropped, the cursor shown;
// the continue then shows the picture again, whole. Other output goes on
// after the continue, and the cursor is not shown before it: that would land
// inside it. Gives whether the output was cut.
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
    cut = at == SignalsAt::kOutputWait && output_.PictureOpen();
    if (cut) output_.DropUnsent();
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
    signals_.StopUnlessContinued();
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
  while (keyboard_.ReadRoom() > 0 && MonotonicMs() < until && terminal_.Wait(static_cast<int>(kQuietMs), -1))
    PumpInput();
}

void Console::CatchUp() {
  const bool continued = std::exchange(continued_, false);
  refresh_due_ = false;
  size_ = terminal_.Size();
  screen_.SetColumns(size_.columns);
  if (display_ != nullptr) {
    if (continued)
      display_->Resume();
    else
      display_->Refresh();
  }
  Flush();
}

}  // namespace barchart::platform
