// Every bound of the wait for the terminal's answers to the program's
// queries, each with its reason: to change how long the program waits for a
// terminal, this is the one file. The rule they bound is AnswerWait's
// (answer_wait.h). (The Esc timeout is not one of them: it is the
// decoder's, key_decoder.h.)
#pragma once

#include <cstddef>
#include <cstdint>

namespace barchart::platform {

// How long after the queries their answers are waited for: a terminal on the
// same machine answers within milliseconds, one over a slow link within a
// few hundred.
inline constexpr std::uint64_t kAnswerBoundMs = 1000;
// The latest an answer may begin and still be held as one, counted from the
// queries: a slow link may bring the first bytes after the bound, and they
// must not be typed as keys; but however its bytes come, a terminal that goes
// on sending one forever must not hold the run.
inline constexpr std::uint64_t kAnswerHardBoundMs = 2000;
static_assert(kAnswerHardBoundMs > kAnswerBoundMs);
// How long an answer begun by then is still read past the latest start: it
// may pause this long between two of its bytes (the decoder), and the
// terminal is handed back at most this long after the latest start while
// one is being read. A link that splits an answer is still no reason to
// type it.
inline constexpr std::uint64_t kAnswerGraceMs = 1000;
// How long an answer may be: the longest real one is a few dozen bytes, and
// one that goes on is no answer but a stream to be dropped.
inline constexpr std::size_t kMaxAnswerBytes = 256;

}  // namespace barchart::platform
