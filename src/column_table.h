// The one record of program state, and the run's other variables.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "six_byte_real.h"

namespace barchart {

inline constexpr int kCapacity = 5;

struct ColumnTable {
  std::uint8_t Count = 0;
  std::array<std::uint8_t, kCapacity + 1> Value{};   // indexed from 1
  std::array<std::uint8_t, kCapacity + 1> Height{};  // indexed from 1
  std::uint8_t MaxValue = 0;
  SixByteReal Scale{};
};

}  // namespace barchart
