// What the terminal's code shares with the signal handlers (run_signals.cpp):
// plain data, written before the handlers are installed, or (the picture's,
// cut_output.cpp) as it goes out, and read by the emergency restore; and,
// for the wait, the run's signals blocked and the flags their handlers set.
#pragma once

#include <termios.h>

#include <csignal>

namespace barchart::platform {
struct PendingSignals;
}

namespace barchart::platform::terminal_state {

extern struct termios saved_termios;  // the settings found
extern volatile sig_atomic_t have_saved;
extern volatile sig_atomic_t tty_fd;
extern volatile sig_atomic_t cursor_hidden;
// How many of ST's last bytes end the escape string the terminal's taken
// bytes stop inside: 0 outside one, 1 after its ESC, else 2.
extern volatile sig_atomic_t st_bytes_due;
// What ends the picture being written where its output is cut: its first
// cut_end_size bytes (see TerminalWriter::SetCutEnd).
extern char cut_end[32];
extern volatile sig_atomic_t cut_end_size;
// The size of the last picture's cut end, kept there once it is out (0
// before the first picture).
extern volatile sig_atomic_t last_cut_end_size;

// Blocks the run's own signals, keeping the mask found in old.
void BlockRunSignals(sigset_t& old);
// Async-signal-safe, for the run's handlers once they have set their flag:
// a byte into the self-pipe, so that the sleep wakes (see RunSignals::WakeFd).
void WakeLoop();

// A display's switch signals noted as flags (terminal_vt.cpp, see
// RunSignals::NoteSwitchSignals): added to the run's blocked ones, noted,
// taken.
void NoteSwitchSignals(int release, int acquire);
void AddSwitchSignals(sigset_t& set);
bool SwitchNoted();
void TakeSwitches(PendingSignals& taken);

}  // namespace barchart::platform::terminal_state
