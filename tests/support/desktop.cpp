/*
 * Puts a program on a virtual X display and checks what its windows show. Commands such as xdotool
 * and xwd go through RunTool and RunCaptured, which collect their output; a window dump then
 * passes through ParseXwd into pixels that are compared with a chart or searched for a colour.
 * Spawn is the shared fork and exec for those commands and for long-lived clients held by XClient.
 * A caller that passes a PtySession has it pumped while a command runs, so the program on that
 * terminal is not held up meanwhile. Closing a window and counting mapped windows use Xlib
 * directly, loaded at run time.
 */
#include "desktop.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

// POSIX leaves this declaration to the program. RunTool and TerminalEnv copy from it.
extern char** environ;

// Last: its macros (None, Bool, Status) would spoil the headers above.
#include <X11/Xlib.h>

namespace barchart::test {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll takes a negative timeout as wait for ever. Part milliseconds are
// dropped, so a loop on this may end just under 1 ms early.
int RemainingMs(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Xlib, loaded when a test needs it, so that the tests link without it.
struct Xlib {
  // Null when the library could not be loaded; the function pointers then stay null too.
  void* handle = nullptr;
  // decltype takes just the type from the header, so no reference to an Xlib symbol reaches the
  // linker.
  decltype(&XOpenDisplay) open_display = nullptr;
  decltype(&XCloseDisplay) close_display = nullptr;
  decltype(&XInternAtom) intern = nullptr;
  decltype(&XSendEvent) send = nullptr;
  decltype(&XSync) sync = nullptr;
  decltype(&XDefaultRootWindow) root_of = nullptr;
  decltype(&XSelectInput) select = nullptr;
  decltype(&XPending) pending = nullptr;
  decltype(&XNextEvent) next = nullptr;

  Xlib() {
    handle = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    Load(open_display, "XOpenDisplay");
    Load(close_display, "XCloseDisplay");
    Load(intern, "XInternAtom");
    Load(send, "XSendEvent");
    Load(sync, "XSync");
    Load(root_of, "XDefaultRootWindow");
    Load(select, "XSelectInput");
    Load(pending, "XPending");
    Load(next, "XNextEvent");
  }
  ~Xlib() {
    // The function pointers die with the library, so a display opened through them has to be
    // closed before this.
    if (handle != nullptr) dlclose(handle);
  }
  // A copy would call dlclose a second time for a single dlopen.
  Xlib(const Xlib&) = delete;
  Xlib& operator=(const Xlib&) = delete;

  // One missing function makes the whole table unusable, so callers need a single check before
  // their first call.
  bool loaded() const {
    return open_display && close_display && intern && send && sync && root_of && select && pending && next;
  }

 private:
  template <typename F>
  void Load(F& function, const char* name) {
    // dlsym gives null for a name it does not find, which loaded() then reports.
    function = reinterpret_cast<F>(dlsym(handle, name));
  }
};

}  // namespace

// The server picks a free display number itself and writes it, with a newline, to the pipe once it
// is up. Waiting for that line therefore both learns the number and makes sure that clients can
// connect.
bool Xvfb::Start(std::string& error) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return error = "pipe failed", false;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(fds[1], 3);  // -displayfd writes the display number here
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    // Drops whatever else the test process had open; 3 has to stay for the display number.
    close_range(4, ~0U, 0);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    // _exit, since exit would run the parent's exit handlers and flush its copied stdio buffers a
    // second time. 127 is the shell's code for a command not found.
    _exit(127);
  }
  // While the parent held a write end, a server that died early would not show as end of file in
  // the loop below.
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    return error = "fork failed", false;
  }
  std::string number;
  const auto until = Clock::now() + kWindowDeadline;
  // The number may come in pieces, so the newline is what ends it. Polling in slices of 100 ms
  // keeps the deadline checked, and a read of nothing means that the server has gone.
  while (number.find('\n') == std::string::npos && RemainingMs(until) > 0) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[32];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    // Stops and reaps a server that is still running without having answered.
    End();
    return error = "Xvfb gave no display number", false;
  }
  // Appended, not ":" + a string: GCC 12 warns falsely about that.
  display_.assign(1, ':');
  // Without its newline: "7\n" becomes ":7".
  display_.append(number, 0, number.find('\n'));
  return true;
}

