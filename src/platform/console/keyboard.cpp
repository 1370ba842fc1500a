#include "platform/console/keyboard.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace barchart::platform {

bool Keyboard::ReadFrom(Terminal& terminal, TerminalSize cells) {
  cells_ = cells;
  // A read takes at most one batch of the buffer's (see KeyBuffer), which
  // is also small enough for the stack.
  std::uint8_t bytes[KeyBuffer::kReadBatch];
  for (std::size_t room = keys_.ReadRoom(); room > 0; room = keys_.ReadRoom()) {
    const long got = terminal.ReadReady(bytes, std::min(sizeof bytes, room));
    if (got < 0) return false;
    if (got == 0) break;
    const std::uint64_t now = MonotonicMs();
    for (long i = 0; i < got; ++i) decoder_.Push(bytes[i], now, *this);
  }
  if (const auto deadline = decoder_.Deadline()) {
    const std::uint64_t now = MonotonicMs();
    if (now >= *deadline) decoder_.Timeout(now, *this);
  }
  return true;
}

int Keyboard::SleepMs(std::optional<std::uint64_t> until_ms) const {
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

void Keyboard::MarkAsked(std::uint64_t now_ms, int attributes_answers) {
  queries_.MarkAsked(now_ms, attributes_answers);
  decoder_.AwaitAnswers(*queries_.HardDue(), attributes_answers);
}

}  // namespace barchart::platform
