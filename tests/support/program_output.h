// What the program writes that the end-to-end tests and the benchmarks look
// for: its prompts, its messages, and the moments of a run they mark.
#pragma once

#include <string>
#include <string_view>

#include "pty_harness.h"

namespace barchart::test {

// The first question, as written (the line ends after its blank) and as a
// screen row reads (trailing blanks trimmed).
inline constexpr const char* kCountPrompt = "Bagannin uzinigin engiz: ";
inline constexpr const char* kCountRow = "Bagannin uzinigin engiz:";
// The question for column k (1 to 5), as a screen row reads.
std::string ValueRow(int column);

// The graphics library's stop when no display or no driver file can be used.
inline constexpr const char* kGraphError = "Graph Error: Graphics not initialized (use InitGraph)";

// Whether a screen row is the run-time error line of that number.
bool IsRunErrorLine(const std::string& row, int number);

// The count prompt is on the screen from the top, wrapped or not, and the
// cursor waits at the start of the line after it.
bool AtCountPrompt(const PtySession& s);
bool WaitForCountPrompt(PtySession& s, milliseconds deadline = kDeadline);

// Every row of the screen is blank.
bool ScreenEmpty(const PtySession& s);

}  // namespace barchart::test
