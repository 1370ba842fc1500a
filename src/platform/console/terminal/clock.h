// The run's clock: milliseconds of CLOCK_MONOTONIC, which the waits' deadlines
// and the key decoder's explicit time count in.
#pragma once

#include <cstdint>

namespace barchart::platform {

std::uint64_t MonotonicMs();

}  // namespace barchart::platform
