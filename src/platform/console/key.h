// A key as the program sees it: a character code, or 00h and a PC scan code
// for a key that has no character (arrows, function keys, Alt combinations).
#pragma once

#include <cstdint>

namespace barchart::platform {

struct Key {
  std::uint8_t code = 0;  // character code; 0 for a key without one
  std::uint8_t scan = 0;  // PC scan code, meaningful when code is 0

  friend bool operator==(const Key&, const Key&) = default;
};

inline constexpr Key CharKey(std::uint8_t code) { return Key{code, 0}; }
inline constexpr Key ScanKey(std::uint8_t scan) { return Key{0, scan}; }

}  // namespace barchart::platform
