/*
 * Steps a small state machine over the bytes the terminal has taken, which must come in order and
 * without gaps. The state outlives each Taken call, so a string or its ST may be split between
 * calls, and Closing reads from it what is still owed.
 */
#include "platform/console/output/escape_strings.h"

namespace barchart::platform {

void EscapeStrings::Taken(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(bytes[i]);
    switch (state_) {
      case State::kText: state_ = c == control::kEsc ? State::kEsc : State::kText; break;
      case State::kEsc:
        if (escape_string::IsIntroducer(c)) {
          state_ = State::kString;
          bel_ends_ = escape_string::EndsWithBel(c);
        } else if (c != control::kEsc) {
          // A repeated Esc stays in kEsc instead, so Esc Esc ] still opens a string.
          state_ = State::kText;
        }
        break;
      case State::kString:
        // A string's own bytes are read only for its end.
        i = NextEnd(bytes, i);
        if (i == bytes.size()) return;
        // i now stands on the ending byte, and the loop steps past it.
        state_ = static_cast<std::uint8_t>(bytes[i]) == control::kEsc ? State::kStringEsc : State::kText;
        break;
      case State::kStringEsc:
        if (c == escape_string::kStFinal)
          state_ = State::kText;
        else if (c != control::kEsc)
          state_ = State::kString;
        break;
    }
  }
}

std::size_t EscapeStrings::NextEnd(std::string_view bytes, std::size_t at) const {
  const std::size_t esc = bytes.find(static_cast<char>(control::kEsc), at);
  if (!bel_ends_) return esc == std::string_view::npos ? bytes.size() : esc;
  // Searching only before the Esc finds whichever comes first; with no Esc, npos makes substr take
  // all the bytes.
  const std::size_t bel = bytes.substr(0, esc).find(static_cast<char>(control::kBel), at);
  if (bel != std::string_view::npos) return bel;
  return esc == std::string_view::npos ? bytes.size() : esc;
}

std::string_view EscapeStrings::Closing() const {
  switch (state_) {
    case State::kString: return esc::kSt;
    case State::kStringEsc: return esc::kSt.substr(1);
    default: return {};
  }
}

}  // namespace barchart::platform
