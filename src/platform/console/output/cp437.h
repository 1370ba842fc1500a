// Code page 437: the 8-bit character set of the program's text.
#pragma once

#include <cstdint>
#include <string_view>

namespace barchart::platform {

// The byte a typed Unicode character is stored as: its code page 437 code
// from 20h to FEh, or '?' for a character the code page lacks or holds only
// among its control codes (01h-1Fh, 7Fh).
std::uint8_t Cp437FromUnicode(std::uint32_t code_point);

// How byte b (20h to FFh) is shown on a UTF-8 terminal: its glyph as UTF-8.
// Bytes below 20h and 7Fh have no glyph here and give "?".
std::string_view Cp437ToUtf8(std::uint8_t b);

}  // namespace barchart::platform
