// The signals of the run: those that end it, stop and continue it, resize
// it, and the two a display asks to have noted (a screen switched away
// from and back).
//
// Signal handlers only set flags, and write a byte into a self-pipe that
// wakes the one sleep of the run (event_loop.h). Everything they mean is
// acted on by the main flow, at its next wait or check. The one exception is a signal that
// ends the process by its default action and is none of the run's own: its
// handler puts the terminal back (async-signal-safe, on a stack of its own,
// so that it runs even when the stack has overflowed) and lets the signal
// end the process as it would have.
#pragma once

#include <csignal>

namespace barchart::platform {

// What the handlers have noted since the flags were last taken.
struct PendingSignals {
  int quit = 0;         // SIGINT, SIGTERM, SIGHUP or SIGQUIT: end the run
  bool stop = false;    // SIGTSTP, and no SIGCONT after it: put the terminal back and stop
  bool resume = false;  // SIGCONT, and no SIGTSTP after it
  bool resize = false;  // SIGWINCH
  // A display's switch signals, while they are noted (NoteSwitchSignals).
  bool switch_release = false;  // the screen is asked for elsewhere
  bool switch_acquire = false;  // the screen is the run's again
};

// The two signals a display has the kernel send when its screen is to be
// switched away from and when it is back (0: none).
struct SwitchSignals {
  int release = 0;
  int acquire = 0;
};

class RunSignals {
 public:
  // The signal handlers of the run, and putting back those found. SIGPIPE
  // stays ignored until RestoreBrokenPipe, so that the run-time error
  // message, written after everything else is put back, cannot turn into
  // death by SIGPIPE on a closed pipe.
  void Install();
  void Restore();
  void RestoreBrokenPipe();
  // What the handlers have noted, taken; the self-pipe emptied first.
  PendingSignals Take();
  // The self-pipe's end to watch: readable once a handler has noted a signal
  // not yet taken (-1 where there is no pipe: then a signal still ends a
  // sleep, as it interrupts it).
  static int WakeFd();
  // Stops the process with SIGSTOP, unless a SIGCONT has come since the
  // SIGTSTP that was taken: the stop was called off before it happened.
  // (A SIGCONT in the instruction or two between the look and the stop
  // comes too early to continue it: no handler that only sets a flag can
  // close that gap.)
  void StopUnlessContinued();

  // The display's two switch signals only set flags (taken with the
  // others) instead of ending the run; {} for none again, which puts back
  // what they did before. Set before the display asks the kernel for them,
  // cleared once it no longer does.
  void NoteSwitchSignals(SwitchSignals signals);
};

// The async-signal-safe last resort for a crash or a fatal signal: ends a
// picture cut short (as cut_output::EndCutPicture does), shows the cursor (as
// far as the terminal takes it at once), runs the displays' restore actions
// (restore_actions.h) and puts the saved settings back.
// Installed by RunSignals::Install.
void EmergencyRestore();

}  // namespace barchart::platform
