// The graphics library's default font: 8 x 8 pixel bitmaps for all 256
// character codes.
#pragma once

#include <array>
#include <cstdint>

namespace barchart::platform {

// One character: eight rows from the top, bit 7 of a row is its leftmost pixel.
using Glyph = std::array<std::uint8_t, 8>;
using Font = std::array<Glyph, 256>;

inline constexpr int kGlyphSize = 8;

// The font drawn for this program: readable glyphs for 20h-7Eh, an empty
// box for 80h-FFh, blank cells for the control codes and 7Fh.
const Font& DefaultFont();

}  // namespace barchart::platform
