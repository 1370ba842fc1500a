// Every bound of the wait for the terminal's answers to the program's
// queries, each with its reason: to change how long the program waits for a
// terminal, this is the one file. (The Esc timeout is not one of them:
// it belongs to the tokenizer.)
#pragma once

#include <cstddef>
#include <cstdint>

namespace barchart::platform {

// How long after the queries their answers are waited for: a terminal on the
// same machine answers within milliseconds, one over a slow link within a
// few hundred.
inline constexpr std::uint64_t kAnswerBoundMs = 1000;
// How long past that an answer may still begin and be held as one: a slow
// link may bring the first bytes late, and they must not be typed as keys.
inline constexpr std::uint64_t kAnswerOvertimeMs = 1000;
// The latest an answer may begin, counted from the queries: however its
// bytes come, a terminal that goes on sending one forever must not hold the
// run.
inline constexpr std::uint64_t kAnswerHardBoundMs = kAnswerBoundMs + kAnswerOvertimeMs;
// How long an answer begun by then may pause between two of its bytes past
// the latest start: a link that splits it is still no reason to type it.
inline constexpr std::uint64_t kAnswerGraceMs = 1000;
// How long an answer may be: the longest real one is a few dozen bytes, and
// one that goes on is no answer but a stream to be dropped.
inline constexpr std::size_t kMaxAnswerBytes = 256;

}  // namespace barchart::platform
