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

#include "platform/console/output/escapes.h"
#include "platform/console/terminal/clock.h"
#include "platform/console/terminal/restore_actions.h"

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
  (void)NoteSignals(SignalsAt::kCheck);
  ActAtCheck();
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
  // Keys still in the buffer at the end are never taken; dropping them
  // makes room for an answer behind them.
  keyboard_.Clear();
  for (;;) {
    const Woke woke = Await({WaitFor::kAnswersAtEnd, std::nullopt});
    if (woke != Woke::kSleepDue) break;
    Flush();
  }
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
  if (AnswersSettledDue()) std::exchange(on_settled_, nullptr)(keyboard_.Queries().Attributes());
}

bool Console::AnswersSettledDue() const {
  return on_settled_ != nullptr && phase_ == Phase::kRunning &&
         keyboard_.Answers().Over(AnswerWait::Purpose::kResult, MonotonicMs());
}

void Console::SetVtSwitchHook(VtSwitchHook* hook, SwitchSignals signals) {
  vt_hook_ = hook;
  signals_.NoteSwitchSignals(hook != nullptr ? signals : SwitchSignals{});
}

void Console::HandVtBack() {
  if (vt_hook_ != nullptr) vt_hook_->HandBack();
  RunRestoreActions();  // what a display registered and has not put back itself
}

