// The controlling terminal: opening it, raw mode and its undo, the signals
// that end, stop or resize the run, and waiting for input and output.
//
// Signal handlers only set flags. Everything they mean is acted on by the
// main flow, at its next wait or check. The one exception is a signal that
// ends the process by its default action and is none of the run's own: its
// handler puts the terminal back (async-signal-safe, on a stack of its own,
// so that it runs even when the stack has overflowed) and lets the signal
// end the process as it would have.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console/terminal_writer.h"

namespace barchart::platform {

// What the handlers have noted since the flags were last taken.
struct PendingSignals {
  int quit = 0;         // SIGINT, SIGTERM, SIGHUP or SIGQUIT: end the run
  bool stop = false;    // SIGTSTP, and no SIGCONT after it: put the terminal back and stop
  bool resume = false;  // SIGCONT, and no SIGTSTP after it
  bool resize = false;  // SIGWINCH
  // The Linux console's switches, while they are signalled (SetVtHeld).
  bool vt_release = false;  // the kernel asks to switch away
  bool vt_acquire = false;  // the console is on the screen again
};

enum class WaitResult { kReady, kTimeout, kInterrupted };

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
  // Raw mode again after a stop, from the settings saved at the start.
  void ReapplyRawMode();
  // Undoes raw mode: discards unread input, puts the settings back. The
  // cursor is the console's to show again: that goes with its output.
  void RestoreMode();

  // The signal handlers of the run, and putting back those found. SIGPIPE
  // stays ignored until RestoreBrokenPipeSignal, so that the run-time error
  // message, written after everything else is put back, cannot turn into
  // death by SIGPIPE on a closed pipe.
  void InstallSignalHandlers();
  void RestoreSignalHandlers();
  void RestoreBrokenPipeSignal();
  PendingSignals TakeSignals();
  // Stops the process with SIGSTOP, unless a SIGCONT has come since the
  // SIGTSTP that was taken: the stop was called off before it happened.
  // (A SIGCONT in the few instructions between the look and the stop comes
  // too early to continue it: no process can close that gap on its own.)
  void StopUnlessContinued();

  // The signals the kernel sends, under VT_PROCESS, when a Linux console is
  // to be switched away from and when it is back on the screen.
  static constexpr int kVtReleaseSignal = SIGUSR1;
  static constexpr int kVtAcquireSignal = SIGUSR2;
  // Held: those two only set flags (taken with the others) instead of
  // ending the run, and the emergency restore puts the console back in text
  // mode with automatic switching. Set before the console leaves text mode,
  // cleared once it is back; clearing puts back what the signals did before.
  void SetVtHeld(bool held);

  // Reads what the terminal has ready, at most n bytes. Gives the count,
  // 0 when nothing is ready, -1 when the terminal has hung up.
  long ReadReady(std::uint8_t* buffer, std::size_t n);
  // Writes what the terminal takes now, without waiting. Gives the count,
  // 0 when it takes nothing now, -1 when the terminal is gone.
  long WriteReady(std::string_view bytes);

  // Waits until the terminal has input (if input), can take output (if
  // output), extra_fd (if not -1) has input, timeout_ms passes (-1: no
  // limit), or a signal of the run arrives.
  WaitResult Wait(int timeout_ms, int extra_fd, bool input = true, bool output = false);

  TerminalSize Size() const;

  // Whether the cursor is hidden now, so that every way out shows it again
  // (kept by the console's HideCursor and ShowCursor, with their bytes).
  void SetCursorHidden(bool hidden);
  bool CursorHidden() const { return cursor_hidden_; }

  // What ends the escape string that the bytes the terminal has taken stop
  // inside (the last bytes of ST, see EscapeStrings); empty outside one.
  // Kept where the emergency restore finds it.
  void SetOpenString(std::string_view closing);
  // What ends the picture being written where its output is cut (see
  // TerminalWriter::SetCutEnd), kept where the emergency restore finds it.
  void SetCutEnd(std::string_view bytes);
  bool CutEndSet() const;
  // Ends a cut picture before anything else reaches the terminal: the open
  // escape string's end, then the cut end, written at once; or, where the
  // terminal does not take that much now, what it holds unread dropped (the
  // rest of a picture cut anyway) and a whole ST and the cut end written:
  // ST ends a string wherever the terminal's reading of it stands, and is
  // nothing outside one. Both are then cleared.
  void EndCutPicture();
  // Bytes that must reach a terminal that did not take them at once (the
  // cursor, a Break's "^C"), once a picture has been written: what it holds
  // unread, the rest of the last picture, is dropped, and the bytes written
  // after that picture's end as one cut anywhere (a whole ST, its cut end,
  // the end of text cut short). Before any picture they are dropped. Gives
  // whether they were written.
  bool WriteOverUnread(std::string_view bytes);

 private:
  int fd_ = -1;
  bool raw_ = false;
  bool cursor_hidden_ = false;
  std::size_t cooked_left_ = 0;  // typed-ahead bytes still to read
};

// The async-signal-safe last resort for a crash or a fatal signal: ends a
// picture cut short (as EndCutPicture does), shows the cursor (as far as the
// terminal takes it at once) and puts the saved settings back. Installed by
// InstallSignalHandlers.
void EmergencyRestore();

std::uint64_t MonotonicMs();

}  // namespace barchart::platform