// SIGTERM, not SIGKILL, lets the server remove its lock file and socket. The wait blocks until it
// has gone, and the reset pid makes a second call do nothing.
void Xvfb::End() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

// The server is started on the first call and shared from then on. A failure is kept as well:
// later calls return null with the same reason and do not try again.
const Xvfb* SharedXvfb(std::string& why_not) {
  static std::string reason;
  static const std::unique_ptr<Xvfb> server = [] {
    for (const char* tool : {"Xvfb", "xdotool", "xwd"})
      if (FindOnPath(tool).empty()) {
        reason = std::string(tool) + " is not installed (packages xvfb, xdotool, x11-apps)";
        return std::unique_ptr<Xvfb>();
      }
    auto started = std::make_unique<Xvfb>();
    std::string error;
    if (!started->Start(error)) {
      reason = "Xvfb did not start: " + error;
      started.reset();
    }
    return started;
  }();
  why_not = reason;
  return server.get();
}

// Returns the child's pid, or -1 when fork fails. A program that cannot be executed is not
// reported here: it shows as exit code 127. The argument arrays are built before the fork, because
// allocating in the child could hang on a heap lock that another thread held at that moment.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const ChildSetup& setup) {
  std::vector<std::string> args_s = argv, env_s = env;
  std::vector<char*> args, envp;
  for (std::string& a : args_s) args.push_back(a.data());
  args.push_back(nullptr);
  for (std::string& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (setup.own_session) setsid();
  // Set after the fork, which clears it, and kept across the exec. Processes that the program
  // forks itself do not inherit it.
  if (setup.dies_with_parent) prctl(PR_SET_PDEATHSIG, SIGKILL);
  const int null = open("/dev/null", O_RDWR);
  // A negative descriptor stands for /dev/null. The copies made by dup2 lose close-on-exec, so
  // they outlive the exec even if the originals have it.
  dup2(setup.in >= 0 ? setup.in : null, 0);
  dup2(setup.out >= 0 ? setup.out : null, 1);
  dup2(setup.err >= 0 ? setup.err : null, 2);
  // Has to follow the dup2 calls, as the descriptors they copy from may be 3 or higher.
  close_range(3, ~0U, 0);
  // An ignored signal stays ignored across an exec, so a test process that ignores SIGPIPE would
  // pass that on.
  if (setup.broken_pipe_default) signal(SIGPIPE, SIG_DFL);
  // The program is looked up on this process's PATH, not on one given in env.
  execvpe(args[0], args.data(), envp.data());
  _exit(127);
}

// Runs a command to its end and collects its stdout. The result counts as finished once the pipe
// has closed and the child is reaped; a failed pipe or fork, or the deadline, leaves it
// unfinished. setup is taken by value because its out is replaced by the pipe.
ToolResult RunCaptured(const std::vector<std::string>& argv, const std::vector<std::string>& env, ChildSetup setup,
                       PtySession* session, milliseconds deadline) {
  ToolResult result;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return result;
  setup.out = fds[1];
  const pid_t pid = Spawn(argv, env, setup);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return result;
  }
  // The tool's end is seen the moment it comes, so that timings stay exact.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  const auto until = Clock::now() + deadline;
  bool pipe_open = true;
  while (RemainingMs(until) > 0) {
    // poll skips negative descriptors: that takes out the closed pipe, and also pidfd if the
    // kernel gave none, in which case the timeout below still brings the loop round.
    pollfd p[2] = {{pipe_open ? fds[0] : -1, POLLIN, 0}, {pidfd, POLLIN, 0}};
    // With a session the wait is at most 10 ms, so that its terminal keeps being read.
    poll(p, 2, std::min(RemainingMs(until), session != nullptr ? 10 : 100));
    // Any event counts, not just POLLIN: a hang-up without data has to reach read, whose 0 marks
    // the pipe closed.
    if (p[0].revents != 0) {
      char buf[65536];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n > 0)
        result.out.append(buf, static_cast<std::size_t>(n));
      else if (n == 0 || errno != EINTR)
        pipe_open = false;
    }
    if (session != nullptr) session->Pump(0);
    int status = 0;
    // The child is reaped only after end of file, so output still in the pipe is not lost. A
    // helper that keeps the pipe open after the tool has ended therefore holds this up, until the
    // deadline at the latest.
    if (!pipe_open && waitpid(pid, &status, WNOHANG) == pid) {
      result.finished = true;
      // Death by a signal becomes -1, which no exit code can be.
      result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
  }
  if (!result.finished) {
    // Past the deadline: out keeps what was read so far, and finished stays false.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (pidfd >= 0) close(pidfd);
  close(fds[0]);
  return result;
}

