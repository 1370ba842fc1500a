// The window's process: forked from the program (no exec), it loads SDL,
// makes the hidden window and proves it, says so, then shows the picture it
// is sent and sends back the keys typed at the window and its closing. All
// it runs is in this file and sdl_window.cpp; the program never loads SDL.
#pragma once

#include <sys/types.h>

namespace barchart::platform {

struct WindowProcessFds {
  int commands = -1;  // read: the program's commands
  int reports = -1;   // written: what the window tells
  int picture = -1;   // the picture file, read
};

// Run in the child of a fork: it leaves the program's session, terminal,
// descriptors and signal handlers, ends with the program (parent), and runs
// the window until told to close. Never returns.
[[noreturn]] void BecomeWindowProcess(const WindowProcessFds& fds, pid_t parent);

}  // namespace barchart::platform
