/*
 * Works out the wait's phase afresh from the stored facts and turns it into deadlines; only giving
 * up is recorded here.
 */
#include "platform/console/input/answer_wait.h"

namespace barchart::platform {

AnswerWait::Phase AnswerWait::phase() const {
  if (!asked_at_) return Phase::kNotAsked;
  // Tested before given_up_, so answers that come late still end the hand-back wait.
  if (attributes_came_ >= attributes_due_) return Phase::kAnswered;
  if (given_up_) return Phase::kGivenUp;
  return begun_ ? Phase::kBegun : Phase::kAsked;
}

void AnswerWait::GiveUpIfOver(std::uint64_t now_ms) {
  if (phase() != Phase::kNotAsked && Over(Purpose::kResult, now_ms)) given_up_ = true;
}

std::optional<std::uint64_t> AnswerWait::Deadline(Purpose purpose) const {
  const Phase now = phase();
  if (now == Phase::kNotAsked || now == Phase::kAnswered) return std::nullopt;
  const std::uint64_t hard = *asked_at_ + kAnswerHardBoundMs;
  // Reads begun_ itself, as kGivenUp would mask it: asked at 5000, this gives 7000, or 8000 with
  // an answer begun.
  if (purpose == Purpose::kHandBack) return begun_ ? hard + kAnswerGraceMs : hard;
  if (now == Phase::kGivenUp) return std::nullopt;
  return now == Phase::kBegun ? hard : *asked_at_ + kAnswerBoundMs;
}

std::optional<std::uint64_t> AnswerWait::LatestStart() const {
  if (!asked_at_) return std::nullopt;
  return *asked_at_ + kAnswerHardBoundMs;
}

}  // namespace barchart::platform