ToolResult RunTool(const std::vector<std::string>& argv, const std::string& display, PtySession* session,
                   milliseconds deadline) {
  // The inherited DISPLAY is left out below, so the tool sees one value and not two.
  std::vector<std::string> env = {"DISPLAY=" + display};
  for (char** e = environ; *e != nullptr; ++e)
    if (!std::string_view(*e).starts_with("DISPLAY=")) env.emplace_back(*e);
  return RunCaptured(argv, env, {}, session, deadline);
}

// The format: a header of big-endian 32-bit fields, the window name, the
// colour table, then the pixels.
std::optional<Screenshot> ParseXwd(const std::string& data, std::string& error) {
  // index counts 32-bit words: field(4) reads bytes 16 to 19, and 00 00 02 80 there gives 640. The
  // size check below has to come before the first call.
  auto field = [&](int index) -> std::uint32_t {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + 4 * index;
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
  };
  if (data.size() < 100) return error = "dump shorter than its header", std::nullopt;
  const std::uint32_t header_size = field(0), version = field(1), format = field(2);
  const std::uint32_t width = field(4), height = field(5), byte_order = field(7);
  const std::uint32_t bits_per_pixel = field(11), bytes_per_line = field(12);
  const std::uint32_t masks[3] = {field(14), field(15), field(16)};
  const std::uint32_t ncolours = field(19);
  if (version != 7 || format != 2) return error = "not a version 7 ZPixmap dump", std::nullopt;
  if (bits_per_pixel != 24 && bits_per_pixel != 32)
    return error = "unexpected " + std::to_string(bits_per_pixel) + " bits per pixel", std::nullopt;
  // header_size already covers the window name, and each colour entry takes 12 bytes: a header of
  // 112 with 256 colours puts the pixels at 3184.
  const std::size_t start = std::size_t{header_size} + std::size_t{ncolours} * 12;
  // The limit on the sides bounds the memory reserved below. The product is taken in size_t, as 32
  // bits could wrap.
  if (width > 8192 || height > 8192 || data.size() < start + std::size_t{bytes_per_line} * height)
    return error = "dump cut short", std::nullopt;
  Screenshot shot;
  shot.width = static_cast<int>(width);
  shot.height = static_cast<int>(height);
  shot.pixels.reserve(std::size_t{width} * height);
  const std::uint32_t bytes = bits_per_pixel / 8;
  for (std::uint32_t y = 0; y < height; ++y) {
    // Rows are bytes_per_line apart, which may include padding after the last pixel.
    const auto* row = reinterpret_cast<const unsigned char*>(data.data()) + start + std::size_t{y} * bytes_per_line;
    for (std::uint32_t x = 0; x < width; ++x) {
      const unsigned char* p = row + x * bytes;
      std::uint32_t value = 0;
      // Byte order 0 means the lowest byte comes first: 40 30 20 00 gives 0x00203040. With the
      // other order the same value is stored as 00 20 30 40.
      for (std::uint32_t i = 0; i < bytes; ++i)
        value |= std::uint32_t{p[i]} << (byte_order == 0 ? 8 * i : 8 * (bytes - 1 - i));
      std::uint8_t c[3];
      // The mask's trailing zeros are the shift: mask 0x00ff00 on 0x203040 leaves 0x3000, shifted
      // by 8 to 0x30. An empty mask is handled apart, since its count of 32 would be an undefined
      // shift.
      for (int k = 0; k < 3; ++k)
        c[k] = masks[k] == 0 ? 0 : static_cast<std::uint8_t>((value & masks[k]) >> std::countr_zero(masks[k]));
      shot.pixels.push_back(platform::Rgb{c[0], c[1], c[2]});
    }
  }
  return shot;
}

