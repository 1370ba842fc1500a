// What ends output cut short: the escape string the terminal's bytes stop
// inside, and what ends the picture being written where its output is cut
// (TerminalWriter::SetCutEnd); kept where the emergency restore finds it,
// and written by the same async-signal-safe code.
#pragma once

#include <string_view>

namespace barchart::platform::cut_output {

// What ends the escape string that the bytes the terminal has taken stop
// inside (the last bytes of ST, see EscapeStrings); empty outside one.
void SetOpenString(std::string_view closing);
// What ends the picture being written where its output is cut; empty for
// none.
void SetCutEnd(std::string_view bytes);
bool CutEndSet();
// Ends a cut picture on the terminal fd before anything else reaches it: the
// open escape string's end, then the cut end, written at once; or, where the
// terminal does not take that much now, what it holds unread dropped (the
// rest of a picture cut anyway) and a whole ST and the cut end written: ST
// ends a string wherever the terminal's reading of it stands, and is nothing
// outside one. Both are then cleared. Async-signal-safe.
void EndCutPicture(int fd);
// Bytes that must reach a terminal that did not take them at once (the
// cursor, a Break's "^C"), once a picture has been written: what it holds
// unread, the rest of the last picture, is dropped, and the bytes written
// after that picture's end as one cut anywhere (a whole ST, its cut end, the
// end of text cut short). Before any picture they are dropped. Gives whether
// they were written; either way no string is open any more.
// Async-signal-safe.
bool WriteOverUnread(int fd, std::string_view bytes);

}  // namespace barchart::platform::cut_output
