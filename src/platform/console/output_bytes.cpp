/*
 * Collects bytes in a buffer that starts inside the object and moves to the heap once outgrown,
 * and separately follows taken bytes through a scan for escape strings. The scan's state lasts
 * between calls, so a string may be split anywhere, and Closing reads from it what would end the
 * string.
 */
#include "platform/console/output_bytes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace barchart::platform {

OutputBytes::~OutputBytes() {
  if (data_ != inline_) std::free(data_);
}

bool OutputBytes::Reserve(std::size_t capacity) {
  if (capacity <= capacity_) return true;
  const bool own = data_ == inline_;
  void* grown = own ? std::malloc(capacity) : std::realloc(data_, capacity);
  // A failed realloc leaves the old block valid, so the bytes held so far survive.
  if (grown == nullptr) return false;
  if (own) std::memcpy(grown, inline_, size_);
  data_ = static_cast<char*>(grown);
  capacity_ = capacity;
  return true;
}

bool OutputBytes::Append(std::string_view bytes) {
  // Compared by subtraction, which cannot wrap because size_ never exceeds capacity_.
  if (bytes.size() > capacity_ - size_) {
    const std::size_t needed = size_ + bytes.size();
    if (needed < size_) return false;  // beyond any size
    // Doubling keeps a long picture's appends cheap; where memory is short,
    // exactly what is needed may still be there.
    if (!Reserve(std::max(needed, 2 * capacity_)) && !Reserve(needed)) return false;
  }
  if (!bytes.empty()) std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
  return true;
}

void PictureStrings::Taken(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    switch (state_) {
      case State::kText: state_ = c == '\x1b' ? State::kEsc : State::kText; break;
      case State::kEsc:
        if (c == '_' || c == 'P')
          state_ = State::kString;
        else if (c != '\x1b')
          state_ = State::kText;
        break;
      case State::kString: {
        // The picture's own bytes hold no ESC: skip to the next one.
        const void* esc = std::memchr(bytes.data() + i, '\x1b', bytes.size() - i);
        if (esc == nullptr) return;
        // i lands on the ESC itself; the loop's ++i then steps past it, to the byte that
        // kStringEsc judges.
        i = static_cast<std::size_t>(static_cast<const char*>(esc) - bytes.data());
        state_ = State::kStringEsc;
        break;
      }
      case State::kStringEsc:
        if (c == '\\')
          state_ = State::kText;
        else if (c != '\x1b')
          state_ = State::kString;
        break;
    }
  }
}

std::string_view PictureStrings::Closing() const {
  switch (state_) {
    case State::kString: return "\x1b\\";
    // The ESC of the terminator has already been taken, so the backslash alone completes it.
    case State::kStringEsc: return "\\";
    default: return {};
  }
}

}  // namespace barchart::platform
