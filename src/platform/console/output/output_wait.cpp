/*
 * Turns the time since bytes were last taken into a sleep limit: taken 400 ms ago leaves a Break
 * 600.
 */
#include "platform/console/output/output_wait.h"

namespace barchart::platform {

OutputWait::Step OutputWait::Next(std::uint64_t now_ms, bool break_pending) const {
  if (!break_pending) return {};
  const std::uint64_t until = taken_ms_ + kBreakStallMs;
  if (now_ms >= until) return {true, 0};
  return {false, static_cast<int>(until - now_ms)};
}

}  // namespace barchart::platform
