/*
 * Reads the monotonic clock, which setting the system's time does not move, in whole milliseconds,
 * rounded down.
 */
#include "platform/console/terminal/clock.h"

#include <ctime>

namespace barchart::platform {

std::uint64_t MonotonicMs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace barchart::platform
