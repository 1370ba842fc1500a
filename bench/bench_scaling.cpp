// Prints how long the scaling takes for a full table of five columns, and
// for one division in the 6-byte real format.
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "column_table.h"
#include "scaling.h"
#include "six_byte_real.h"

// Times two loops in turn, each 200 rounds over the numbers 1 to 255, and divides the elapsed time
// by that loop's own count of passes. Both add to one checksum, printed at the end so that the
// compiler cannot drop the work as unused.
int main() {
  using Clock = std::chrono::steady_clock;
  constexpr int kRounds = 200;

  unsigned checksum = 0;
  long runs = 0;
  const auto start = Clock::now();
  for (int round = 0; round < kRounds; ++round) {
    for (int m = 1; m <= 255; ++m) {
      barchart::ColumnTable table;
      table.Count = 5;
      // Column 5 gets m itself, the others fifths of it rounded down: m = 7 gives 1, 2, 4, 5, 7.
      // The largest, 255, still fits the byte.
      for (int column = 1; column <= 5; ++column) table.Value[column] = static_cast<std::uint8_t>(m * column / 5);
      barchart::ScaleColumns(table);
      checksum += table.Height[1] + table.Height[5];
      ++runs;
    }
  }
  // The time includes making and filling each table.
  const double scale_ns =
      std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(runs);

  long divisions = 0;
  const auto start2 = Clock::now();
  for (int round = 0; round < kRounds; ++round) {
    for (std::int32_t a = 1; a <= 255; ++a) {
      const auto q = barchart::RealDivide(barchart::RealFromInt(a), barchart::kReal100);
      checksum += q->bytes[1];
      ++divisions;
    }
  }
  const double divide_ns =
      std::chrono::duration<double, std::nano>(Clock::now() - start2).count() / static_cast<double>(divisions);

  std::printf("ScaleColumns, 5 columns: %.1f ns per table (%ld tables)\n", scale_ns, runs);
  std::printf("RealFromInt + RealDivide: %.1f ns per division (%ld divisions)\n", divide_ns, divisions);
  std::printf("checksum %u\n", checksum);
  return 0;
}
