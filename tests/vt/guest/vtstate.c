// In the guest: the state of a virtual console, as one line
//   kd=MODE vt=MODE active=N
// (KDGETMODE: 0 text, 1 graphics; VT_GETMODE: 0 auto, 1 process;
// VT_GETSTATE: the active console), for the console named (default tty1).
// With "reset" after the name it first gives the console back to the kernel
// (KD_TEXT, VT_AUTO), as after a program killed outright; with "hangup" it
// hangs the console up instead (TIOCVHANGUP, root's), as another program
// may, and prints nothing.
#include <fcntl.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "/dev/tty1";
  const int fd = open(path, O_RDONLY | O_NOCTTY);
  if (fd < 0) {
    perror(path);
    return 1;
  }
  if (argc > 2 && strcmp(argv[2], "reset") == 0) {
    struct vt_mode automatic = {.mode = VT_AUTO};
    if (ioctl(fd, KDSETMODE, KD_TEXT) != 0 || ioctl(fd, VT_SETMODE, &automatic) != 0) {
      perror("vtstate: reset");
      return 1;
    }
  }
  if (argc > 2 && strcmp(argv[2], "hangup") == 0) {
    // The descriptor is hung up with the others: nothing more is read.
    if (ioctl(fd, TIOCVHANGUP) != 0) {
      perror("vtstate: hangup");
      return 1;
    }
    return 0;
  }
  int kd = -1;
  struct vt_mode mode = {0};
  struct vt_stat state = {0};
  if (ioctl(fd, KDGETMODE, &kd) != 0 || ioctl(fd, VT_GETMODE, &mode) != 0 || ioctl(fd, VT_GETSTATE, &state) != 0) {
    perror("vtstate: ioctl");
    return 1;
  }
  printf("kd=%d vt=%d active=%d\n", kd, mode.mode, state.v_active);
  close(fd);
  return 0;
}