// The strict form: the shot must have exactly the screen's size and colours. Empty means no
// difference.
std::string ChartDifference(const Screenshot& shot, const platform::Framebuffer& chart) {
  if (shot.width != platform::kScreenWidth || shot.height != platform::kScreenHeight)
    return "window is " + std::to_string(shot.width) + "x" + std::to_string(shot.height);
  return ChartDifference(shot, chart, platform::kScreenWidth, platform::kScreenHeight, 0);
}

// Compares the top left width by height pixels; the shot may be larger, but not smaller.
std::string ChartDifference(const Screenshot& shot, const platform::Framebuffer& chart, int width, int height,
                            int tolerance) {
  if (shot.width < width || shot.height < height)
    return "shot of " + std::to_string(shot.width) + "x" + std::to_string(shot.height);
  // Channels of 0 and 255 must match exactly whatever the tolerance. With a tolerance of 2, a
  // wanted 170 accepts 168 to 172, while a wanted 0 refuses 1.
  const auto close = [tolerance](std::uint8_t got, std::uint8_t want) {
    if (want == 0 || want == 255) return got == want;
    return std::abs(int{got} - int{want}) <= tolerance;
  };
  int wrong = 0;
  std::string first;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const platform::Rgb want = platform::kStandardPalette[chart.At(x, y)];
      const platform::Rgb got = shot.At(x, y);
      if (close(got.r, want.r) && close(got.g, want.g) && close(got.b, want.b)) continue;
      // Every wrong pixel is counted, but just the first is described.
      if (wrong++ == 0) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "first at (%d,%d): %02x%02x%02x, want %02x%02x%02x", x, y, got.r, got.g, got.b,
                      want.r, want.g, want.b);
        first = buf;
      }
    }
  return wrong == 0 ? "" : std::to_string(wrong) + " pixels differ, " + first;
}

// Cuts the part down to what the shot holds: 100 columns from x = 600 of a 640 wide shot give 40,
// and a start past the edge gives none. x and y must not be negative.
Screenshot Crop(const Screenshot& shot, int x, int y, int width, int height) {
  Screenshot part;
  part.width = std::max(0, std::min(width, shot.width - x));
  part.height = std::max(0, std::min(height, shot.height - y));
  part.pixels.reserve(static_cast<std::size_t>(part.width) * part.height);
  for (int row = 0; row < part.height; ++row)
    for (int col = 0; col < part.width; ++col) part.pixels.push_back(shot.At(x + col, y + row));
  return part;
}

// Each chart pixel must fill a block of scale by scale: at scale 2, columns 6 and 7 both divide
// down to chart column 3. No tolerance is allowed.
std::string ScaledChartDifference(const Screenshot& shot, const platform::Framebuffer& chart, int scale) {
  if (shot.width != platform::kScreenWidth * scale || shot.height != platform::kScreenHeight * scale)
    return "window is " + std::to_string(shot.width) + "x" + std::to_string(shot.height);
  int wrong = 0;
  std::string first;
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) {
      const platform::Rgb want = platform::kStandardPalette[chart.At(x / scale, y / scale)];
      const platform::Rgb got = shot.At(x, y);
      if (got.r == want.r && got.g == want.g && got.b == want.b) continue;
      if (wrong++ == 0) first = " first at (" + std::to_string(x) + "," + std::to_string(y) + ")";
    }
  return wrong == 0 ? "" : std::to_string(wrong) + " pixels differ," + first;
}

// Returns 0 for no window, an id that X gives to none. xdotool prints one id per line, and stoul
// stops at the first newline, so the first match is taken.
unsigned long FindShownWindow(const std::string& display, const std::string& name, PtySession* session) {
  const ToolResult found = RunTool({"xdotool", "search", "--onlyvisible", "--name", name}, display, session);
  if (!found.finished || found.code != 0 || found.out.empty()) return 0;
  return std::stoul(found.out);
}

