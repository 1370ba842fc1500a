// Every escape sequence the program sends to a terminal, in one place.
#pragma once

#include <string>
#include <string_view>

namespace barchart::platform::esc {

inline constexpr std::string_view kHideCursor = "\x1b[?25l";
inline constexpr std::string_view kShowCursor = "\x1b[?25h";
inline constexpr std::string_view kCursorHome = "\x1b[H";
inline constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";
inline constexpr std::string_view kResetAttributes = "\x1b[0m";
// Primary device attributes query; a terminal answers CSI ? Ps ; ... c.
inline constexpr std::string_view kQueryPrimaryAttributes = "\x1b[c";

// String introducers and terminator.
inline constexpr std::string_view kApc = "\x1b_";  // kitty graphics commands
inline constexpr std::string_view kDcs = "\x1bP";  // sixel pictures
inline constexpr std::string_view kSt = "\x1b\\";

// Kitty graphics: the picture's fixed id, and its delete command.
inline constexpr int kKittyImageId = 4242;
inline constexpr std::string_view kKittyDelete = "\x1b_Ga=d,d=I,i=4242,q=2\x1b\\";
// Places the image already sent under that id again at the cursor.
inline constexpr std::string_view kKittyPlace = "\x1b_Ga=p,i=4242,q=2,C=1\x1b\\";

// Sixel: introducer for a picture with square pixels and a background that
// is painted (P2 = 1 keeps pixels not drawn as they were; we draw all).
inline constexpr std::string_view kSixelStart = "\x1bP0;1;0q";

// Colours for text symbols: SGR foreground/background in 24 bits or 256 colours.
inline constexpr std::string_view kSgrTrueFg = "\x1b[38;2;";
inline constexpr std::string_view kSgrTrueBg = "\x1b[48;2;";
inline constexpr std::string_view kSgr256Fg = "\x1b[38;5;";
inline constexpr std::string_view kSgr256Bg = "\x1b[48;5;";

// Kitty graphics command introducer: APC and the command letter.
inline constexpr std::string_view kKittyCommand = "\x1b_G";
// The final byte that ends an SGR colour started by one of the above.
inline constexpr std::string_view kSgrEnd = "m";

// Cursor to the given row and column, both counted from 1.
inline std::string CursorTo(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

}  // namespace barchart::platform::esc
