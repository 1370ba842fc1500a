// The escape sequences the console and every terminal display share: the
// cursor, clearing the screen, resetting colours, and the queries the program
// sends. Each display keeps the sequences of its own protocol with it.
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
// Window-operation queries of the text area's and of a cell's size in
// pixels; a terminal answers CSI 4 ; height ; width t and CSI 6 ; height ;
// width t, or nothing.
inline constexpr std::string_view kQueryTextAreaPixels = "\x1b[14t";
inline constexpr std::string_view kQueryCellPixels = "\x1b[16t";

// ST, the string terminator: what ends every escape string (see
// escape_strings.h).
inline constexpr std::string_view kSt = "\x1b\\";

// What ends text output cut short anywhere, such as a display's coloured rows:
// CAN calls off an escape sequence the terminal is in the middle of, and
// the colours go back to the terminal's own.
inline constexpr std::string_view kEndCutText = "\x18\x1b[0m";

// Cursor to the given row and column, both counted from 1.
inline std::string CursorTo(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

}  // namespace barchart::platform::esc