// Waits for the window to appear and then for its picture to be right, as a window can be visible
// before it is painted. Returns 0 at the deadline, with the latest reason in last_difference.
unsigned long WaitForChartWindow(const std::string& display, PtySession& s, const platform::Framebuffer& chart,
                                 std::string& last_difference) {
  const auto until = Clock::now() + kWindowDeadline;
  while (RemainingMs(until) > 0) {
    // --sync makes xdotool itself wait for a match, so it gets all the time that is left. The
    // search is repeated each round, so a window that was replaced is found again.
    const ToolResult found = RunTool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^barchart$"}, display,
                                     &s, milliseconds(RemainingMs(until)));
    if (!found.finished || found.code != 0) {
      last_difference = "no window found";
      return 0;
    }
    const unsigned long window = std::stoul(found.out);
    // A failed xwd needs no check of its own: its empty output is refused by ParseXwd, and the
    // next round tries again.
    const ToolResult dump = RunTool({"xwd", "-id", std::to_string(window), "-silent"}, display, &s);
    std::string error;
    if (auto shot = ParseXwd(dump.out, error)) {
      last_difference = ChartDifference(*shot, chart);
      if (last_difference.empty()) return window;
    } else {
      last_difference = error;
    }
    s.Pump(50);
  }
  return 0;
}

