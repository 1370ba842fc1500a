#include "platform/displays/console_pixels/console_mode.h"

#include <linux/kd.h>
#include <linux/vt.h>
#include <sched.h>
#include <sys/ioctl.h>

namespace barchart::platform {

bool ConsoleAsUsual(int fd) {
  int mode = -1;
  struct vt_mode switching {};
  return ioctl(fd, KDGETMODE, &mode) == 0 && mode == KD_TEXT && ioctl(fd, VT_GETMODE, &switching) == 0 &&
         switching.mode == VT_AUTO;
}

bool GiveConsoleBack(int fd) {
  const bool text = ioctl(fd, KDSETMODE, KD_TEXT) == 0;
  // A switch asked since the last release was taken (its signal still on
  // its way, or coming with one that ends or stops the run) is allowed
  // now: going automatic would forget it, and the switch would never
  // happen. Where none is asked the kernel refuses, and nothing changes.
  // The kernel has no call that answers and goes automatic at once: one
  // asked between the two is still forgotten. The switch asked while the
  // screen was given back is let through first (the kernel's work on it
  // runs in a worker of its own), which leaves that gap to a switch asked
  // in those few microseconds.
  sched_yield();
  (void)ioctl(fd, VT_RELDISP, 1);
  struct vt_mode automatic {};
  automatic.mode = VT_AUTO;
  return ioctl(fd, VT_SETMODE, &automatic) == 0 && text;
}

}  // namespace barchart::platform
