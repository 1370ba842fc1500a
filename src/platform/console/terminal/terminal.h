// The controlling terminal: opening it, raw mode and its undo, reading and
// writing without blocking (the waits are the console's, see event_loop.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/console/terminal/terminal_writer.h"

namespace barchart::platform {

class Terminal {
 public:
  // Opens /dev/tty. Gives 0, or the errno of the failure.
  int Open();
  // Takes an already open terminal instead (tests: one side of a pty pair).
  void Adopt(int fd);
  int fd() const { return fd_; }

  // Saves the settings as found and switches to raw mode (TCSANOW, so
  // nothing typed ahead is lost). Remembers how to undo it.
  bool EnterRawMode();
  // Raw mode again after a stop, from the settings saved at the start. Keys
  // queued under the settings the terminal had until then are read as they
  // were typed: an Enter that those settings made a line feed is an Enter.
  void ReapplyRawMode();
  // Undoes raw mode: discards unread input, puts the settings back. The
  // cursor is the console's to show again: that goes with its output.
  void RestoreMode();

  // Reads what the terminal has ready, at most n bytes. Gives the count,
  // 0 when nothing is ready, -1 when the terminal has hung up.
  long ReadReady(std::uint8_t* buffer, std::size_t n);
  // Writes what the terminal takes now, without waiting. Gives the count,
  // 0 when it takes nothing now, -1 when the terminal is gone.
  long WriteReady(std::string_view bytes);

  TerminalSize Size() const;

  // Whether the cursor is hidden now, so that every way out shows it again
  // (kept by the console's HideCursor and ShowCursor, with their bytes).
  void SetCursorHidden(bool hidden);
  bool CursorHidden() const;

 private:
  // The settings saved at the start, with raw mode's changes, set.
  void SetRawMode();

  int fd_ = -1;
  bool raw_ = false;
  std::size_t cooked_left_ = 0;  // typed-ahead bytes still to read
};

}  // namespace barchart::platform