// Sends the message a window manager sends when a person closes a window, so none has to be
// running. True means that the event was sent, not that the window has closed.
bool SendDeleteWindow(const std::string& display, unsigned long window) {
  const Xlib x;
  if (!x.loaded()) return false;
  ::Display* d = x.open_display(display.c_str());
  if (d == nullptr) return false;
  XEvent event;
  std::memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = x.intern(d, "WM_PROTOCOLS", False);
  // Format 32 makes Xlib take the data from l, whose items are C longs even where a long has 64
  // bits.
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(x.intern(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With no event mask the server delivers the event to the client that created the window,
  // whatever events it selected.
  const bool sent = x.send(d, window, False, NoEventMask, &event) != 0;
  // The event may still be in Xlib's buffer; this sends it and waits until the server has dealt
  // with it.
  x.sync(d, False);
  x.close_display(d);
  return sent;
}

struct MapWatcher::Connection {
  Xlib x;
  ::Display* display = nullptr;
};

// A missing library or display is no error here: display stays null, and watching() tells the
// caller.
MapWatcher::MapWatcher(const std::string& display) : x_(std::make_unique<Connection>()) {
  if (!x_->x.loaded()) return;
  x_->display = x_->x.open_display(display.c_str());
  if (x_->display == nullptr) return;
  // On the root window this mask reports the mapping of its direct children, the top-level
  // windows.
  x_->x.select(x_->display, x_->x.root_of(x_->display), SubstructureNotifyMask);
  // The selection is in force at the server before the constructor returns, so a window mapped
  // right afterwards is counted.
  x_->x.sync(x_->display, False);
}

MapWatcher::~MapWatcher() {
  // Runs before x_ is destroyed, which unloads the library this call needs.
  if (x_->display != nullptr) x_->x.close_display(x_->display);
}

bool MapWatcher::watching() const { return x_->display != nullptr; }

// Returns the total since the watcher was made, not since the last call, or -1 without a
// connection. The sync first brings in the events the server has produced so far; other kinds than
// MapNotify are read and dropped.
int MapWatcher::Maps() {
  if (x_->display == nullptr) return -1;
  x_->x.sync(x_->display, False);
  while (x_->x.pending(x_->display) > 0) {
    XEvent event;
    x_->x.next(x_->display, &event);
    if (event.type == MapNotify) ++maps_;
  }
  return maps_;
}

// Ends a client started earlier before it starts the new one. True says that the fork worked; a
// program that could not be executed shows in Wait as exit code 127.
bool XClient::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log) {
  End();
  // Without a log, or when it cannot be opened, out is -1 and Spawn sends both streams to
  // /dev/null.
  const int out = log.empty() ? -1 : open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t pid =
      Spawn(argv, env, {.out = out, .err = out, .own_session = true, .dies_with_parent = true});  // not left behind
  if (out >= 0) close(out);
  if (pid < 0) return false;
  pid_ = pid;
  reaped_ = false;
  return true;
}

// Checks every 10 ms, and at least once even with a deadline of 0. status is filled by the call
// that reaps the client; later calls return true and leave it alone. False means a time-out or no
// client.
bool XClient::Wait(milliseconds deadline, int* status) {
  if (pid_ <= 0) return false;
  const auto until = Clock::now() + deadline;
  while (!reaped_) {
    int ws = 0;
    if (waitpid(pid_, &ws, WNOHANG) == pid_) {
      reaped_ = true;
      if (status != nullptr) *status = ws;
      break;
    }
    if (RemainingMs(until) == 0) return false;
    usleep(10000);
  }
  return true;
}

void XClient::End() {
  if (pid_ <= 0) return;
  // Spawn's setsid made the pid the number of the group too. The signal goes out even after the
  // client was reaped, since its helpers may live on.
  kill(-pid_, SIGKILL);  // the session's group: the client and its helpers
  if (!reaped_) waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// Copies the test's environment without the variables that describe the terminal, session or
// locale the tests were started from, then adds its own values. Names are compared whole, so
// dropping TERM leaves TERMINFO in place.
std::vector<std::string> TerminalEnv(const std::string& display) {
  static constexpr std::string_view kDropped[] = {"DISPLAY",
                                                  "WAYLAND_DISPLAY",
                                                  "KITTY_WINDOW_ID",
                                                  "TMUX",
                                                  "STY",
                                                  "TERM_PROGRAM",
                                                  "COLORTERM",
                                                  "TERM",
                                                  "VTE_VERSION",
                                                  "WT_SESSION",
                                                  "LC_ALL",
                                                  "LC_CTYPE",
                                                  "LANG",
                                                  "MLTERM",
                                                  "KONSOLE_VERSION",
                                                  "WEZTERM_PANE",
                                                  "GHOSTTY_RESOURCES_DIR",
                                                  "DBUS_SESSION_BUS_ADDRESS",
                                                  "SESSION_MANAGER"};
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    if (std::find(std::begin(kDropped), std::end(kDropped), name) == std::end(kDropped)) env.emplace_back(entry);
  }
  env.push_back("DISPLAY=" + display);
  env.emplace_back("LANG=C.UTF-8");
  // No session bus, and GTK's accessibility bridge off, which would start
  // an accessibility bus on any bus it reached.
  env.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + kNoSessionBus);
  env.emplace_back("NO_AT_BRIDGE=1");
  return env;
}

// Takes one picture, without waiting for the window to be painted. If BARCHART_SCREENSHOTS names a
// directory, the raw dump is kept there, even one that ParseXwd then refuses.
std::optional<Screenshot> PhotographWindow(const std::string& display, const std::string& window,
                                           const std::string& name) {
  const ToolResult dump = RunTool({"xwd", "-id", window, "-silent"}, display, nullptr);
  if (!dump.finished || dump.code != 0) return std::nullopt;
  if (const char* keep = std::getenv("BARCHART_SCREENSHOTS"))
    std::ofstream(std::string(keep) + "/" + name + ".xwd", std::ios::binary) << dump.out;
  std::string error;
  return ParseXwd(dump.out, error);
}

// Gives the smallest box around all pixels of exactly this colour. count is the number of such
// pixels, so it is below width times height when the shape has gaps.
ColourBox FindColour(const Screenshot& shot, platform::Rgb colour) {
  // Starting from reversed edges lets the first hit set all four. Hits at columns 10 and 14 then
  // give a width of 5.
  int left = shot.width, top = shot.height, right = -1, bottom = -1;
  ColourBox box;
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x)
      if (shot.At(x, y) == colour) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
        ++box.count;
      }
  if (box.count > 0) {
    box.x = left;
    box.y = top;
    box.width = right - left + 1;
    box.height = bottom - top + 1;
  }
  return box;
}

