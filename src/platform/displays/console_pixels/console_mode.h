// The Linux console's mode as a person uses it (text, automatic switching):
// whether it is so, and putting it back. The one hand-back of the console,
// called by the display's own hand-back, by its guard after the program's
// end, and by the emergency restore through the action registered.
#pragma once

namespace barchart::platform {

// Whether console fd is in text mode with automatic switching.
bool ConsoleAsUsual(int fd);

// Async-signal-safe (system calls alone, no allocation): text mode, a
// switch asked meanwhile allowed, automatic switching; true where the
// kernel took both modes.
bool GiveConsoleBack(int fd);

}  // namespace barchart::platform
