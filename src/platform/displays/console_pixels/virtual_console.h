// Whether the controlling terminal is a Linux virtual console, which one,
// and whether it is the one on the screen now.
#pragma once

namespace barchart::platform {

// True where the virtual-console ioctls answer on the terminal
// (VT_GETSTATE and KDGETMODE): a Linux console, whatever TERM says.
bool OnVirtualConsole(int tty_fd);

// The console's number (1 for tty1), 0 where it cannot be told (the
// terminal is no numbered virtual console).
int VirtualConsoleNumber(int tty_fd);

// The number of the console on the screen now, 0 where it cannot be told.
int ActiveVirtualConsole(int tty_fd);

}  // namespace barchart::platform
