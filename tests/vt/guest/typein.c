// In the guest: types text into a console's input as if from its keyboard
// (TIOCSTI, which root may do on any terminal), for keys that must reach a
// console that is not the one on the screen:
//   typein /dev/ttyN TEXT   (\r in TEXT for Enter)
#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: typein /dev/ttyN TEXT\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDWR | O_NOCTTY);
  if (fd < 0) {
    perror(argv[1]);
    return 1;
  }
  for (const char* p = argv[2]; *p != '\0'; ++p) {
    const char c = (p[0] == '\\' && p[1] == 'r') ? (++p, '\r') : *p;
    if (ioctl(fd, TIOCSTI, &c) != 0) {
      perror("typein: TIOCSTI");
      return 1;
    }
  }
  close(fd);
  return 0;
}