// out receives what the tool printed even when it failed or ran out of time.
bool ToolSucceeds(const std::string& display, const std::vector<std::string>& argv, milliseconds deadline,
                  std::string* out) {
  const ToolResult r = RunTool(argv, display, nullptr, deadline);
  if (out != nullptr) *out = r.out;
  return r.finished && r.code == 0;
}

// Each entry is a key name for xdotool. No window is named, so the keys go to the one that has the
// focus.
bool TypeKeys(const std::string& display, const std::vector<std::string>& keys, milliseconds deadline) {
  std::vector<std::string> argv = {"xdotool", "key", "--delay", "30"};
  argv.insert(argv.end(), keys.begin(), keys.end());
  return ToolSucceeds(display, argv, deadline);
}

// --nofork keeps the terminal in the process that was started, so its pid can be used to find its
// window and to end it.
std::vector<std::string> KonsoleArgv() {
  std::vector<std::string> argv = {"konsole", "--separate", "--nofork", "--hide-menubar", "--hide-tabbar"};
  for (const char* property : {"TerminalColumns=80", "TerminalRows=24", "TerminalMargin=0", "ScrollBarPosition=2",
                               "ShowTerminalSizeHint=false", "HighlightScrolledLines=false",
                               "BlinkingCursorEnabled=false", "Font=DejaVu Sans Mono,10,-1,5,50,0,0,0,0,0"})
    argv.insert(argv.end(), {"-p", property});
  return argv;
}

// --config NONE keeps a person's own settings out; the c after the window sizes makes them cells,
// not pixels.
std::vector<std::string> KittyArgv() {
  std::vector<std::string> argv = {"kitty", "--config", "NONE"};
  for (const char* option : {"window_padding_width=0", "background=#203040", "remember_window_size=no",
                             "initial_window_width=80c", "initial_window_height=24c", "font_family=DejaVu Sans Mono",
                             "font_size=11", "cursor_blink_interval=0", "update_check_interval=0"})
    argv.insert(argv.end(), {"-o", option});
  return argv;
}

// Finds the window by the pid it declares and takes the first if there are several. Without
// positive cols and rows the size is neither read nor checked.
std::optional<TerminalWindow> TerminalWindowOf(const std::string& display, pid_t pid,
                                               const TerminalWindowSearch& search, std::string& why) {
  std::vector<std::string> argv = {"xdotool", "search", "--sync"};
  if (search.only_visible) argv.emplace_back("--onlyvisible");
  argv.insert(argv.end(), {"--pid", std::to_string(pid)});
  std::string found;
  if (!ToolSucceeds(display, argv, search.deadline, &found))
    return why = "the terminal's window never appeared", std::nullopt;
  TerminalWindow window;
  window.id = found.substr(0, found.find('\n'));
  if (search.cols <= 0 || search.rows <= 0) return window;
  std::string geometry;
  if (!ToolSucceeds(display, {"xdotool", "getwindowgeometry", "--shell", window.id}, search.deadline, &geometry))
    return why = "the window's geometry could not be read", std::nullopt;
  // For "WIDTH=640" this skips the key and the equals sign and reads 640. A missing key gives 0,
  // which the check below refuses.
  auto value = [&](const std::string& key) {
    const std::size_t at = geometry.find(key + "=");
    return at == std::string::npos ? 0 : std::atoi(geometry.c_str() + at + key.size() + 1);
  };
  window.width = value("WIDTH");
  window.height = value("HEIGHT");
  // A remainder shows that something besides cells takes up room: at 80 columns, 640 pixels make
  // cells of 8, while 645 leaves 5 over.
  if (window.width <= 0 || window.height <= 0 || window.width % search.cols != 0 || window.height % search.rows != 0) {
    why = "a text area of " + std::to_string(window.width) + "x" + std::to_string(window.height) + " is not " +
          std::to_string(search.cols) + "x" + std::to_string(search.rows) + " whole cells";
    return std::nullopt;
  }
  return window;
}

}  // namespace barchart::test
