// The 6-byte real: exponent byte biased by 129 (0 means zero), then a 39-bit
// fraction from its least significant byte up, the sign in bit 7 of byte 5.
// Only what the scaling needs: integer to real, division, truncation.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace barchart {

struct SixByteReal {
  std::array<std::uint8_t, 6> bytes{};

  bool IsZero() const { return bytes[0] == 0; }
  friend bool operator==(const SixByteReal&, const SixByteReal&) = default;
};

// Exact: every 32-bit integer fits the 40-bit significand.
SixByteReal RealFromInt(std::int32_t value);

// a / b rounded to the nearest 40-bit significand; nothing when b is zero
// (checked first: 0 / 0 gives nothing too).
std::optional<SixByteReal> RealDivide(const SixByteReal& a, const SixByteReal& b);

// The integer part, toward zero. The caller keeps within 32 bits.
std::int32_t RealTrunc(const SixByteReal& value);

// The divisor 100: 87h 00h 00h 00h 00h 48h.
inline constexpr SixByteReal kReal100{{0x87, 0x00, 0x00, 0x00, 0x00, 0x48}};

}  // namespace barchart
