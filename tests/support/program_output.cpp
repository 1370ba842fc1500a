/*
 * Recognises moments of a run from what the emulated screen shows, by comparing rows and the
 * cursor with the expected texts.
 */
#include "program_output.h"

#include <regex>

namespace barchart::test {

std::string ValueRow(int column) { return std::to_string(column) + "-shi bagannin mani:"; }

bool IsRunErrorLine(const std::string& row, int number) {
  // The address is four upper-case hex digits on each side of the colon, as in 1A2B:00FF.
  return std::regex_match(row,
                          std::regex("^Runtime error " + std::to_string(number) + " at [0-9A-F]{4}:[0-9A-F]{4}\\.$"));
}

bool AtCountPrompt(const PtySession& s) {
  const PtySession::Position cursor = s.Cursor();
  if (cursor.row == 0 || cursor.col != 0) return false;
  // A row that is full wraps into the next one with no blank between.
  std::string rows;
  // Joined this way, the prompt compares equal at whatever width it was wrapped.
  for (int r = 0; r < cursor.row; ++r) rows += s.Row(r);
  return rows == kCountRow;
}

bool WaitForCountPrompt(PtySession& s, milliseconds deadline) {
  return s.WaitFor([&] { return AtCountPrompt(s); }, deadline);
}

bool ScreenEmpty(const PtySession& s) {
  for (int r = 0; r < s.rows(); ++r)
    if (!s.Row(r).empty()) return false;
  return true;
}

}  // namespace barchart::test
