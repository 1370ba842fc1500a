// The rule of the output wait, under time given by the caller.
//
// Output waits for the terminal however long it takes: a link that stalls
// and recovers gets every byte, in order. The one thing that gives up on a
// still terminal is a Break: it is acted on after the write-out, as at any
// check, so a picture being sent is finished first; but a terminal that
// takes nothing would keep that check from ever coming, so once it has taken
// nothing for kBreakStallMs the Break ends the wait. The measure starts again
// whenever the terminal takes bytes.
#pragma once

#include <cstdint>

namespace barchart::platform {

class OutputWait {
 public:
  static constexpr std::uint64_t kBreakStallMs = 1000;

  // A write-out begun at now_ms.
  explicit OutputWait(std::uint64_t now_ms) : taken_ms_(now_ms) {}
  // The terminal took bytes at now_ms.
  void Taken(std::uint64_t now_ms) { taken_ms_ = now_ms; }

  struct Step {
    bool give_up = false;  // a Break ends the wait now
    int timeout_ms = -1;   // else how long to sleep at most (-1: no limit)
  };
  // What the wait does at now_ms, with or without a Break pending.
  Step Next(std::uint64_t now_ms, bool break_pending) const;

 private:
  std::uint64_t taken_ms_;  // when the terminal last took bytes
};

}  // namespace barchart::platform
