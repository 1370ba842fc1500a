#include "platform/console/terminal/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/console/terminal/terminal_state.h"

namespace barchart::platform {

namespace terminal_state {

struct termios saved_termios;
volatile sig_atomic_t have_saved = 0;
volatile sig_atomic_t tty_fd = -1;
volatile sig_atomic_t cursor_hidden = 0;

}  // namespace terminal_state

int Terminal::Open() {
  fd_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) return errno;
  terminal_state::tty_fd = fd_;
  return 0;
}

void Terminal::SetCursorHidden(bool hidden) { terminal_state::cursor_hidden = hidden ? 1 : 0; }

bool Terminal::CursorHidden() const { return terminal_state::cursor_hidden != 0; }

void Terminal::Adopt(int fd) {
  fd_ = fd;
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  terminal_state::tty_fd = fd_;
}

bool Terminal::EnterRawMode() {
  struct termios found {};
  if (tcgetattr(fd_, &found) != 0) return false;
  terminal_state::saved_termios = found;
  terminal_state::have_saved = 1;
  raw_ = true;
  ReapplyRawMode();
  return true;
}

void Terminal::ReapplyRawMode() {
  if (!terminal_state::have_saved) return;
  // The settings until now: those found, or those the terminal had while
  // the program was stopped.
  struct termios before {};
  const bool known = tcgetattr(fd_, &before) == 0;
  SetRawMode();
  // Keys typed before raw mode went through those settings: where they made
  // a line feed of an Enter (CR), the bytes queued then are read back as
  // typed. (Bytes typed before a stop were read before the terminal was
  // handed back; what is queued now was all typed since.)
  int pending = 0;
  if (known && (before.c_iflag & ICRNL) != 0 && (before.c_iflag & IGNCR) == 0 && ioctl(fd_, FIONREAD, &pending) == 0 &&
      pending > 0)
    cooked_left_ = static_cast<std::size_t>(pending);
}

void Terminal::SetRawMode() {
  // Raw mode is the settings found with these changed, and nothing else.
  struct termios raw = terminal_state::saved_termios;

  // Input:
  //   IGNBRK, BRKINT  a line break is neither ignored nor turned into SIGINT:
  //                   the program's own Break is Ctrl-\, read as a key.
  //   PARMRK          no 377 0 marks in front of bytes with errors.
  //   ISTRIP          all 8 bits of every byte (UTF-8 needs the eighth).
  //   INLCR, IGNCR,   CR and LF arrive as typed: Enter is CR, and Ctrl-J
  //   ICRNL           stays a key of its own.
  //   IXON, IXOFF,    no flow control: Ctrl-S and Ctrl-Q are keys (Ctrl-S
  //   IXANY           removes a character on the answer line).
  raw.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
  // Output:
  //   OPOST           bytes go out as written: the console writes CR LF
  //                   itself, and pictures must not gain a CR before a LF.
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // Local modes:
  //   ECHO, ECHONL    the console echoes what it accepts, nothing else.
  //   ICANON          bytes are read as they come, not a line at a time.
  //   ISIG            Ctrl-C, Ctrl-\ and Ctrl-Z are keys, not signals: Ctrl-C
  //                   is an ordinary character, Ctrl-\ the Break.
  //   IEXTEN          no Ctrl-V literal-next, no Ctrl-O discard.
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // Control modes: 8-bit characters, no parity.
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  // A read returns as soon as one byte is there, with no timer: the console
  // reads only what is ready and keeps its own time for the lone Esc.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSANOW, not TCSAFLUSH: keys typed before the start are kept.
  while (tcsetattr(fd_, TCSANOW, &raw) != 0 && errno == EINTR) {
  }
}

void Terminal::RestoreMode() {
  if (fd_ < 0) return;
  if (raw_) {
    tcflush(fd_, TCIFLUSH);
    while (tcsetattr(fd_, TCSANOW, &terminal_state::saved_termios) != 0 && errno == EINTR) {
    }
  }
}

long Terminal::ReadReady(std::uint8_t* buffer, std::size_t n) {
  for (;;) {
    const ssize_t got = read(fd_, buffer, n);
    if (got > 0) {
      for (ssize_t i = 0; i < got && cooked_left_ > 0; ++i, --cooked_left_)
        if (buffer[i] == '\n') buffer[i] = '\r';
      return static_cast<long>(got);
    }
    if (got == 0) return -1;  // end of file: the terminal hung up
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;  // EIO and the like: it hung up too
  }
}

long Terminal::WriteReady(std::string_view bytes) {
  if (bytes.empty()) return 0;
  for (;;) {
    const ssize_t put = write(fd_, bytes.data(), bytes.size());
    if (put >= 0) return static_cast<long>(put);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;  // EIO and the like: the terminal hung up
  }
}

TerminalSize Terminal::Size() const {
  struct winsize ws {};
  TerminalSize size;
  if (fd_ >= 0 && ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    size.columns = ws.ws_col;
    size.rows = ws.ws_row;
    // Pixels count only with the cells they belong to.
    size.pixel_width = ws.ws_xpixel;
    size.pixel_height = ws.ws_ypixel;
  }
  return size;
}

}  // namespace barchart::platform
