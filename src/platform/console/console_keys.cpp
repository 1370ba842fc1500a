// The console's keyboard: what the terminal sends read into the keyboard
// buffer through the key decoder, the key wait, the line input, and the wait
// for the answers to the start-up queries.
#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/console/console.h"

namespace barchart::platform {

void Console::OnKey(Key key) { keys_.Put(key); }

void Console::OnBreak() { pending_break_ = true; }

void Console::OnDeviceAttributes(const DeviceAttributes& attributes) { queries_.Answered(attributes); }

void Console::OnPixelSize(const PixelSizeReport& report) { queries_.Answered(report, size_); }

void Console::PumpInput() {
  if (!started_) return;
  // A read takes at most one batch of the buffer's (see KeyBuffer), which
  // is also small enough for the stack.
  std::uint8_t bytes[KeyBuffer::kReadBatch];
  for (std::size_t room = keys_.ReadRoom(); room > 0; room = keys_.ReadRoom()) {
    const long got = terminal_.ReadReady(bytes, std::min(sizeof bytes, room));
    if (got < 0) {
      // The terminal hung up: the run ends as for a signal from outside.
      EndAtOnce();
      return;
    }
    if (got == 0) break;
    const std::uint64_t now = MonotonicMs();
    for (long i = 0; i < got; ++i) decoder_.Push(bytes[i], now, *this);
  }
  if (const auto deadline = decoder_.Deadline()) {
    const std::uint64_t now = MonotonicMs();
    if (now >= *deadline) decoder_.Timeout(now, *this);
  }
  if (display_ != nullptr) display_->PumpEvents(*this);
}

int Console::SleepMs(std::optional<std::uint64_t> until_ms) const {
  // A wait sleeps at most a minute: every deadline here is a second or two
  // ahead, so the cap only keeps a wrong one within ppoll's int of
  // milliseconds, and costs at most a needless wake.
  constexpr std::uint64_t kMaxSleepMs = 60000;
  const std::uint64_t now = MonotonicMs();
  std::optional<std::uint64_t> wake = decoder_.Deadline();
  // A time already past wakes nobody: the decoder's deadline rules then.
  if (until_ms && *until_ms > now && (!wake || *until_ms < *wake)) wake = until_ms;
  if (!wake) return -1;
  return *wake > now ? static_cast<int>(std::min(*wake - now, kMaxSleepMs)) : 0;
}

void Console::WaitForInput(std::optional<std::uint64_t> until_ms) {
  Flush();
  // The settled answers are told only once what was read is shown: a key's
  // echo never waits on what the hook does. Until then the wait wakes for
  // the answers' bound where it is given no time of its own.
  CallOnAnswersSettled();
  const int timeout = SleepMs(until_ms ? until_ms : AnswersSettledWakeAt());
  terminal_.Wait(timeout, display_ != nullptr ? display_->EventFd() : -1);
}

Key Console::ReadKey() {
  if (display_ != nullptr) display_->Present();
  for (;;) {
    CheckInput();
    if (pending_break_ || !keys_.Empty()) break;
    WaitForInput(std::nullopt);
  }
  const Key key = keys_.Take().value_or(Key{});
  CheckBreak();
  return key;
}

std::int32_t Console::ReadInteger() {
  bool io_error = false;
  const std::int32_t value = reader_.ReadInteger(*this, *this, io_error);
  if (io_error) io_result_ = 106;
  return value;
}

std::uint8_t Console::TakeIoResult() {
  const std::uint8_t result = io_result_;
  io_result_ = 0;
  return result;
}

void Console::SendQueries(bool pixel_size) {
  if (!started_ || queries_.Asked()) return;
  WriteBytes(StartupQueries::Bytes(pixel_size));
  Flush();
  queries_.MarkAsked(MonotonicMs());
  decoder_.AwaitAnswers(*queries_.Due(), queries_.HardDue());
}

std::optional<DeviceAttributes> Console::AwaitAttributes() {
  AwaitStartupAnswers(AnswerWaitRule::kChart);
  return queries_.Attributes();
}

bool Console::AwaitBeside(SideWait& side, std::uint64_t until_ms) {
  for (;;) {
    CheckInput();
    if (side.Take(*this)) return true;
    if (MonotonicMs() >= until_ms) return false;
    const int timeout = SleepMs(until_ms);
    Flush();
    terminal_.Wait(timeout, side.Fd());
  }
}

void Console::AwaitStartupAnswers(AnswerWaitRule rule) {
  // Keys still in the buffer at the end are never taken; dropping them
  // makes room for the answer behind them.
  if (rule == AnswerWaitRule::kAtEnd) keys_.Clear();
  for (;;) {
    if (!AnswerWaitLooks(rule) || !AnswerWaitGoesOn(rule)) return;
    // The chart's bound, or the hand-back's.
    const std::uint64_t now = MonotonicMs();
    const std::optional<std::uint64_t> wake =
        rule == AnswerWaitRule::kChart ? queries_.WakeAt(now) : queries_.HandBackWakeAt(now);
    if (rule == AnswerWaitRule::kBeforeStop)
      terminal_.Wait(SleepMs(wake), -1);  // inside the signal handling the output is not touched
    else
      WaitForInput(wake);
  }
}

bool Console::AnswerWaitLooks(AnswerWaitRule rule) {
  if (rule == AnswerWaitRule::kChart) {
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
  const bool begun = decoder_.AnswerBegun();
  if (rule == AnswerWaitRule::kChart) return queries_.Outstanding(now, begun);
  if (rule == AnswerWaitRule::kBeforeStop && (!stop_stands_ || keys_.ReadRoom() == 0)) return false;
  return queries_.MayStillCome(now, begun);
}

}  // namespace barchart::platform
