// The wait for the terminal's answers to the start-up queries: one state,
// under time given by the caller, so that no rule here needs a clock.
//
// The rule, written here once (the bounds and their reasons are in
// answer_bounds.h; everything else that waits for the answers refers here):
// - The answers are asked once (Ask, as the queries are taken by the
//   terminal). The attributes answer comes last of them: it ends the wait.
//   Where the queries also went, passed through a multiplexer, to the
//   terminal it runs in, two attributes answers are due, the multiplexer's
//   own first: the wait is answered only once every due one has come
//   (AttributesDue; the decoder is told the count too).
// - For the result (kResult: the attributes the program and the displays
//   wait for), an answer is due within kAnswerBoundMs of the queries; one
//   begun by then (the decoder's word, SetBegun) is read until
//   kAnswerHardBoundMs at most. Once the program has found that wait over
//   (GiveUpIfOver) it is given up for good: an answer begun later is not
//   waited for again. A look at it (Over) gives nothing up.
// - Before the terminal is handed back (kHandBack: a stop, the end of the
//   run), an answer is waited for while it may still begin, until
//   kAnswerHardBoundMs, and one begun by then while it is read, at most
//   kAnswerGraceMs past that: the terminal would echo the rest, and the shell
//   read it. A given-up answer may still come, so this holds then too.
// - Until the hard bound, whatever begins as an answer is never a key (the
//   decoder is told LatestStart, see KeyDecoder::AwaitAnswers).
#pragma once

#include <cstdint>
#include <optional>

#include "platform/console/input/answer_bounds.h"

namespace barchart::platform {

class AnswerWait {
 public:
  enum class Phase : std::uint8_t {
    kNotAsked,
    kAsked,     // asked, nothing of an answer yet
    kBegun,     // an answer is being read
    kAnswered,  // every attributes answer due has come
    kGivenUp,   // its time for the result ran out
  };
  // What the wait is for (see the rule above).
  enum class Purpose : std::uint8_t { kResult, kHandBack };

  void Ask(std::uint64_t now_ms, int attributes_due = 1) {
    asked_at_ = now_ms;
    attributes_due_ = attributes_due;
  }
  // Whether an answer is being read now, as the decoder says.
  void SetBegun(bool begun) { begun_ = begun; }
  // An attributes answer has come.
  void Answered() { ++attributes_came_; }
  int AttributesDue() const { return attributes_due_; }
  int AttributesCame() const { return attributes_came_; }
  // The result's wait found over at now_ms is given up, for good.
  void GiveUpIfOver(std::uint64_t now_ms);

  Phase phase() const;
  // When the wait for purpose is over, as things stand; nothing when it is
  // over already whatever the time (nothing asked, or answered, or given up).
  std::optional<std::uint64_t> Deadline(Purpose purpose) const;
  bool Over(Purpose purpose, std::uint64_t now_ms) const {
    const std::optional<std::uint64_t> deadline = Deadline(purpose);
    return !deadline || now_ms >= *deadline;
  }
  // Until when an answer may begin and still be one, once asked.
  std::optional<std::uint64_t> LatestStart() const;

 private:
  std::optional<std::uint64_t> asked_at_;
  bool begun_ = false;
  int attributes_due_ = 1;
  int attributes_came_ = 0;
  bool given_up_ = false;
};

}  // namespace barchart::platform
