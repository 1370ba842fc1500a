#include "scaling.h"

#include <cassert>
#include <cstdint>
#include <optional>

#include "platform/console/runtime.h"
#include "six_byte_real.h"

namespace barchart {
namespace {

// Every division of the scaling goes through here, so that a zero divisor
// ends the run with error 200 reported just after the call in the scaling
// code. Kept out of line (and out of any interprocedural splitting) so that
// the return address is the caller's.
#if defined(__clang__)
[[gnu::noinline]]
#else
[[gnu::noinline, gnu::noipa]]
#endif
SixByteReal
Divide(const SixByteReal& a, const SixByteReal& b) {
  const std::optional<SixByteReal> quotient = RealDivide(a, b);
  if (!quotient) platform::RunError(200, BARCHART_CALLER_LOCATION());
  return *quotient;
}

}  // namespace

void ScaleColumns(ColumnTable& table) {
  assert(table.Count <= kCapacity);

  // The one 8-bit column counter: each pass counts up from its first column
  // and ends after the column equal to Count, so it never has to go past it.
  std::uint8_t column = 0;

  table.MaxValue = table.Value[1];
  if (2 <= table.Count) {
    for (column = 2;; ++column) {
      if (table.Value[column] > table.MaxValue) table.MaxValue = table.Value[column];
      if (column == table.Count) break;
    }
  }

  table.Scale = Divide(RealFromInt(table.MaxValue), kReal100);

  if (1 <= table.Count) {
    for (column = 1;; ++column) {
      const SixByteReal quotient = Divide(RealFromInt(table.Value[column]), table.Scale);
      table.Height[column] = static_cast<std::uint8_t>(RealTrunc(quotient) & 0xFF);
      if (column == table.Count) break;
    }
  }
}

}  // namespace barchart
