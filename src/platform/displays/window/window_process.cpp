#include "platform/displays/window/window_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>

#include "platform/displays/window/sdl_window.h"
#include "platform/displays/window/window_protocol.h"

namespace barchart::platform {
namespace {

namespace wp = window_protocol;

// How the window's process ends where it cannot go on; the program only
// sees it gone.
constexpr int kFailed = 1;

// The descriptors kept are moved above the standard ones, which then read
// and write /dev/null: nothing of the window's libraries (libdecor's
// complaints, say) reaches the terminal. Every other descriptor, the
// terminal's among them, is closed.
bool KeepOnly(WindowProcessFds& fds) {
  std::array<int*, 3> kept{&fds.commands, &fds.reports, &fds.picture};
  for (int* fd : kept)
    if (*fd <= STDERR_FILENO && (*fd = fcntl(*fd, F_DUPFD, STDERR_FILENO + 1)) < 0) return false;
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return false;
  for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard)
    if (dup2(null, standard) < 0) return false;
  std::array<int, 3> open_fds{fds.commands, fds.reports, fds.picture};
  std::sort(open_fds.begin(), open_fds.end());
  unsigned next = STDERR_FILENO + 1;
  for (int fd : open_fds) {
    if (static_cast<unsigned>(fd) > next) close_range(next, static_cast<unsigned>(fd) - 1, 0);
    next = static_cast<unsigned>(fd) + 1;
  }
  close_range(next, ~0U, 0);
  return true;
}

// Every signal back to its default and none blocked: the program's handlers
// set flags of the program's, and its emergency restore would touch a
// terminal that is not this process's.
void DefaultSignals() {
  for (int signal = 1; signal < NSIG; ++signal)
    if (signal != SIGKILL && signal != SIGSTOP) std::signal(signal, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Out of the program's session (no controlling terminal, so no signal from
// the terminal reaches it), and killed when the program ends, however it
// ends; a program already gone by the time that is asked is seen here.
bool Detach(WindowProcessFds& fds, pid_t parent) {
  // A library that calls exit() (Xlib on a lost connection) ends this
  // process there and then, never through the program's own exit handlers.
  if (std::atexit([] { _exit(kFailed); }) != 0 || !KeepOnly(fds) || setsid() < 0) return false;
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) return false;
  DefaultSignals();
  // The program's handler for memory running out ends its run; here a
  // library that finds no memory fails as it would in any process.
  std::set_new_handler(nullptr);
  // Where no session bus runs, D-Bus would start one for SDL (and leave it
  // running after us), which costs the window's start-up about 11 ms and
  // gives it nothing it needs.
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null", 1);
  return true;
}

// A report to the program, waited on for as long as the program is stopped;
// the process ends where the program is gone.
void Send(int fd, const wp::ReportMessage& report) {
  if (!wp::Send(fd, wp::Encode(report), wp::kNoBound)) _exit(kFailed);
}

// The window's keys and closing, as reports to the program.
class Reporter final : public WindowEvents {
 public:
  explicit Reporter(int fd) : fd_(fd) {}
  void OnKey(Key key) override { Send(fd_, {wp::Report::kKey, key}); }
  void OnBreak() override { Send(fd_, {wp::Report::kBreak, Key{}}); }
  void OnClosed() override { Send(fd_, {wp::Report::kClosed, Key{}}); }

 private:
  int fd_;
};

using Picture = std::array<std::uint8_t, wp::kPictureBytes>;

// Acts on the next command once it has all come; false once the process is
// to end: told to close, the program's end closed, or bytes that are no
// command.
bool Obey(const WindowProcessFds& fds, wp::MessageReader& reader, SdlWindow& window, Picture& picture) {
  const wp::Received received = reader.Receive(fds.commands);
  if (received.is == wp::Received::Is::kPending) return true;
  const std::optional<wp::Command> command =
      received.is == wp::Received::Is::kMessage ? wp::DecodeCommand(received.message) : std::nullopt;
  if (command != wp::Command::kShow) {
    window.Destroy();
    return false;
  }
  if (!wp::ReadPicture(fds.picture, picture)) return false;
  const bool shown = window.Show(picture);
  Send(fds.reports, {shown ? wp::Report::kShown : wp::Report::kNotShown, Key{}});
  return shown;
}

[[noreturn]] void RunWindow(const WindowProcessFds& fds) {
  auto picture = std::unique_ptr<Picture>(new (std::nothrow) Picture);
  if (picture == nullptr || fcntl(fds.commands, F_SETFL, O_NONBLOCK) != 0) _exit(kFailed);
  const std::unique_ptr<SdlWindow> window = MakeSdlWindow();
  if (window == nullptr) _exit(kFailed);
  Send(fds.reports, {wp::Report::kReady, Key{}});
  Reporter reporter(fds.reports);
  wp::MessageReader reader;
  for (;;) {
    std::array<struct pollfd, 2> polled{{{fds.commands, POLLIN, 0}, {window->EventFd(), POLLIN, 0}}};
    if (poll(polled.data(), polled.size(), -1) < 0 && errno != EINTR) _exit(kFailed);
    if (polled[0].revents != 0 && !Obey(fds, reader, *window, *picture)) _exit(0);
    window->PumpEvents(reporter);
  }
}

}  // namespace

void BecomeWindowProcess(const WindowProcessFds& fds, pid_t parent) {
  WindowProcessFds kept = fds;
  if (!Detach(kept, parent)) _exit(kFailed);
  RunWindow(kept);
}

}  // namespace barchart::platform
