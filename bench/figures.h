// What the benchmarks make their figures with: the time since a moment, and
// the middle of a set of measures.
#pragma once

#include <algorithm>
#include <chrono>
#include <type_traits>
#include <vector>

namespace barchart::bench {

using Clock = std::chrono::steady_clock;

inline double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The middle value of v, or if_empty when there is none.
template <typename T>
T Median(std::vector<T> v, std::type_identity_t<T> if_empty) {
  if (v.empty()) return if_empty;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace barchart::bench
