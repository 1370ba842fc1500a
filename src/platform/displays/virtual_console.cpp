/*
 * Probes a descriptor with two console ioctls in turn; either one succeeding is enough.
 */
#include "platform/displays/virtual_console.h"

#include <linux/kd.h>
#include <linux/vt.h>
#include <sys/ioctl.h>

namespace barchart::platform {

bool OnVirtualConsole(int tty_fd) {
  if (tty_fd < 0) return false;
  struct vt_stat state {};
  if (ioctl(tty_fd, VT_GETSTATE, &state) == 0) return true;
  int mode = 0;
  // Only success counts, not the mode read: text and graphics mode both give true.
  return ioctl(tty_fd, KDGETMODE, &mode) == 0;
}

}  // namespace barchart::platform
