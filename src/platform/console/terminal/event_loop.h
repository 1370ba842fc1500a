// The one place the run sleeps: one poll over the terminal, what a display
// waits on beside it (its events, its process's pipe) and the self-pipe the
// run's signal handlers write (RunSignals::WakeFd), until a deadline.
//
// Every wait of the console (console.h, Console::Await) is a loop of a look
// and a sleep here; nothing done at a look sleeps, and no wait is entered
// from inside another (WaitDepth asserts it).
#pragma once

#include <cassert>
#include <cstdint>
#include <optional>

namespace barchart::platform {

// What a sleep watches.
struct Watch {
  int terminal_fd = -1;
  bool input = true;    // the terminal has bytes to read
  bool output = false;  // the terminal takes bytes
  int extra_fd = -1;    // beside the terminal: ready to read (-1: none)
  int wake_fd = -1;     // the run's signals (-1: none)
};

// How a sleep ended.
enum class Woken : std::uint8_t {
  kTime,        // the deadline passed
  kSignal,      // a signal of the run came (the self-pipe)
  kDescriptor,  // the terminal or the descriptor beside it is ready
};

// Sleeps until something watched is ready or until_ms passes (nothing: no
// limit). A descriptor in error counts as ready: the read or write after it
// meets what is wrong and reports it as its own error value.
Woken Sleep(const Watch& watch, std::optional<std::uint64_t> until_ms);

// Until when a sleep lasts: the earlier of a wait's own deadline and the
// decoder's (a lone Esc, a sequence begun), nothing where neither is given.
// A wait's time already past wakes nobody: the decoder's deadline rules
// then.
std::optional<std::uint64_t> SleepUntil(std::uint64_t now_ms, std::optional<std::uint64_t> wait_ms,
                                        std::optional<std::uint64_t> decoder_ms);

// The waits under way: one at most.
class WaitDepth {
 public:
  explicit WaitDepth(int& depth) : depth_(depth) {
    assert(depth_ == 0 && "no wait is entered from inside another");
    ++depth_;
  }
  ~WaitDepth() { --depth_; }
  WaitDepth(const WaitDepth&) = delete;
  WaitDepth& operator=(const WaitDepth&) = delete;

 private:
  int& depth_;
};

}  // namespace barchart::platform
