/*
 * Checks the arithmetic on six-byte reals bit by bit: conversion from an integer, truncation back
 * to one, and division. The first byte is the exponent, with 0x81 for values from 1 up to 2 and 0
 * for zero; the next five hold the fraction, lowest byte first, with the sign in the top bit of
 * the last. Expected values are written as raw bytes, so a result off by one unit fails. The
 * division tests build many operands with RealFromInt, so when both fail, look at the conversion
 * first.
 */
#include "six_byte_real.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace barchart {
namespace {

// Takes the bytes in stored order, so the exponent comes first and the sign and top fraction bits
// last.
SixByteReal R(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4, std::uint8_t b5) {
  return SixByteReal{{b0, b1, b2, b3, b4, b5}};
}

// For a non-zero b. If there is no quotient, the failure is recorded and zero returned, so the
// caller's comparison still runs; ASSERT_TRUE cannot be used in a function that returns a value.
SixByteReal Quotient(std::int32_t a, std::int32_t b) {
  const std::optional<SixByteReal> q = RealDivide(RealFromInt(a), RealFromInt(b));
  EXPECT_TRUE(q.has_value()) << a << " / " << b;
  return q.value_or(SixByteReal{});
}

TEST(SixByteReal, IntegerToRealGivesTheExactBytePattern) {
  struct Case {
    std::int32_t value;
    SixByteReal want;
  };
  // 100 is 1.5625 * 2^6: the exponent is 0x81 + 6 = 0x87, and 0.5625 * 128 = 72 = 0x48 is the top
  // fraction byte. A negative number only adds 0x80 to the last byte. The smallest integer is a
  // case of its own, as its magnitude, 2^31, does not fit in an int32_t.
  const Case cases[] = {
      {0, R(0, 0, 0, 0, 0, 0)},
      {1, R(0x81, 0, 0, 0, 0, 0x00)},
      {-1, R(0x81, 0, 0, 0, 0, 0x80)},
      {2, R(0x82, 0, 0, 0, 0, 0x00)},
      {3, R(0x82, 0, 0, 0, 0, 0x40)},
      {100, R(0x87, 0, 0, 0, 0, 0x48)},
      {255, R(0x88, 0, 0, 0, 0, 0x7F)},
      {-255, R(0x88, 0, 0, 0, 0, 0xFF)},
      {std::numeric_limits<std::int32_t>::max(), R(0x9F, 0x00, 0xFE, 0xFF, 0xFF, 0x7F)},
      {std::numeric_limits<std::int32_t>::min(), R(0xA0, 0, 0, 0, 0, 0x80)},
  };
  for (const Case& c : cases) EXPECT_EQ(RealFromInt(c.value), c.want) << c.value;
}

TEST(SixByteReal, DivisorConstantIsOneHundred) {
  EXPECT_EQ(kReal100, RealFromInt(100));
  EXPECT_EQ(RealTrunc(kReal100), 100);
}

TEST(SixByteReal, TruncationIsTheIntegerPartTowardZero) {
  struct Case {
    SixByteReal value;
    std::int32_t want;
  };
  // The negative cases tell truncation from rounding down: -2.5 must give -2, not -3. Those just
  // below 2 and 100 would come out one too high if anything were rounded.
  const Case cases[] = {
      {R(0, 0, 0, 0, 0, 0), 0},
      {R(0, 0x12, 0x34, 0x56, 0x78, 0x9A), 0},      // exponent 0 is zero whatever follows
      {R(0x01, 0, 0, 0, 0, 0), 0},                  // the smallest magnitude
      {R(0x80, 0, 0, 0, 0, 0x00), 0},               // 0.5
      {R(0x80, 0, 0, 0, 0, 0x80), 0},               // -0.5
      {R(0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F), 1},   // just below 2
      {R(0x82, 0, 0, 0, 0, 0x20), 2},               // 2.5
      {R(0x82, 0, 0, 0, 0, 0xA0), -2},              // -2.5
      {R(0x87, 0x55, 0x55, 0x55, 0x55, 0x05), 66},  // 200/3
      {R(0x87, 0xFF, 0xFF, 0xFF, 0xFF, 0x47), 99},  // 100 less one unit
  };
  for (const Case& c : cases) EXPECT_EQ(RealTrunc(c.value), c.want) << ::testing::PrintToString(c.value.bytes);

  // The fraction has 39 bits, more than any 32-bit integer needs, so the round trip loses nothing
  // even at both ends of the range.
  for (std::int32_t n : {1, -1, 99, 100, 255, -255, 65536, std::numeric_limits<std::int32_t>::max(),
                         std::numeric_limits<std::int32_t>::min()})
    EXPECT_EQ(RealTrunc(RealFromInt(n)), n);
}

TEST(SixByteReal, DivisionByZeroGivesNothingEvenForZeroDividend) {
  const SixByteReal zero{};
  EXPECT_FALSE(RealDivide(RealFromInt(7), zero).has_value());
  EXPECT_FALSE(RealDivide(RealFromInt(-7), zero).has_value());
  EXPECT_FALSE(RealDivide(zero, zero).has_value());
  // A zero exponent byte is zero whatever the fraction bytes hold.
  EXPECT_FALSE(RealDivide(RealFromInt(7), R(0, 1, 2, 3, 4, 5)).has_value());
}

// Zero has a single result pattern: neither a negative divisor nor stray fraction and sign bits in
// the dividend may leave a bit set.
TEST(SixByteReal, ZeroDividedByANumberIsAllZeroBytes) {
  EXPECT_EQ(RealDivide(SixByteReal{}, kReal100), SixByteReal{});
  EXPECT_EQ(RealDivide(SixByteReal{}, RealFromInt(-3)), SixByteReal{});
  EXPECT_EQ(RealDivide(R(0, 9, 9, 9, 9, 0x89), RealFromInt(3)), SixByteReal{});
}

TEST(SixByteReal, DivisionRoundsToTheNearestSignificandWithTheSignsExclusiveOr) {
  struct Case {
    std::int32_t a, b;
    SixByteReal want;
  };
  // 1/3 is 1.333... * 2^-2, so the exponent is 0x7F; the fraction bits repeat as 0xAA and the part
  // cut off is above half a unit, which turns the lowest byte into 0xAB. For 200/3 that part is
  // below half, and 0x55 stays. One negative operand turns 0x0F into 0x8F; two leave it alone.
  const Case cases[] = {
      {50, 100, R(0x80, 0, 0, 0, 0, 0x00)},           // exact
      {100, 100, R(0x81, 0, 0, 0, 0, 0x00)},          // exact, equal significands
      {1, 3, R(0x7F, 0xAB, 0xAA, 0xAA, 0xAA, 0x2A)},  // rounded up
      {2, 3, R(0x80, 0xAB, 0xAA, 0xAA, 0xAA, 0x2A)},
      {200, 3, R(0x87, 0x55, 0x55, 0x55, 0x55, 0x05)},    // rounded down
      {7, 100, R(0x7D, 0xC3, 0xF5, 0x28, 0x5C, 0x0F)},    // up
      {255, 100, R(0x82, 0x33, 0x33, 0x33, 0x33, 0x23)},  // down
      {-7, 100, R(0x7D, 0xC3, 0xF5, 0x28, 0x5C, 0x8F)},
      {7, -100, R(0x7D, 0xC3, 0xF5, 0x28, 0x5C, 0x8F)},
      {-7, -100, R(0x7D, 0xC3, 0xF5, 0x28, 0x5C, 0x0F)},
  };
  for (const Case& c : cases) EXPECT_EQ(Quotient(c.a, c.b), c.want) << c.a << " / " << c.b;
}

TEST(SixByteReal, DivisionOfExtremeSignificands) {
  // (2^40 - 1) / (2^39 + 1) as significands: the largest quotient below 2
  // that two different significands give, with its rounding.
  const SixByteReal largest = R(0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F);  // 2 - 2^-39
  // With e = 2^-39, one unit here, (2 - e) / (1 + e) is about 2 - 3e, two units below the largest
  // significand, so 0xFF becomes 0xFD. The reverse quotient is half of slightly more than 1 +
  // 1.5e, which rounds up to two units and gives 0x02.
  const SixByteReal above_one = R(0x81, 0x01, 0, 0, 0, 0);            // 1 + 2^-39
  EXPECT_EQ(RealDivide(largest, above_one), R(0x81, 0xFD, 0xFF, 0xFF, 0xFF, 0x7F));
  // (2^39 + 1) / (2^40 - 1): just above one half.
  EXPECT_EQ(RealDivide(above_one, largest), R(0x80, 0x02, 0, 0, 0, 0));
}

}  // namespace
}  // namespace barchart
