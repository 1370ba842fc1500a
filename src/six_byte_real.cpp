// The 6-byte real, done in integer arithmetic on the 40-bit significands.
//
// A non-zero number with exponent byte e and significand M (the stored 39-bit
// fraction with the hidden leading 1 put back, so 2^39 <= M < 2^40) is
// M * 2^(e - 129 - 39).

#include "six_byte_real.h"

#include <cassert>
#include <cstdint>

namespace barchart {
namespace {

__extension__ typedef unsigned __int128 Wide;  // holds a significand shifted by 40

constexpr int kBias = 129;
constexpr int kSignificandBits = 40;
constexpr std::uint64_t kHiddenBit = std::uint64_t{1} << (kSignificandBits - 1);
[[maybe_unused]] constexpr std::uint64_t kSignificandLimit = std::uint64_t{1} << kSignificandBits;

struct Unpacked {
  bool negative;
  int exponent;               // the biased exponent byte, 1..255
  std::uint64_t significand;  // 2^39 .. 2^40 - 1
};

Unpacked Unpack(const SixByteReal& r) {
  assert(!r.IsZero());
  std::uint64_t fraction = r.bytes[5] & 0x7Fu;
  for (int i = 4; i >= 1; --i) fraction = (fraction << 8) | r.bytes[i];
  return {(r.bytes[5] & 0x80u) != 0, r.bytes[0], fraction | kHiddenBit};
}

SixByteReal Pack(bool negative, int exponent, std::uint64_t significand) {
  assert(exponent >= 1 && exponent <= 255);
  assert(significand >= kHiddenBit && significand < kSignificandLimit);
  SixByteReal r;
  r.bytes[0] = static_cast<std::uint8_t>(exponent);
  std::uint64_t fraction = significand - kHiddenBit;
  for (int i = 1; i <= 5; ++i) {
    r.bytes[i] = static_cast<std::uint8_t>(fraction & 0xFFu);
    fraction >>= 8;
  }
  if (negative) r.bytes[5] = static_cast<std::uint8_t>(r.bytes[5] | 0x80u);
  return r;
}

int BitLength(std::uint64_t x) {
  int n = 0;
  while (x != 0) {
    ++n;
    x >>= 1;
  }
  return n;
}

}  // namespace

SixByteReal RealFromInt(std::int32_t value) {
  if (value == 0) return SixByteReal{};
  const bool negative = value < 0;
  // Widened first, so that -2^31 has a magnitude too.
  const std::uint64_t magnitude = negative
                                      ? std::uint64_t{0} - static_cast<std::uint64_t>(static_cast<std::int64_t>(value))
                                      : static_cast<std::uint64_t>(value);
  const int bits = BitLength(magnitude);  // 1..32: fits the significand exactly
  return Pack(negative, kBias + bits - 1, magnitude << (kSignificandBits - bits));
}

std::optional<SixByteReal> RealDivide(const SixByteReal& a, const SixByteReal& b) {
  if (b.IsZero()) return std::nullopt;
  if (a.IsZero()) return SixByteReal{};

  const Unpacked x = Unpack(a);
  const Unpacked y = Unpack(b);

  // Ma / Mb lies in (1/2, 2). Scale the dividend so that the integer quotient
  // has exactly 40 bits: by 2^39 when Ma >= Mb, by 2^40 when Ma < Mb (and the
  // exponent is one lower).
  int exponent = x.exponent - y.exponent + kBias;
  int shift = kSignificandBits - 1;
  if (x.significand < y.significand) {
    ++shift;
    --exponent;
  }
  const Wide dividend = static_cast<Wide>(x.significand) << shift;
  std::uint64_t quotient = static_cast<std::uint64_t>(dividend / y.significand);
  const std::uint64_t remainder = static_cast<std::uint64_t>(dividend % y.significand);
  assert(quotient >= kHiddenBit && quotient < kSignificandLimit);

  // Round to nearest. An exact half never happens: it would mean
  // Ma * 2^(shift+1) = (2 * quotient + 1) * Mb, where the left side's odd part
  // is at most Ma < 2^40 and the right side's is at least 2 * quotient + 1 >
  // 2^40. So a remainder above half the divisor rounds up, any other down.
  //
  // Rounding up never carries out of the 40 bits either: the scaled quotient
  // is below 2^40 - 1 unless it is exactly 2^40 - 1 (Ma = 2^40 - 1, Mb = 2^39).
  const std::uint64_t twice_remainder = remainder * 2;  // remainder < 2^40
  assert(twice_remainder != y.significand);
  if (twice_remainder > y.significand) ++quotient;
  assert(quotient < kSignificandLimit);
  return Pack(x.negative != y.negative, exponent, quotient);
}

std::int32_t RealTrunc(const SixByteReal& value) {
  if (value.IsZero()) return 0;
  const Unpacked u = Unpack(value);
  if (u.exponent < kBias) return 0;  // magnitude below 1
  const int shift = u.exponent - kBias - (kSignificandBits - 1);
  // The integer part has exponent - 129 + 1 bits; the caller keeps it within
  // 32 bits, with 2^31 itself only as a negative number.
  assert(u.exponent - kBias < 32);
  const std::uint64_t magnitude = shift >= 0 ? u.significand << shift : u.significand >> -shift;
  assert(magnitude <= (std::uint64_t{1} << 31) - (u.negative ? 0 : 1));
  return u.negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                    : static_cast<std::int32_t>(magnitude);
}

}  // namespace barchart
