#include "platform/console/input/keyboard.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/console/terminal/clock.h"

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
  queries_.Wait().SetBegun(decoder_.AnswerBegun());
  return true;
}

void Keyboard::MarkAsked(std::uint64_t now_ms, int attributes_due) {
  queries_.Wait().Ask(now_ms, attributes_due);
  decoder_.AwaitAnswers(*queries_.Wait().LatestStart(), queries_.Wait().AttributesDue());
}

}  // namespace barchart::platform
