// The rules of the console's two waits under explicit time: the wait for the
// answers to the start-up queries, and the output wait with a Break pending.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/console/escapes.h"
#include "platform/console/output_wait.h"
#include "platform/console/startup_queries.h"

namespace barchart::platform {
namespace {

constexpr std::uint64_t kAsked = 5000;  // when the queries went out
constexpr std::uint64_t kBound = kAsked + StartupQueries::kBoundMs;

TEST(StartupQueries, TheAttributesAreAskedLastAfterThePixelSizes) {
  EXPECT_EQ(StartupQueries::Bytes(false), std::string(esc::kQueryPrimaryAttributes));
  EXPECT_EQ(StartupQueries::Bytes(true), std::string(esc::kQueryTextAreaPixels) + std::string(esc::kQueryCellPixels) +
                                             std::string(esc::kQueryPrimaryAttributes));
}

TEST(StartupQueries, NothingIsAwaitedBeforeTheQueriesAreAsked) {
  StartupQueries queries;
  EXPECT_FALSE(queries.Outstanding(kAsked, false));
  EXPECT_FALSE(queries.Due());
  queries.Asked(kAsked);  // a look before asking does not end the wait
  EXPECT_TRUE(queries.Outstanding(kAsked, false));
}

// The chart does not wait for the bound when the terminal answers at once.
TEST(StartupQueries, AnAnswerEndsTheWaitTheMomentItComes) {
  StartupQueries queries;
  queries.Asked(kAsked);
  EXPECT_TRUE(queries.Outstanding(kAsked + 3, false));
  DeviceAttributes answer;
  answer.params[0] = 62;
  answer.count = 1;
  queries.Answered(answer);
  EXPECT_FALSE(queries.Outstanding(kAsked + 4, false));
  EXPECT_FALSE(queries.Outstanding(kAsked + 4, true));
  ASSERT_TRUE(queries.Attributes());
  EXPECT_TRUE(queries.Attributes()->Has(62));
}

TEST(StartupQueries, WithoutAnAnswerTheWaitEndsAtTheBoundForGood) {
  StartupQueries queries;
  queries.Asked(kAsked);
  EXPECT_EQ(queries.Due(), kBound);
  EXPECT_EQ(queries.WakeAt(kAsked), kBound);
  EXPECT_TRUE(queries.Outstanding(kBound - 1, false));
  EXPECT_FALSE(queries.Outstanding(kBound, false));
  // An answer that begins only later is no longer waited for.
  EXPECT_FALSE(queries.Outstanding(kBound + 10, true));
}

// An answer begun by the bound is read to its end: its grace between bytes
// is the decoder's, which says whether it is still being read.
TEST(StartupQueries, AnAnswerBegunByTheBoundIsWaitedForWhileItIsRead) {
  StartupQueries queries;
  queries.Asked(kAsked);
  EXPECT_TRUE(queries.Outstanding(kBound - 5, true));
  EXPECT_TRUE(queries.Outstanding(kBound + 150, true));
  EXPECT_FALSE(queries.Outstanding(kBound + 300, false));
}

TEST(StartupQueries, ThePixelSizesFillInWhatTheWindowSizeLacks) {
  const TerminalSize cells{80, 24, 0, 0};
  const PixelSizeReport area{PixelSizeReport::Of::kTextArea, 312, 480};
  const PixelSizeReport cell{PixelSizeReport::Of::kCell, 13, 6};
  const PixelSizeReport huge_cell{PixelSizeReport::Of::kCell, 13, 5000};
  const struct {
    const char* name;
    std::vector<PixelSizeReport> reports;
    TerminalSize window;
    TerminalSize expected;
  } cases[] = {
      {"no answer", {}, cells, cells},
      {"the cell's answer", {cell}, cells, {80, 24, 480, 312}},
      {"the text area's answer", {area}, cells, {80, 24, 480, 312}},
      {"the cell's answer wins over the text area's", {cell, area}, cells, {80, 24, 480, 312}},
      {"a cell beyond any real one is no answer", {huge_cell}, cells, cells},
      {"the window size's pixels win", {cell}, {80, 24, 800, 600}, {80, 24, 800, 600}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartupQueries queries;
    for (const PixelSizeReport& report : c.reports) queries.Answered(report, cells);
    EXPECT_EQ(queries.WithPixels(c.window), c.expected);
  }
}

TEST(OutputWait, WithoutABreakTheWaitHasNoLimit) {
  const OutputWait wait(0);
  for (std::uint64_t now : {0u, 999u, 1000u, 3600000u}) {
    const OutputWait::Step step = wait.Next(now, false);
    EXPECT_FALSE(step.give_up);
    EXPECT_EQ(step.timeout_ms, -1);
  }
}

// A terminal that reads nothing: a Break ends the wait a second after the
// terminal last took bytes, and no sleep of the wait reaches beyond that.
TEST(OutputWait, ABreakEndsTheWaitOnceTheTerminalHasBeenStillForASecond) {
  const OutputWait wait(kAsked);
  for (std::uint64_t now = kAsked; now < kAsked + OutputWait::kBreakStallMs; now += 97) {
    const OutputWait::Step step = wait.Next(now, true);
    EXPECT_FALSE(step.give_up) << now;
    EXPECT_GT(step.timeout_ms, 0);
    EXPECT_EQ(now + static_cast<std::uint64_t>(step.timeout_ms), kAsked + OutputWait::kBreakStallMs);
  }
  EXPECT_TRUE(wait.Next(kAsked + OutputWait::kBreakStallMs, true).give_up);
  EXPECT_TRUE(wait.Next(kAsked + 60000, true).give_up);
}

// A terminal that takes bytes slowly but steadily is never given up on: the
// measure starts again whenever it takes some.
TEST(OutputWait, EveryByteTakenStartsTheStallMeasureAgain) {
  OutputWait wait(0);
  for (std::uint64_t now = 0; now < 10 * OutputWait::kBreakStallMs; now += 400) {
    wait.Taken(now);
    EXPECT_FALSE(wait.Next(now + 999, true).give_up) << now;
  }
}

}  // namespace
}  // namespace barchart::platform
