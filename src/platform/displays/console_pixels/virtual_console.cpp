#include "platform/displays/console_pixels/virtual_console.h"

#include <linux/kd.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace barchart::platform {
namespace {

// The device numbers of the virtual consoles: major 4, minors 1 to 63
// (the minors above are serial ports).
constexpr unsigned kConsoleMajor = 4;
constexpr unsigned kLastConsole = 63;

int ConsoleOf(dev_t device) {
  if (major(device) != kConsoleMajor) return 0;
  const unsigned number = minor(device);
  return number >= 1 && number <= kLastConsole ? static_cast<int>(number) : 0;
}

}  // namespace

bool OnVirtualConsole(int tty_fd) {
  if (tty_fd < 0) return false;
  struct vt_stat state {};
  int mode = 0;
  return ioctl(tty_fd, VT_GETSTATE, &state) == 0 && ioctl(tty_fd, KDGETMODE, &mode) == 0;
}

int VirtualConsoleNumber(int tty_fd) {
  if (tty_fd < 0) return 0;
  // The terminal is opened as /dev/tty, whose own device number says
  // nothing: the kernel tells the device behind it.
  unsigned int device = 0;
  if (ioctl(tty_fd, TIOCGDEV, &device) == 0) return ConsoleOf(static_cast<dev_t>(device));
  struct stat status {};
  if (fstat(tty_fd, &status) == 0 && S_ISCHR(status.st_mode)) return ConsoleOf(status.st_rdev);
  return 0;
}

int ActiveVirtualConsole(int tty_fd) {
  struct vt_stat state {};
  if (tty_fd < 0 || ioctl(tty_fd, VT_GETSTATE, &state) != 0) return 0;
  return state.v_active;
}

}  // namespace barchart::platform
