// In the guest: another program holding DRM master on /dev/dri/card0 until
// it is killed. Says "master held" on its output once it has it.
#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "drm.h"

int main(void) {
  const int fd = open("/dev/dri/card0", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    perror("/dev/dri/card0");
    return 1;
  }
  if (ioctl(fd, DRM_IOCTL_SET_MASTER, 0) != 0) {
    perror("holdmaster: DRM_IOCTL_SET_MASTER");
    return 1;
  }
  printf("master held\n");
  fflush(stdout);
  for (;;) pause();
}
