// Whether the controlling terminal is a Linux virtual console: there the
// person looks at that console, whatever desktop runs on another one.
#pragma once

namespace barchart::platform {

// True where the console's own ioctls answer on tty_fd (VT_GETSTATE or
// KDGETMODE): a virtual console, not a pseudo-terminal or a serial line.
bool OnVirtualConsole(int tty_fd);

}  // namespace barchart::platform
