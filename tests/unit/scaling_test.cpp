/*
 * Checks how a table of byte values becomes bar heights from 0 to 100. Each test fills a
 * ColumnTable, calls ScaleColumns on it and reads the results from the same table: the largest
 * value, the scale, which is that value over one hundred as a six-byte real, and a height for each
 * counted column. One test runs through every pair of maximum and value; the others cover the
 * scale's exact bytes, whole tables, an empty table and the inputs that end the program. Columns
 * are numbered from 1 throughout.
 */
#include "scaling.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <utility>

#include "column_table.h"
#include "six_byte_real.h"

namespace barchart {
namespace {

// Takes at most kCapacity values, as nothing here checks the number. Values go in from column 1,
// and entry 0 keeps its default.
ColumnTable TableOf(std::initializer_list<std::uint8_t> values) {
  ColumnTable table;
  table.Count = static_cast<std::uint8_t>(values.size());
  int column = 1;
  for (std::uint8_t v : values) table.Value[column++] = v;
  return table;
}

// The pairs (MaxValue, value) whose height is one below 100 * v / m, because
// the scale was rounded up and the quotient lands just under a whole number.
struct ShortPair {
  // With max_value 7 the scale is stored just above 0.07, so 7 divided by it is just below 100 and
  // is cut to 99.
  int max_value, value, height;
};
// Doubling a maximum changes only the exponent of its scale, not the rounding, so whole families
// appear: 7, 14, 28, 56, 112 and 224.
constexpr ShortPair kShortPairs[] = {
    {7, 7, 99},     {13, 13, 99},   {14, 7, 49},    {14, 14, 99},   {15, 9, 59},    {15, 15, 99},   {26, 13, 49},
    {26, 26, 99},   {28, 7, 24},    {28, 14, 49},   {28, 28, 99},   {30, 9, 29},    {30, 15, 49},   {30, 18, 59},
    {30, 30, 99},   {52, 13, 24},   {52, 26, 49},   {52, 39, 74},   {52, 52, 99},   {56, 14, 24},   {56, 28, 49},
    {56, 56, 99},   {60, 9, 14},    {60, 15, 24},   {60, 18, 29},   {60, 30, 49},   {60, 33, 54},   {60, 36, 59},
    {60, 60, 99},   {103, 103, 99}, {104, 26, 24},  {104, 52, 49},  {104, 78, 74},  {104, 104, 99}, {112, 28, 24},
    {112, 56, 49},  {112, 112, 99}, {120, 18, 14},  {120, 30, 24},  {120, 36, 29},  {120, 60, 49},  {120, 66, 54},
    {120, 72, 59},  {120, 120, 99}, {129, 129, 99}, {137, 137, 99}, {145, 87, 59},  {206, 103, 49}, {206, 206, 99},
    {208, 52, 24},  {208, 104, 49}, {208, 156, 74}, {208, 208, 99}, {215, 129, 59}, {215, 215, 99}, {224, 56, 24},
    {224, 112, 49}, {224, 224, 99}, {233, 233, 99}, {240, 36, 14},  {240, 60, 24},  {240, 72, 29},  {240, 120, 49},
    {240, 132, 54}, {240, 144, 59}, {240, 240, 99}, {249, 249, 99},
};

// Goes through all pairs with 0 <= v <= m <= 255 and m at least 1, since a maximum of zero ends
// the program.
TEST(Scaling, EveryHeightIsTheExactQuotientExceptTheRoundedUpScales) {
  std::map<std::pair<int, int>, int> short_pairs;
  for (const ShortPair& p : kShortPairs) {
    // Guards the list itself against typing errors: for 60 and 33 the exact quotient is 55, so the
    // entry must say 54.
    ASSERT_EQ(p.height, 100 * p.value / p.max_value - 1) << p.max_value << ", " << p.value;
    short_pairs[{p.max_value, p.value}] = p.height;
  }
  // A pair entered twice would merge in the map and lower this count.
  ASSERT_EQ(short_pairs.size(), 67u);

  int mismatches = 0;
  for (int m = 1; m <= 255; ++m) {
    for (int v = 0; v <= m; ++v) {
      // The maximum stands alone when v equals m; otherwise m is in column 1 to set the scale and
      // v in column 2, where its height is read.
      ColumnTable table = v == m ? TableOf({static_cast<std::uint8_t>(m)})
                                 : TableOf({static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(v)});
      ScaleColumns(table);
      ASSERT_EQ(table.MaxValue, m);
      const int got = table.Height[v == m ? 1 : 2];
      const auto found = short_pairs.find({m, v});
      // Integer division drops the fraction: 40 of 75 gives 4000 / 75 = 53.
      const int want = found != short_pairs.end() ? found->second : 100 * v / m;
      if (got != want) {
        ADD_FAILURE() << "MaxValue " << m << ", value " << v << ": height " << got << ", want " << want;
        // Gives up at the 21st mismatch, so a broken scale does not print thousands of lines.
        if (++mismatches > 20) return;
      }
    }
  }
}

// A table with one column makes that value the maximum. The cases cover exact scales and ones
// rounded each way, compared byte for byte.
TEST(Scaling, ScaleIsMaxValueOverOneHundredInTheRealFormat) {
  struct Case {
    std::uint8_t max_value;
    SixByteReal want;
  };
  const Case cases[] = {
      {100, {{0x81, 0x00, 0x00, 0x00, 0x00, 0x00}}},  // exactly 1
      {255, {{0x82, 0x33, 0x33, 0x33, 0x33, 0x23}}},  // just below 2.55
      {7, {{0x7D, 0xC3, 0xF5, 0x28, 0x5C, 0x0F}}},    // just above 0.07
      {50, {{0x80, 0x00, 0x00, 0x00, 0x00, 0x00}}},   // exactly 0.5
  };
  for (const Case& c : cases) {
    ColumnTable table = TableOf({c.max_value});
    ScaleColumns(table);
    EXPECT_EQ(table.Scale, c.want) << int{c.max_value};
  }
}

TEST(Scaling, LargestValueIsFoundAmongAllColumnsAndEachGetsItsHeight) {
  struct Case {
    std::initializer_list<std::uint8_t> values;
    std::uint8_t max_value;
    std::initializer_list<std::uint8_t> heights;
  };
  // Some heights are one below the exact quotient, as in kShortPairs: 15 of 60 gives 24, not 25.
  const Case cases[] = {
      {{1, 2, 3}, 3, {33, 66, 100}},
      {{9, 15, 30, 36, 60}, 60, {14, 24, 49, 59, 99}},
      {{1, 3, 128, 254, 255}, 255, {0, 1, 50, 99, 100}},
      {{255, 100}, 255, {100, 39}},     // an entered -1 is the largest value
      {{1, 255, 3}, 255, {0, 100, 1}},  // the largest in the middle, compared unsigned
      {{0, 40, 75, 0}, 75, {0, 53, 100, 0}},
      {{52, 13, 52, 39, 26}, 52, {99, 24, 99, 74, 49}},  // equal maxima get equal heights
      {{17}, 17, {100}},
      {{7}, 7, {99}},
  };
  for (const Case& c : cases) {
    ColumnTable table = TableOf(c.values);
    // 0xEE is 238, which no height can be, so a write past Count shows.
    table.Height.fill(0xEE);  // entries above Count must be left alone
    ScaleColumns(table);
    EXPECT_EQ(table.MaxValue, c.max_value);
    int column = 1;
    for (std::uint8_t want : c.heights) {
      EXPECT_EQ(table.Height[column], want) << "column " << column << " of value " << int{table.Value[column]};
      ++column;
    }
    // Carries on from the first column after the listed heights up to the table's capacity.
    for (; column <= kCapacity; ++column) EXPECT_EQ(table.Height[column], 0xEE) << "column " << column;
  }
}

TEST(Scaling, NoColumnsGivesAZeroScaleWithoutError) {
  ColumnTable table;
  ScaleColumns(table);
  EXPECT_EQ(table.MaxValue, 0);
  EXPECT_EQ(table.Scale, SixByteReal{});
  for (int column = 1; column <= kCapacity; ++column) EXPECT_EQ(table.Height[column], 0);

  // The starting maximum is read from column 1 even with no columns.
  table.Value[1] = 50;
  // The same table again, still with Count 0: the maximum becomes 50 and the scale 0.5, but no
  // column is counted, so Height[1] stays 0.
  ScaleColumns(table);
  EXPECT_EQ(table.MaxValue, 50);
  EXPECT_EQ(table.Scale, (SixByteReal{{0x80, 0x00, 0x00, 0x00, 0x00, 0x00}}));
  EXPECT_EQ(table.Height[1], 0);
}

// A zero maximum gives a zero scale, and the first height would be 0 / 0. Each count runs in a
// child process, so the exit with code 200 does not end the loop.
TEST(ScalingDeathTest, AllValuesZeroStopsWithRunTimeError200) {
  for (std::uint8_t count = 1; count <= kCapacity; ++count) {
    ColumnTable table;
    table.Count = count;
    EXPECT_EXIT(ScaleColumns(table), ::testing::ExitedWithCode(200), "") << "Count " << int{count};
  }
}

// The invariants are checked in every build type, the optimised ones too:
// a table the dialogue can never hand over is caught by its check.
TEST(ScalingDeathTest, MoreColumnsThanTheTableHoldsFailsItsCheck) {
  ColumnTable table = TableOf({1, 2, 3, 4, 5});
  // Set by hand, because TableOf given six values would also write a sixth entry.
  table.Count = 6;
  EXPECT_DEATH(ScaleColumns(table), "Count <= kCapacity");
}

}  // namespace
}  // namespace barchart
