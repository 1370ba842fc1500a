// The keyboard decoder: a push parser from the bytes a terminal sends to keys.
//
// It owns no file and no clock. Bytes go in with the time they arrived, keys
// come out through a sink, and a lone Esc is told from the start of an escape
// sequence by asking for Timeout() once Deadline() has passed. The terminal's
// answers to the program's own queries come out through the sink too, never
// as keys.
//
// It is the composition of three pieces: the tokenizer (tokenizer.h) reads
// the bytes into characters, control codes, sequences and strings; the key
// map (key_map.h) gives the keys they mean; and the decoder itself says what
// can still become an answer to the program's queries, and holds it as long
// as AnswerWait's rule says (answer_wait.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "platform/console/input/answer_bounds.h"
#include "platform/console/input/key.h"
#include "platform/console/input/key_sink.h"
#include "platform/console/input/tokenizer.h"

namespace barchart::platform {

// How long an Esc waits for the rest of a sequence before it counts alone
// (given to the tokenizer; an awaited answer waits longer, see AwaitAnswers).
inline constexpr std::uint64_t kEscTimeoutMs = 50;

class KeyDecoder {
 public:
  // One byte from the terminal, received at now_ms.
  void Push(std::uint8_t byte, std::uint64_t now_ms, KeySink& sink);
  // Nothing more arrived until now_ms: whatever waited for a deadline that has
  // passed is settled (a lone Esc becomes the Esc key, an unfinished sequence
  // or character is dealt with).
  void Timeout(std::uint64_t now_ms, KeySink& sink);
  // When Timeout() should be called next, if anything is waiting.
  std::optional<std::uint64_t> Deadline() const;
  // The most bytes the decoder can be holding back; a push yields at most
  // the keys of the bytes held and the one pushed, so a caller with room for
  // N keys may push N - kMaxHeld bytes.
  static constexpr std::size_t kMaxHeld = 8;

  // The terminal has been asked, and an answer may begin until
  // latest_start_ms (AnswerWait::LatestStart), or until the last of the
  // attributes_answers attributes answers due (AnswerWait::AttributesDue)
  // has come. A sequence that can still become one of
  // the answers and began by then is an answer: none of its bytes is ever a
  // key. It waits for its next byte until latest_start_ms, and past it for
  // kAnswerGraceMs from its last byte; then it is dropped. A lone Esc waits
  // as long, since an answer may be cut anywhere, and only the byte after
  // it, or the end of that wait, makes it the Esc key. Every other sequence
  // keeps the Esc timeout; so does an answer that begins later, which is
  // still taken as an answer when its bytes come together. An answer longer
  // than kMaxAnswerBytes is dropped, and so are the parameter bytes that go
  // on with it, up to its final byte, while they keep coming.
  void AwaitAnswers(std::uint64_t latest_start_ms, int attributes_answers = 1);
  // Whether an answer has begun to arrive (by its first bytes, in time) and
  // not ended.
  bool AnswerBegun() const;

 private:
  // Which of the terminal's answers the CSI sequence read so far can still
  // become (undecided: more than one).
  enum class Answer : std::uint8_t { kNone, kUndecided, kAttributes, kPixelSize };
  // The tokens as keys, Breaks and answers, into one sink.
  class Delivery;

  // Deadline() in plain numbers: kNothingDue when nothing waits.
  static constexpr std::uint64_t kNothingDue = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t Due() const;
  static Answer AnswerSoFar(const Sequence& sequence);
  bool DispatchAnswer(const Sequence& sequence, KeySink& sink);

  // The Break acts at once wherever it comes, in the middle of a sequence or
  // a string too.
  Tokenizer tokenizer_{control::kBreak, kEscTimeoutMs};
  // Whether answers are awaited, and the latest an answer may begin.
  bool awaiting_ = false;
  std::uint64_t latest_start_ = 0;
  int attributes_left_ = 0;  // attributes answers still to come
};

}  // namespace barchart::platform
