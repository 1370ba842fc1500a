// The escape strings (DCS, SOS, OSC, PM, APC): what begins one and what ends
// it, the one syntax the tokenizer reads them by in what the terminal sends
// and the console follows them by in what the terminal has taken of its
// output; and that follower, EscapeStrings. ST itself is esc::kSt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/console/input/key.h"
#include "platform/console/output/escapes.h"

namespace barchart::platform {

namespace escape_string {

// The byte after Esc that begins each kind of string.
inline constexpr std::uint8_t kDcs = 'P';
inline constexpr std::uint8_t kSos = 'X';
inline constexpr std::uint8_t kOsc = ']';
inline constexpr std::uint8_t kPm = '^';
inline constexpr std::uint8_t kApc = '_';

constexpr bool IsIntroducer(std::uint8_t byte) {
  return byte == kDcs || byte == kSos || byte == kOsc || byte == kPm || byte == kApc;
}

// ST ends every string: Esc, then this byte.
inline constexpr std::uint8_t kStFinal = static_cast<std::uint8_t>(esc::kSt[1]);
static_assert(esc::kSt.size() == 2 && esc::kSt[0] == '\x1b');

// An OSC string may end with BEL instead.
constexpr bool EndsWithBel(std::uint8_t introducer) { return introducer == kOsc; }

}  // namespace escape_string

// Follows the bytes the terminal has taken, to tell whether they stop inside
// an escape string. When the rest of such a string is dropped, the terminal
// must get its ST before anything else, or it would take what follows as
// part of the string.
class EscapeStrings {
 public:
  void Taken(std::string_view bytes);
  // What closes the string the taken bytes break off in: ST, or only its
  // last byte when its Esc was taken already; empty outside a string.
  std::string_view Closing() const;

 private:
  enum class State : std::uint8_t { kText, kEsc, kString, kStringEsc };
  // Where in bytes, from at, the string being taken may end: its next Esc,
  // or BEL where that ends it; bytes.size() when there is none.
  std::size_t NextEnd(std::string_view bytes, std::size_t at) const;

  State state_ = State::kText;
  bool bel_ends_ = false;  // the string being taken is one BEL ends
};

}  // namespace barchart::platform