PendingSignals Console::TakeSignals() {
  const PendingSignals taken = signals_.Take();
  if (vt_hook_ == nullptr) return taken;
  // Coming back is answered first: a switch away may follow it at once.
  if (taken.switch_acquire) {
    vt_hook_->Acquire();
    refresh_due_ = true;
  }
  if (taken.switch_release && vt_hook_ != nullptr) {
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
  const std::uint64_t now = MonotonicMs();
  const OutputWait::Step step = wait.Next(now, keyboard_.BreakPending());
  if (step.give_up) {
    const bool running = phase_ == Phase::kRunning;
    MoveTo(Phase::kCutByBreak);
    if (running) {
      output_.DropUnsent();
      EndByBreak();
    }
    return false;  // the last write-out shows the Break
  }
  std::optional<std::uint64_t> until;
  if (step.timeout_ms >= 0) until = now + static_cast<std::uint64_t>(step.timeout_ms);
  const Woke woke = Await({WaitFor::kTerminal, until});
  if (woke == Woke::kCut) return false;
  // A stop stops here: a picture being written is cut first and shown again
  // after the continue (see RunStop); what else came is acted on at the
  // next check, once the output is out.
  if (woke == Woke::kCheckDue) return !RunStop(SignalsAt::kOutputWait);
  return true;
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

Key Console::ReadKey() {
  if (display_ != nullptr) display_->Present();
  for (Woke woke = Await({WaitFor::kKey, std::nullopt}); woke != Woke::kDone;
       woke = Await({WaitFor::kKey, std::nullopt}))
    BetweenWaits(woke, WaitFor::kKey);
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

std::optional<DeviceAttributes> Console::AwaitAttributes() {
  for (Woke woke = Await({WaitFor::kAnswers, std::nullopt}); woke != Woke::kDone;
       woke = Await({WaitFor::kAnswers, std::nullopt}))
    BetweenWaits(woke, WaitFor::kAnswers);
  return keyboard_.Queries().Attributes();
}

bool Console::AwaitBeside(SideWait& side, std::uint64_t until_ms) {
  for (;;) {
    const Woke woke = Await({WaitFor::kBeside, until_ms, &side});
    if (woke == Woke::kDone) return true;
    if (woke == Woke::kTimedOut) return false;
    BetweenWaits(woke, WaitFor::kBeside);
  }
}

void Console::BetweenWaits(Woke woke, WaitFor what) {
  if (woke == Woke::kCheckDue) ActAtCheck();
  if (woke != Woke::kSleepDue) return;
  Flush();
  // The settled answers are told only once what was read is shown: a key's
  // echo never waits on what the hook does.
  if (what == WaitFor::kKey || what == WaitFor::kAnswers) CallOnAnswersSettled();
}

void Console::ActAtCheck() {
  if (stop_.wanted) (void)RunStop(SignalsAt::kCheck);
  if (continued_ || refresh_due_) CatchUp();
}

// The one loop. A wait's time is over only after its look: what arrived by
// then still counts.
Console::Woke Console::Await(const Wait& wait) {
  const WaitDepth depth(wait_depth_);
  bool slept = false;
  Woken woken = Woken::kTime;
  for (;;) {
    if (!Look(wait)) return Woke::kCut;
    if (const std::optional<Woke> over = Over(wait, slept, woken)) return *over;
    if (SleepDue(wait.what)) return Woke::kSleepDue;
    if (sleep_hook_ != nullptr) sleep_hook_(wait.what);
    const bool decoder = wait.what != WaitFor::kTerminal && wait.what != WaitFor::kTypedAhead;
    woken = Sleep(WatchFor(wait),
                  SleepUntil(MonotonicMs(), WaitDeadline(wait), decoder ? keyboard_.Deadline() : std::nullopt));
    slept = true;
  }
}

// The look, by the wait's rules. The key wait, the answers' wait and the
// wait beside a display's process look as a Break check does: a stop or a
// catch-up is their caller's to make, at once. The output wait, and a stop
// being got ready, act only on what cannot wait (see NoteSignals). At the
// end only a quit signal counts; the keys still coming before a stop take
// no signal at all (one ends their wait, see Over).
bool Console::Look(const Wait& wait) {
  switch (wait.what) {
    case WaitFor::kKey:
    case WaitFor::kAnswers:
    case WaitFor::kBeside: PumpInput(); return NoteSignals(SignalsAt::kCheck);
    case WaitFor::kTerminal:
      if (keyboard_.ReadRoom() > 0) PumpInput();
      return NoteSignals(SignalsAt::kOutputWait);
    case WaitFor::kBeforeStop: PumpInput(); return NoteSignals(SignalsAt::kOutputWait);
    case WaitFor::kAnswersAtEnd: PumpInput(); return TakeSignals().quit == 0;
    case WaitFor::kTypedAhead: PumpInput(); return true;
  }
  return true;
}

std::optional<Console::Woke> Console::Over(const Wait& wait, bool slept, Woken woken) {
  const std::uint64_t now = MonotonicMs();
  const bool at_check = wait.what == WaitFor::kKey || wait.what == WaitFor::kAnswers || wait.what == WaitFor::kBeside;
  if (at_check && (stop_.wanted || continued_ || refresh_due_)) return Woke::kCheckDue;
  AnswerWait& answers = keyboard_.Answers();
  bool done = false;
  switch (wait.what) {
    case WaitFor::kKey: done = keyboard_.BreakPending() || !keyboard_.Empty(); break;
    case WaitFor::kAnswers:
      answers.GiveUpIfOver(now);
      done = phase_ == Phase::kAtOnce || answers.Over(AnswerWait::Purpose::kResult, now);
      break;
    case WaitFor::kBeside: done = wait.side->Take(keyboard_.Sink()); break;
    case WaitFor::kTerminal:
      if (stop_.wanted) return Woke::kCheckDue;
      // A Break read at the look gives the wait a time of its own: back to
      // the output, which asks for it.
      done = slept || (keyboard_.BreakPending() && !wait.until);
      break;
    case WaitFor::kBeforeStop:
      done = phase_ == Phase::kAtOnce || !stop_.stands || keyboard_.ReadRoom() == 0 ||
             answers.Over(AnswerWait::Purpose::kHandBack, now);
      break;
    case WaitFor::kAnswersAtEnd:
      done = phase_ == Phase::kAtOnce || answers.Over(AnswerWait::Purpose::kHandBack, now);
      break;
    case WaitFor::kTypedAhead: done = keyboard_.ReadRoom() == 0 || (slept && woken != Woken::kDescriptor); break;
  }
  if (done) return Woke::kDone;
  if (wait.until && now >= *wait.until) return Woke::kTimedOut;
  return std::nullopt;
}

// Before the key wait, the answers' wait, the wait beside a display's
// process and the end's wait sleep, the output is sent (the key wait's and
// the answers' wait's tell the settled answers too); inside the output wait
// and the stop the output is not touched.
bool Console::SleepDue(WaitFor what) const {
  switch (what) {
    case WaitFor::kKey:
    case WaitFor::kAnswers: return output_.Pending() || AnswersSettledDue();
    case WaitFor::kBeside:
    case WaitFor::kAnswersAtEnd: return output_.Pending();
    default: return false;
  }
}

// The wait's own deadline: the answers' for the waits on them (the key
// wait's while the settled answers are still to be told), the hand-back's
// before a stop and at the end, the given time for the rest; the keys
// still coming before a stop wait for quiet, a few milliseconds.
std::optional<std::uint64_t> Console::WaitDeadline(const Wait& wait) const {
  constexpr std::uint64_t kQuietMs = 10;
  const AnswerWait& answers = keyboard_.Answers();
  switch (wait.what) {
    case WaitFor::kKey:
      if (on_settled_ == nullptr) return std::nullopt;
      return answers.Deadline(AnswerWait::Purpose::kResult);
    case WaitFor::kAnswers: return answers.Deadline(AnswerWait::Purpose::kResult);
    case WaitFor::kBeforeStop:
    case WaitFor::kAnswersAtEnd: return answers.Deadline(AnswerWait::Purpose::kHandBack);
    case WaitFor::kTypedAhead: return MonotonicMs() + kQuietMs;
    default: return wait.until;
  }
}

Watch Console::WatchFor(const Wait& wait) const {
  Watch watch;
  watch.terminal_fd = terminal_.fd();
  watch.wake_fd = RunSignals::WakeFd();
  switch (wait.what) {
    case WaitFor::kKey:
    case WaitFor::kAnswers:
    case WaitFor::kAnswersAtEnd: watch.extra_fd = display_ != nullptr ? display_->EventFd() : -1; break;
    case WaitFor::kBeside: watch.extra_fd = wait.side->Fd(); break;
    case WaitFor::kTerminal:
      watch.input = keyboard_.ReadRoom() > 0;
      watch.output = true;
      break;
    default: break;
  }
  return watch;
}

void Console::SendQueries(bool pixel_size, std::string_view behind) {
  if (!started_ || keyboard_.Queries().Wait().phase() != AnswerWait::Phase::kNotAsked) return;
  WriteBytes(behind);
  WriteBytes(StartupQueries::Bytes(pixel_size));
  Flush();
  keyboard_.MarkAsked(MonotonicMs(), behind.empty() ? 1 : 2);
}

// At a check everything is acted on; in the output wait and while a stop is
// got ready only what cannot wait is: a quit signal ends the run at once
// (what the terminal does not take then is dropped) and calls off any stop,
// and a stop is made by the wait's caller (see AwaitTerminal); what else came
// is acted on at the next check, once the output is out. While a stop is
// being got ready, a stop or a continue only says whether it still stands
// (the later of the two).
bool Console::NoteSignals(SignalsAt at) {
  if (!started_) return true;
  const PendingSignals signals = TakeSignals();
  if (signals.quit != 0) {
    stop_.wanted = false;
    EndAtOnce();
    if (at == SignalsAt::kOutputWait) return false;
  }
  if (signals.stop) {
    if (stop_.getting_ready)
      stop_.stands = true;
    else
      stop_.wanted = phase_ != Phase::kAtOnce;
  } else if (signals.resume) {
    terminal_.ReapplyRawMode();
    stop_.stands = false;
  }
  if (signals.resize || signals.resume) refresh_due_ = true;
  return true;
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
bool Console::RunStop(SignalsAt at) {
  stop_ = {false, true, true};
  bool cut = false;
  const auto stands = [this] { return stop_.stands && phase_ != Phase::kAtOnce; };
  // An answer still to come would arrive while the terminal is handed back:
  // the terminal would echo it, and the shell read it. So it is waited out
  // first, keys typed meanwhile kept in the buffer for after the continue.
  (void)Await({WaitFor::kBeforeStop, std::nullopt});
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
    (void)NoteSignals(SignalsAt::kOutputWait);  // what came meanwhile
  }
  if (stands()) {
    terminal_.RestoreMode();
    signals_.StopUnlessContinued();
    terminal_.ReapplyRawMode();
  }
  stop_.getting_ready = false;
  return cut;
}

// Giving the terminal back discards what is unread: keys typed ahead go
// into the buffer first, those still on their way through the terminal's
// line too (what comes within a few milliseconds of the last, for a tenth
// of a second at most).
void Console::ReadTypedAhead() {
  constexpr std::uint64_t kLongestMs = 100;
  (void)Await({WaitFor::kTypedAhead, MonotonicMs() + kLongestMs});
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
