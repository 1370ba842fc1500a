// The rules of the console's two waits under explicit time: the wait for the
// answers to the start-up queries, and the output wait with a Break pending.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/console/input/answer_wait.h"
#include "platform/console/input/key_decoder.h"
#include "platform/console/input/startup_queries.h"
#include "platform/console/output/escapes.h"
#include "platform/console/output/output_wait.h"
#include "platform/console/terminal/event_loop.h"

namespace barchart::platform {
namespace {

// The documented times of the wait, the tests' own: the answers are due
// within 1 s of the queries, one may begin until 2 s, and one begun by then
// may pause 1 s between its bytes.
constexpr std::uint64_t kBoundMs = 1000;
constexpr std::uint64_t kHardBoundMs = 2000;
constexpr std::uint64_t kGraceMs = 1000;
constexpr std::uint64_t kAsked = 5000;  // when the queries went out
// And of the output wait: a Break gives up on a terminal that has taken
// nothing for a second.
constexpr std::uint64_t kBreakStallMs = 1000;
constexpr std::uint64_t kBound = kAsked + kBoundMs;

TEST(StartupQueries, TheAttributesAreAskedLastAfterThePixelSizes) {
  EXPECT_EQ(StartupQueries::Bytes(false), std::string(esc::kQueryPrimaryAttributes));
  EXPECT_EQ(StartupQueries::Bytes(true), std::string(esc::kQueryTextAreaPixels) + std::string(esc::kQueryCellPixels) +
                                             std::string(esc::kQueryPrimaryAttributes));
}

// The looks the waits take, as the console takes them: whether an answer
// is being read is the decoder's word, kept current with each read.
bool Outstanding(AnswerWait& wait, std::uint64_t now, bool begun) {
  wait.SetBegun(begun);
  wait.GiveUpIfOver(now);
  return !wait.Over(AnswerWait::Purpose::kResult, now);
}
bool Settled(AnswerWait& wait, std::uint64_t now, bool begun) {
  wait.SetBegun(begun);
  return wait.Over(AnswerWait::Purpose::kResult, now);
}
bool MayStillCome(AnswerWait& wait, std::uint64_t now, bool begun) {
  wait.SetBegun(begun);
  return !wait.Over(AnswerWait::Purpose::kHandBack, now);
}
void Answer(StartupQueries& queries) {
  DeviceAttributes answer;
  answer.params[0] = 62;
  answer.count = 1;
  queries.Answered(answer);
}

TEST(AnswerWait, NothingIsAwaitedBeforeTheQueriesAreAsked) {
  AnswerWait wait;
  EXPECT_FALSE(Outstanding(wait, kAsked, false));
  EXPECT_EQ(wait.phase(), AnswerWait::Phase::kNotAsked);
  EXPECT_FALSE(wait.LatestStart());
  wait.Ask(kAsked);  // a look before asking does not end the wait
  EXPECT_TRUE(Outstanding(wait, kAsked, false));
  EXPECT_EQ(wait.phase(), AnswerWait::Phase::kAsked);
}

// The chart does not wait for the bound when the terminal answers at once.
TEST(AnswerWait, AnAnswerEndsTheWaitTheMomentItComes) {
  StartupQueries queries;
  AnswerWait& wait = queries.Wait();
  wait.Ask(kAsked);
  EXPECT_TRUE(Outstanding(wait, kAsked + 3, false));
  Answer(queries);
  EXPECT_EQ(wait.phase(), AnswerWait::Phase::kAnswered);
  EXPECT_FALSE(Outstanding(wait, kAsked + 4, false));
  EXPECT_FALSE(Outstanding(wait, kAsked + 4, true));
  ASSERT_TRUE(queries.Attributes());
  EXPECT_TRUE(queries.Attributes()->Has(62));
}

TEST(AnswerWait, WithoutAnAnswerTheWaitEndsAtTheBoundForGood) {
  AnswerWait wait;
  wait.Ask(kAsked);
  EXPECT_EQ(wait.Deadline(AnswerWait::Purpose::kResult), kBound);
  EXPECT_EQ(wait.LatestStart(), kAsked + kHardBoundMs);
  EXPECT_TRUE(Outstanding(wait, kBound - 1, false));
  EXPECT_FALSE(Outstanding(wait, kBound, false));
  EXPECT_EQ(wait.phase(), AnswerWait::Phase::kGivenUp);
  // An answer that begins only later is no longer waited for.
  EXPECT_FALSE(Outstanding(wait, kBound + 10, true));
}

// Whether the answers are settled follows the same rules, and a look at it
// ends no wait: an answer begun after the bound was looked at is still read.
TEST(AnswerWait, WhetherTheAnswersAreSettledIsALookThatEndsNothing) {
  StartupQueries queries;
  AnswerWait& wait = queries.Wait();
  EXPECT_TRUE(Settled(wait, kAsked, false)) << "nothing asked";
  wait.Ask(kAsked);
  EXPECT_FALSE(Settled(wait, kBound - 1, false));
  EXPECT_TRUE(Settled(wait, kBound, false));
  EXPECT_FALSE(Settled(wait, kBound, true));
  EXPECT_TRUE(Outstanding(wait, kBound + 5, true));
  EXPECT_TRUE(Settled(wait, kAsked + kHardBoundMs, true));
  Answer(queries);
  EXPECT_TRUE(Settled(wait, kAsked + 1, true));
}

// An answer begun by the bound is read to its end: its grace between bytes
// is the decoder's, which says whether it is still being read.
TEST(AnswerWait, AnAnswerBegunByTheBoundIsWaitedForWhileItIsRead) {
  AnswerWait wait;
  wait.Ask(kAsked);
  EXPECT_TRUE(Outstanding(wait, kBound - 5, true));
  EXPECT_EQ(wait.phase(), AnswerWait::Phase::kBegun);
  EXPECT_TRUE(Outstanding(wait, kBound + 150, true));
  EXPECT_FALSE(Outstanding(wait, kBound + 300, false));
}

// The hard bound holds whatever the decoder says: an answer that never ends
// holds the run no longer than this.
TEST(AnswerWait, AnAnswerThatNeverEndsIsWaitedForNoLongerThanTheHardBound) {
  AnswerWait wait;
  wait.Ask(kAsked);
  const std::uint64_t hard = kAsked + kHardBoundMs;
  wait.SetBegun(true);
  EXPECT_EQ(wait.Deadline(AnswerWait::Purpose::kResult), hard);
  EXPECT_TRUE(Outstanding(wait, hard - 1, true));
  EXPECT_FALSE(Outstanding(wait, hard, true));
  EXPECT_FALSE(Outstanding(wait, hard + 1, true));
}

// Before the terminal is handed back (a stop, the end), an answer is waited
// for as long as one may still begin, and one begun by then while it is
// read, a grace past that at most: nothing of it may reach the shell.
TEST(AnswerWait, TheTerminalIsHandedBackOnlyOnceNoAnswerCanStillCome) {
  StartupQueries queries;
  AnswerWait& wait = queries.Wait();
  EXPECT_FALSE(MayStillCome(wait, kAsked, false));
  EXPECT_FALSE(wait.Deadline(AnswerWait::Purpose::kHandBack));
  wait.Ask(kAsked);
  const std::uint64_t hard = kAsked + kHardBoundMs;
  EXPECT_TRUE(MayStillCome(wait, kBound + 10, false));  // the chart's wait is over by then
  EXPECT_FALSE(Outstanding(wait, kBound + 10, false));
  EXPECT_TRUE(MayStillCome(wait, hard - 1, false));
  EXPECT_FALSE(MayStillCome(wait, hard, false));
  EXPECT_EQ(wait.Deadline(AnswerWait::Purpose::kHandBack), hard);
  EXPECT_TRUE(MayStillCome(wait, hard + kGraceMs - 1, true));
  EXPECT_FALSE(MayStillCome(wait, hard + kGraceMs, true));
  EXPECT_EQ(wait.Deadline(AnswerWait::Purpose::kHandBack), hard + kGraceMs);
  Answer(queries);
  EXPECT_FALSE(MayStillCome(wait, kAsked + 10, true));
}

// Each dimension on its own: the window size's pixels, else the text area's
// answer, else the cell's answer times the cells. xterm.js at 70 columns has
// cells of 9.025 pixels: a 632-pixel screen that a cell of 9 would make 630.
TEST(StartupQueries, ThePixelSizesFillInWhatTheWindowSizeLacksDimensionByDimension) {
  const TerminalSize cells{80, 24, 0, 0};
  const PixelSizeReport area{PixelSizeReport::Of::kTextArea, 312, 480};
  const PixelSizeReport cell{PixelSizeReport::Of::kCell, 13, 6};
  const PixelSizeReport fractional_area{PixelSizeReport::Of::kTextArea, 408, 632};
  const PixelSizeReport fractional_cell{PixelSizeReport::Of::kCell, 17, 9};
  const struct {
    const char* name;
    std::vector<PixelSizeReport> reports;
    TerminalSize asked_at;  // the cells when the answers came
    TerminalSize now;       // the window size now
    TerminalSize expected;
  } cases[] = {
      {"no answer", {}, cells, cells, cells},
      {"the cell's answer", {cell}, cells, cells, {80, 24, 480, 312}},
      {"the text area's answer", {area}, cells, cells, {80, 24, 480, 312}},
      {"a fractional cell loses nothing", {fractional_cell, fractional_area}, {70, 24}, {70, 24}, {70, 24, 632, 408}},
      {"after a resize the cell's answer", {fractional_cell, fractional_area}, {70, 24}, {80, 25}, {80, 25, 720, 425}},
      {"after a resize the text area's scaled", {area}, cells, {160, 48}, {160, 48, 960, 624}},
      {"the window size's pixels win", {cell, area}, cells, {80, 24, 800, 600}, {80, 24, 800, 600}},
      {"pixels in the window size's width only", {fractional_area}, {70, 24}, {70, 24, 640, 0}, {70, 24, 640, 408}},
      {"pixels in the window size's height only", {cell}, cells, {80, 24, 0, 500}, {80, 24, 480, 500}},
      {"a cell beyond any real one is no answer", {{PixelSizeReport::Of::kCell, 13, 5000}}, cells, cells, cells},
      {"a screen of less than a pixel a cell is none", {{PixelSizeReport::Of::kTextArea, 20, 79}}, cells, cells, cells},
      {"nor one of nothing",
       {{PixelSizeReport::Of::kTextArea, 0, 0}, {PixelSizeReport::Of::kCell, -1, 6}},
       cells,
       cells,
       cells},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartupQueries queries;
    for (const PixelSizeReport& report : c.reports) queries.Answered(report, c.asked_at);
    EXPECT_EQ(queries.WithPixels(c.now), c.expected);
  }
}

// A sleep ends at the earlier of the wait's own time and the decoder's: a
// lone Esc pending (the Esc key 50 ms after it) with a later wake-up given,
// and the other way round; a wake-up already past leaves the decoder's.
TEST(EventLoop, ASleepEndsAtTheEarlierOfTheWaitsDeadlineAndTheDecoders) {
  struct NoKeys final : KeySink {
    void OnKey(Key) override {}
    void OnBreak() override {}
    void OnDeviceAttributes(const DeviceAttributes&) override {}
    void OnPixelSize(const PixelSizeReport&) override {}
  } sink;
  KeyDecoder decoder;
  decoder.Push(0x1b, 100, sink);
  ASSERT_EQ(decoder.Deadline(), 150u);
  const struct {
    std::optional<std::uint64_t> wake;
    std::optional<std::uint64_t> until;
  } cases[] = {
      {1000, 150},
      {120, 120},
      {std::nullopt, 150},
      {90, 150},
  };
  for (const auto& c : cases) EXPECT_EQ(SleepUntil(100, c.wake, decoder.Deadline()), c.until);
  EXPECT_EQ(SleepUntil(100, 1000, std::nullopt), 1000u);
  EXPECT_EQ(SleepUntil(100, std::nullopt, std::nullopt), std::nullopt);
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
  for (std::uint64_t now = kAsked; now < kAsked + kBreakStallMs; now += 97) {
    const OutputWait::Step step = wait.Next(now, true);
    EXPECT_FALSE(step.give_up) << now;
    EXPECT_GT(step.timeout_ms, 0);
    EXPECT_EQ(now + static_cast<std::uint64_t>(step.timeout_ms), kAsked + kBreakStallMs);
  }
  EXPECT_TRUE(wait.Next(kAsked + kBreakStallMs, true).give_up);
  EXPECT_TRUE(wait.Next(kAsked + 1000, true).give_up) << "a second, no more: the person pressed Ctrl-\\";
  EXPECT_TRUE(wait.Next(kAsked + 60000, true).give_up);
}

// A terminal that takes bytes slowly but steadily is never given up on: the
// measure starts again whenever it takes some.
TEST(OutputWait, EveryByteTakenStartsTheStallMeasureAgain) {
  OutputWait wait(0);
  for (std::uint64_t now = 0; now < 10 * kBreakStallMs; now += 400) {
    wait.Taken(now);
    EXPECT_FALSE(wait.Next(now + 999, true).give_up) << now;
  }
}

}  // namespace
}  // namespace barchart::platform
