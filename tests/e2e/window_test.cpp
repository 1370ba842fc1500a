// The chart in a desktop window, as a person on a desktop meets it: the real
// program in a pseudo-terminal with DISPLAY pointing at an X server of the
// test's own (Xvfb), the window found and photographed with the usual X
// tools, keys and closes sent to it the way a desktop sends them. Every way a
// run can end is checked here with the window too, and the run of the test
// binary ends with a table of them, held or not.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "expectations.h"
#include "expected_chart.h"
#include "platform/graphics/framebuffer.h"
#include "pty_harness.h"

// Last: its macros (None, Bool, Status) would spoil the headers above.
#include <X11/Xlib.h>

namespace barchart::test {
namespace {

using Clock = std::chrono::steady_clock;
using platform::kScreenHeight;
using platform::kScreenWidth;
using platform::Rgb;

// SDL and Xvfb under the sanitizers on a busy machine are slow.
constexpr milliseconds kWindowDeadline{60000};

bool OnPath(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + tool;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// An X server of our own on a free display number, 24-bit so that colours
// come back exact.
class Xvfb {
 public:
  bool Start(std::string& error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return error = "pipe failed", false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 3);  // -displayfd writes the display number here
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      close_range(4, ~0U, 0);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    const auto deadline = Clock::now() + kWindowDeadline;
    while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[32];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) return error = "Xvfb gave no display number", false;
    display_ = ":" + number.substr(0, number.find('\n'));
    return true;
  }
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  ~Xvfb() { Stop(); }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

struct ToolResult {
  bool finished = false;
  int code = -1;
  std::string out;
};

// Runs an X tool against display, its output captured, while the program's
// terminal keeps being read (and its queries answered).
ToolResult RunTool(const std::vector<std::string>& argv, const std::string& display, PtySession* session,
                   milliseconds deadline = kWindowDeadline) {
  ToolResult result;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("DISPLAY", display.c_str(), 1);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(fds[1], 1);
    dup2(null, 2);
    close_range(3, ~0U, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  const auto end = Clock::now() + deadline;
  bool open_pipe = true;
  while (Clock::now() < end) {
    if (open_pipe) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 10) > 0) {
        char buf[65536];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0)
          result.out.append(buf, static_cast<std::size_t>(n));
        else
          open_pipe = false;
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (session != nullptr) session->Pump(0);
    int status = 0;
    if (!open_pipe && waitpid(pid, &status, WNOHANG) == pid) {
      result.finished = true;
      result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
  }
  if (!result.finished) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  close(fds[0]);
  return result;
}

// A window picture in the X window dump format: a header of big-endian
// 32-bit fields, the window name, the colour table, then the pixels.
struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;
  Rgb At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

std::optional<Screenshot> ParseXwd(const std::string& data, std::string& error) {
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
  const std::size_t start = std::size_t{header_size} + std::size_t{ncolours} * 12;
  if (width > 8192 || height > 8192 || data.size() < start + std::size_t{bytes_per_line} * height)
    return error = "dump cut short", std::nullopt;
  Screenshot shot;
  shot.width = static_cast<int>(width);
  shot.height = static_cast<int>(height);
  shot.pixels.reserve(std::size_t{width} * height);
  const std::uint32_t bytes = bits_per_pixel / 8;
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const unsigned char*>(data.data()) + start + std::size_t{y} * bytes_per_line;
    for (std::uint32_t x = 0; x < width; ++x) {
      const unsigned char* p = row + x * bytes;
      std::uint32_t value = 0;
      for (std::uint32_t i = 0; i < bytes; ++i)
        value |= std::uint32_t{p[i]} << (byte_order == 0 ? 8 * i : 8 * (bytes - 1 - i));
      std::uint8_t c[3];
      for (int k = 0; k < 3; ++k)
        c[k] = masks[k] == 0 ? 0 : static_cast<std::uint8_t>((value & masks[k]) >> std::countr_zero(masks[k]));
      shot.pixels.push_back(Rgb{c[0], c[1], c[2]});
    }
  }
  return shot;
}

// Empty when the shot is the chart, pixel for pixel in the standard palette.
std::string ChartDifference(const Screenshot& shot, const platform::Framebuffer& chart) {
  if (shot.width != kScreenWidth || shot.height != kScreenHeight)
    return "window is " + std::to_string(shot.width) + "x" + std::to_string(shot.height);
  int wrong = 0;
  std::string first;
  for (int y = 0; y < kScreenHeight; ++y)
    for (int x = 0; x < kScreenWidth; ++x) {
      const Rgb want = platform::kStandardPalette[chart.At(x, y)];
      const Rgb got = shot.At(x, y);
      if (got == want) continue;
      if (wrong++ == 0) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "first at (%d,%d): %02x%02x%02x, want %02x%02x%02x", x, y, got.r, got.g, got.b,
                      want.r, want.g, want.b);
        first = buf;
      }
    }
  return wrong == 0 ? "" : std::to_string(wrong) + " pixels differ, " + first;
}

// What a window manager sends when the user clicks the window's close
// button: WM_PROTOCOLS with WM_DELETE_WINDOW. Xlib is loaded for it here.
bool SendDeleteWindow(const std::string& display, unsigned long window) {
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (x11 == nullptr) return false;
  auto open_display = reinterpret_cast<decltype(&XOpenDisplay)>(dlsym(x11, "XOpenDisplay"));
  auto intern = reinterpret_cast<decltype(&XInternAtom)>(dlsym(x11, "XInternAtom"));
  auto send = reinterpret_cast<decltype(&XSendEvent)>(dlsym(x11, "XSendEvent"));
  auto sync = reinterpret_cast<decltype(&XSync)>(dlsym(x11, "XSync"));
  auto close_display = reinterpret_cast<decltype(&XCloseDisplay)>(dlsym(x11, "XCloseDisplay"));
  bool sent = false;
  if (open_display && intern && send && sync && close_display) {
    if (::Display* d = open_display(display.c_str())) {
      XEvent event;
      std::memset(&event, 0, sizeof event);
      event.xclient.type = ClientMessage;
      event.xclient.window = window;
      event.xclient.message_type = intern(d, "WM_PROTOCOLS", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(intern(d, "WM_DELETE_WINDOW", False));
      event.xclient.data.l[1] = CurrentTime;
      sent = send(d, window, False, NoEventMask, &event) != 0;
      sync(d, False);
      close_display(d);
    }
  }
  dlclose(x11);
  return sent;
}

bool ScreenBlank(const PtySession& s) {
  for (int row = 0; row < s.rows(); ++row)
    if (!s.Row(row).empty()) return false;
  return true;
}

class WindowDisplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {"Xvfb", "xdotool", "xwd"})
      if (!OnPath(tool)) {
        skip_reason_ = std::string(tool) + " is not installed (packages xvfb, xdotool, x11-apps)";
        return;
      }
    server_ = new Xvfb;
    std::string error;
    if (!server_->Start(error)) skip_reason_ = "Xvfb did not start: " + error;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
    std::filesystem::copy_file(BARCHART_DRIVER, dir_.File("EGAVGA.DRV"));
  }

  const std::string& display() const { return server_->display(); }

  // The program started on a plain colour terminal without sixel, with
  // DISPLAY set to our server, its first question on the screen.
  PtySession& StartProgram() {
    PtyOptions o;
    o.program = BARCHART_BINARY;
    o.cwd = dir_.path();
    UsePlainTerminalEnv(o);
    o.set_env.emplace_back("DISPLAY", display());
    o.attributes = AttributesReply::kNoSixel;
    session_ = std::make_unique<PtySession>(std::move(o));
    PtySession& s = *session_;
    std::string error;
    EXPECT_TRUE(s.Start(error)) << error;
    EXPECT_TRUE(s.WaitForText("Bagannin uzinigin engiz:")) << s.Screen();
    return s;
  }

  // Runs the worked example up to its key wait: the chart shown in a window.
  PtySession& StartChart() {
    PtySession& s = StartProgram();
    s.Send("2\r");
    EXPECT_TRUE(s.WaitForText("1-shi bagannin mani:")) << s.Screen();
    s.Send("40\r");
    EXPECT_TRUE(s.WaitForText("2-shi bagannin mani:")) << s.Screen();
    s.Send("75\r");
    return s;
  }

  // Waits for the window to be mapped and to show the chart; its id, 0 if
  // it never did. The id is looked up afresh each time round.
  unsigned long WaitForChartWindow(PtySession& s, std::string& last_difference) {
    const platform::Framebuffer chart = testing::ExpectedChart({{40, 53}, {75, 100}});
    const auto end = Clock::now() + kWindowDeadline;
    while (Clock::now() < end) {
      ToolResult found = RunTool({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^barchart$"}, display(),
                                 &s, std::chrono::duration_cast<milliseconds>(end - Clock::now()));
      if (!found.finished || found.code != 0) {
        last_difference = "no window found";
        return 0;
      }
      const unsigned long window = std::stoul(found.out);
      ToolResult dump = RunTool({"xwd", "-id", std::to_string(window), "-silent"}, display(), &s);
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

  // Ends with code, the line settings as they were before the run.
  void ExpectExit(PtySession& s, int code) {
    ExpectExitCode(s, code, kWindowDeadline);
    EXPECT_EQ(TermiosDifference(s.TermiosBefore(), s.TermiosNow()), "");
  }

  // The text screen as graphics closing leaves it, and no window left.
  void ExpectClosedCleanly(PtySession& s) {
    EXPECT_TRUE(ScreenBlank(s)) << s.Screen();
    EXPECT_EQ(s.Cursor().row, 0);
    EXPECT_EQ(s.Cursor().col, 0);
    EXPECT_TRUE(s.CursorVisible());
    ToolResult left = RunTool({"xdotool", "search", "--name", "^barchart$"}, display(), nullptr);
    EXPECT_TRUE(left.finished);
    EXPECT_EQ(left.out, "") << "a window is still there";
  }

  static inline Xvfb* server_ = nullptr;
  static inline std::string skip_reason_;
  TempDir dir_;
  std::unique_ptr<PtySession> session_;
};

TEST_F(WindowDisplay, ChartShowsInWindowAndKeyInWindowEndsTheWait) {
  PtySession& s = StartChart();
  std::string difference;
  const unsigned long window = WaitForChartWindow(s, difference);
  ASSERT_NE(window, 0u) << difference << "\n" << s.Screen();

  // While the window shows, the terminal is cleared with its cursor hidden.
  s.Pump(0);
  EXPECT_TRUE(ScreenBlank(s)) << s.Screen();
  EXPECT_FALSE(s.CursorVisible());
  EXPECT_EQ(s.Strings().size(), 0u) << "a picture was sent to the terminal too";

  RunTool({"xdotool", "key", "--window", std::to_string(window), "x"}, display(), &s);
  ExpectExit(s, 0);
  ExpectClosedCleanly(s);
}

TEST_F(WindowDisplay, KeyTypedAtTerminalEndsTheWait) {
  PtySession& s = StartChart();
  std::string difference;
  ASSERT_NE(WaitForChartWindow(s, difference), 0u) << difference;
  s.Send("x");
  ExpectExit(s, 0);
  ExpectClosedCleanly(s);
}

// Every way the desktop can take the window away ends the wait like a key:
// the close button (the window manager's WM_DELETE_WINDOW), the window
// destroyed by another client, the program's connection killed.
TEST_F(WindowDisplay, ClosingWindowFromDesktopCountsAsKey) {
  enum class How { kDeleteWindow, kDestroy, kKillClient };
  for (How how : {How::kDeleteWindow, How::kDestroy, How::kKillClient}) {
    SCOPED_TRACE(how == How::kDeleteWindow ? "WM_DELETE_WINDOW" : how == How::kDestroy ? "destroyed" : "killed");
    PtySession& s = StartChart();
    std::string difference;
    const unsigned long window = WaitForChartWindow(s, difference);
    ASSERT_NE(window, 0u) << difference;
    const std::string id = std::to_string(window);
    switch (how) {
      case How::kDeleteWindow: ASSERT_TRUE(SendDeleteWindow(display(), window)); break;
      case How::kDestroy: RunTool({"xdotool", "windowclose", id}, display(), &s); break;
      case How::kKillClient: RunTool({"xdotool", "windowkill", id}, display(), &s); break;
    }
    ExpectExit(s, 0);
    EXPECT_FALSE(s.ScreenContains("X Error")) << s.Screen();
    ExpectClosedCleanly(s);
  }
}

TEST_F(WindowDisplay, CtrlPauseInWindowIsBreak) {
  PtySession& s = StartChart();
  std::string difference;
  const unsigned long window = WaitForChartWindow(s, difference);
  ASSERT_NE(window, 0u) << difference;
  RunTool({"xdotool", "key", "--window", std::to_string(window), "ctrl+Pause"}, display(), &s);
  ASSERT_TRUE(s.WaitForText("^C", kWindowDeadline)) << s.Screen();
  EXPECT_EQ(s.Row(0), "^C") << s.Screen();
  ExpectExit(s, 255);
}

TEST_F(WindowDisplay, CtrlBackslashAtTerminalIsBreak) {
  PtySession& s = StartChart();
  std::string difference;
  ASSERT_NE(WaitForChartWindow(s, difference), 0u) << difference;
  s.Send("\x1c");
  ASSERT_TRUE(s.WaitForText("^C", kWindowDeadline)) << s.Screen();
  ExpectExit(s, 255);
}

// ------------------------------------------------------------ every way out

// Watches the server for windows being mapped (shown): with no window
// manager, every top-level window's map reaches the root window's
// substructure listeners. The X tools the tests run map nothing.
class MapWatcher {
 public:
  explicit MapWatcher(const std::string& display) {
    x11_ = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11_ == nullptr) return;
    auto open_display = reinterpret_cast<decltype(&XOpenDisplay)>(dlsym(x11_, "XOpenDisplay"));
    auto root_of = reinterpret_cast<decltype(&XDefaultRootWindow)>(dlsym(x11_, "XDefaultRootWindow"));
    auto select = reinterpret_cast<decltype(&XSelectInput)>(dlsym(x11_, "XSelectInput"));
    sync_ = reinterpret_cast<decltype(&XSync)>(dlsym(x11_, "XSync"));
    pending_ = reinterpret_cast<decltype(&XPending)>(dlsym(x11_, "XPending"));
    next_ = reinterpret_cast<decltype(&XNextEvent)>(dlsym(x11_, "XNextEvent"));
    close_ = reinterpret_cast<decltype(&XCloseDisplay)>(dlsym(x11_, "XCloseDisplay"));
    if (!open_display || !root_of || !select || !sync_ || !pending_ || !next_ || !close_) return;
    display_ = open_display(display.c_str());
    if (display_ == nullptr) return;
    select(display_, root_of(display_), SubstructureNotifyMask);
    sync_(display_, False);
  }
  ~MapWatcher() {
    if (display_ != nullptr) close_(display_);
    if (x11_ != nullptr) dlclose(x11_);
  }
  MapWatcher(const MapWatcher&) = delete;
  MapWatcher& operator=(const MapWatcher&) = delete;

  bool watching() const { return display_ != nullptr; }

  // The windows mapped since the watch began.
  int Maps() {
    if (display_ == nullptr) return -1;
    sync_(display_, False);
    while (pending_(display_) > 0) {
      XEvent event;
      next_(display_, &event);
      if (event.type == MapNotify) ++maps_;
    }
    return maps_;
  }

 private:
  void* x11_ = nullptr;
  ::Display* display_ = nullptr;
  decltype(&XSync) sync_ = nullptr;
  decltype(&XPending) pending_ = nullptr;
  decltype(&XNextEvent) next_ = nullptr;
  decltype(&XCloseDisplay) close_ = nullptr;
  int maps_ = 0;
};

// Ways out by held or not, for the table printed when the run ends.
std::vector<std::pair<std::string, bool>>& WindowMatrix() {
  static std::vector<std::pair<std::string, bool>> rows;
  return rows;
}

class WindowMatrixPrinter : public ::testing::Environment {
 public:
  void TearDown() override {
    if (WindowMatrix().empty()) return;
    std::size_t width = 10;
    for (const auto& [way, held] : WindowMatrix()) width = std::max(width, way.size());
    std::cout << "\nWays out on the window display (held / FAILED):\n";
    std::cout << "  " << std::string(width, ' ') << "  window\n";
    int held_count = 0;
    for (const auto& [way, held] : WindowMatrix()) {
      std::cout << "  " << std::left << std::setw(static_cast<int>(width)) << way << "  " << (held ? "held" : "FAILED")
                << "\n";
      held_count += held ? 1 : 0;
    }
    std::cout << "  " << held_count << " of " << WindowMatrix().size() << " held\n" << std::flush;
  }
};
[[maybe_unused]] const auto* const kWindowPrinter = ::testing::AddGlobalTestEnvironment(new WindowMatrixPrinter);

enum class WayOut {
  kNormal,
  kRunError,
  kBreakTyping,
  kBreakAtKeyWait,
  kSignalInDialogue,
  kSignalAtKeyWait,
  kGraphErrorNoDriver,
  kStopAtKeyWait,
};

struct WayOutCase {
  std::string name;
  WayOut way;
  int number = 0;  // the run-time error, or the signal
};
void PrintTo(const WayOutCase& c, std::ostream* os) { *os << c.name; }

std::vector<WayOutCase> WayOutCases() {
  std::vector<WayOutCase> cases = {
      {"normal end (key in window)", WayOut::kNormal}, {"run error 106", WayOut::kRunError, 106},
      {"run error 200", WayOut::kRunError, 200},       {"run error 201", WayOut::kRunError, 201},
      {"Break while typing", WayOut::kBreakTyping},    {"Break at key wait", WayOut::kBreakAtKeyWait},
  };
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    const std::string name = std::string("SIG") + sigabbrev_np(sig);
    cases.push_back({name + " in dialogue", WayOut::kSignalInDialogue, sig});
    cases.push_back({name + " at key wait", WayOut::kSignalAtKeyWait, sig});
  }
  cases.push_back({"Graph Error (no driver)", WayOut::kGraphErrorNoDriver});
  cases.push_back({"SIGTSTP+SIGCONT at key wait", WayOut::kStopAtKeyWait});
  return cases;
}

std::string WayOutName(const ::testing::TestParamInfo<WayOutCase>& info) {
  std::string name = info.param.name;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

bool IsRunErrorLine(const std::string& row, int number) {
  return std::regex_match(row,
                          std::regex("^Runtime error " + std::to_string(number) + " at [0-9A-F]{4}:[0-9A-F]{4}\\.$"));
}

// What the program writes to the terminal from the moment graphics open:
// the window display sends the terminal no picture, only these.
constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";
constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kGraphError = "Graph Error: Graphics not initialized (use InitGraph)";

std::string Joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

// The raw output from graphics opening (the first cleared screen) on. What
// comes before it is the dialogue, whose only escape sequences are the
// queries of detection, sent at start-up.
std::string FromGraphicsOpening(const PtySession& s) {
  const std::string& raw = s.RawOutput();
  const std::size_t at = raw.find(kClearScreen);
  const std::string_view dialogue = WithoutStartupQueries(std::string_view(raw).substr(0, at));
  EXPECT_EQ(dialogue.find('\x1b'), std::string::npos) << "an escape sequence in the dialogue";
  return at == std::string::npos ? "" : raw.substr(at);
}

// Waits until the child has stopped (true) or ended or the deadline passed
// (false). The end, if it came, is left for the harness to collect.
bool WaitStopped(pid_t pid) {
  const auto until = Clock::now() + kWindowDeadline;
  while (Clock::now() < until) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      if (info.si_code != CLD_STOPPED) return false;
      int ws = 0;
      return waitpid(pid, &ws, WUNTRACED | WNOHANG) == pid && WIFSTOPPED(ws);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool InRawMode(const termios& t) { return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0; }

class WindowWaysOut : public WindowDisplay, public ::testing::WithParamInterface<WayOutCase> {
 protected:
  void TearDown() override {
    if (!IsSkipped()) WindowMatrix().emplace_back(GetParam().name, !HasFailure());
  }

  // The window that shows the chart, found and checked pixel for pixel.
  unsigned long ChartWindow(PtySession& s) {
    std::string difference;
    const unsigned long window = WaitForChartWindow(s, difference);
    EXPECT_NE(window, 0u) << difference << "\n" << s.Screen();
    return window;
  }

  void KeyInWindow(PtySession& s, unsigned long window) {
    // Its exit code says nothing: the key press ends the run, and the
    // window may be gone before the key's release is sent.
    const ToolResult sent = RunTool({"xdotool", "key", "--window", std::to_string(window), "x"}, display(), &s);
    EXPECT_TRUE(sent.finished) << "xdotool key did not finish";
  }

  void ExpectNoWindowLeft() {
    const ToolResult left = RunTool({"xdotool", "search", "--name", "^barchart$"}, display(), nullptr);
    EXPECT_TRUE(left.finished);
    EXPECT_EQ(left.out, "") << "a barchart window is still there after the process ended";
  }
};

TEST_P(WindowWaysOut, ExitCodeOutputTerminalSettingsAndWindowAreAsForThatWayOut) {
  const WayOutCase& c = GetParam();
  if (c.way == WayOut::kGraphErrorNoDriver) std::filesystem::remove(dir_.File("EGAVGA.DRV"));
  MapWatcher maps(display());
  ASSERT_TRUE(maps.watching()) << "cannot watch the X server";
  PtySession& s = StartProgram();
  ASSERT_TRUE(s.WaitFor([&] { return s.Row(0).starts_with("Bagannin") && s.Cursor().row == 1; })) << s.Screen();
  const std::string chart = "2\r40\r75\r";
  bool window_shown = false;  // whether the way out comes after the window showed

  switch (c.way) {
    case WayOut::kNormal: {
      s.Send(chart);
      const unsigned long window = ChartWindow(s);
      ASSERT_NE(window, 0u);
      window_shown = true;
      KeyInWindow(s, window);
      ExpectExit(s, 0);
      // Graphics opened, then closed: the terminal cleared, its cursor home.
      EXPECT_EQ(FromGraphicsOpening(s), Joined({kClearScreen, kHideCursor, kClearScreen, kShowCursor}));
      EXPECT_TRUE(ScreenBlank(s)) << s.Screen();
      EXPECT_EQ(s.Cursor().row, 0);
      EXPECT_EQ(s.Cursor().col, 0);
      break;
    }
    case WayOut::kRunError: {
      const std::string keys = c.number == 106 ? "x\r" : c.number == 200 ? "1\r0\r" : "6\r";
      const int row = c.number == 200 ? 4 : 2;
      s.Send(keys);
      ExpectExit(s, c.number);
      EXPECT_TRUE(IsRunErrorLine(s.Row(row), c.number)) << s.Screen();
      EXPECT_TRUE(std::regex_search(
          s.RawOutput(), std::regex("\\n[^\\n]*Runtime error [0-9]{3} at [0-9A-F]{4}:[0-9A-F]{4}\\.\\r\\r?\\n$")))
          << s.RawOutput();
      EXPECT_EQ(s.Row(row + 1), "") << s.Screen();
      EXPECT_EQ(s.Cursor().row, row + 1);
      EXPECT_EQ(s.Cursor().col, 0);
      EXPECT_EQ(WithoutStartupQueries(s.RawOutput()).find('\x1b'), std::string::npos) << "the chart was never opened";
      EXPECT_EQ(s.AttributeQueries(), 1) << "asked at start-up, not again";
      break;
    }
    case WayOut::kBreakTyping: {
      s.Send("2\r4");
      ASSERT_TRUE(s.WaitForRow(1, "2")) << s.Screen();
      ASSERT_TRUE(s.WaitForRow(3, "4")) << s.Screen();
      s.Send("\x1c");
      ExpectExit(s, 255);
      EXPECT_EQ(s.Row(3), "4^C") << s.Screen();
      EXPECT_EQ(s.Cursor().row, 4);
      EXPECT_EQ(s.Cursor().col, 0);
      EXPECT_TRUE(s.RawOutput().ends_with("4^C\r\n"));
      EXPECT_FALSE(s.ScreenContains("Runtime error"));
      EXPECT_EQ(WithoutStartupQueries(s.RawOutput()).find('\x1b'), std::string::npos);
      break;
    }
    case WayOut::kBreakAtKeyWait: {
      s.Send(chart);
      ASSERT_NE(ChartWindow(s), 0u);
      window_shown = true;
      s.Send("\x1c");
      ExpectExit(s, 255);
      // "^C" at the top-left corner of the cleared terminal, then only the
      // cursor shown again.
      EXPECT_EQ(FromGraphicsOpening(s), Joined({kClearScreen, kHideCursor, "^C\r\n", kShowCursor}));
      EXPECT_EQ(s.Row(0), "^C") << s.Screen();
      EXPECT_EQ(s.Cursor().row, 1);
      EXPECT_EQ(s.Cursor().col, 0);
      EXPECT_FALSE(s.ScreenContains("Runtime error"));
      break;
    }
    case WayOut::kSignalInDialogue: {
      s.Send("2\r4");
      ASSERT_TRUE(s.WaitForRow(3, "4")) << s.Screen();
      const std::size_t mark = s.RawOutput().size();
      ASSERT_TRUE(s.Signal(c.number));
      ExpectExit(s, 255);
      EXPECT_EQ(s.RawOutput().substr(mark), "") << "nothing is written";
      EXPECT_EQ(s.Row(3), "4");
      break;
    }
    case WayOut::kSignalAtKeyWait: {
      s.Send(chart);
      ASSERT_NE(ChartWindow(s), 0u);
      window_shown = true;
      s.Pump(0);
      const std::size_t mark = s.RawOutput().size();
      ASSERT_TRUE(s.Signal(c.number));
      ExpectExit(s, 255);
      EXPECT_EQ(s.RawOutput().substr(mark), kShowCursor) << "only the cursor shown again";
      EXPECT_EQ(FromGraphicsOpening(s), Joined({kClearScreen, kHideCursor, kShowCursor}));
      break;
    }
    case WayOut::kGraphErrorNoDriver: {
      s.Send("1\r5\r");
      ExpectExit(s, 1);
      EXPECT_EQ(s.Row(2), "1-shi bagannin mani:") << s.Screen();
      EXPECT_EQ(s.Row(3), "5") << s.Screen();
      EXPECT_EQ(s.Row(4), kGraphError) << s.Screen();
      EXPECT_EQ(s.Cursor().row, 5);
      EXPECT_TRUE(s.RawOutput().ends_with(std::string(kGraphError) + "\r\n"));
      // Nothing on the screen changed for graphics: at most the queries.
      const std::string_view raw = WithoutStartupQueries(s.RawOutput());
      EXPECT_EQ(raw.find('\x1b'), std::string::npos) << raw;
      break;
    }
    case WayOut::kStopAtKeyWait: {
      ASSERT_TRUE(s.WaitFor([&] { return InRawMode(s.TermiosNow()); }));
      s.Send(chart);
      const unsigned long window = ChartWindow(s);
      ASSERT_NE(window, 0u);
      window_shown = true;
      EXPECT_FALSE(s.CursorVisible());

      ASSERT_TRUE(s.Signal(SIGTSTP));
      ASSERT_TRUE(WaitStopped(s.pid())) << "the program did not stop itself";
      s.Pump(0);
      EXPECT_EQ(TermiosDifference(s.TermiosBefore(), s.TermiosNow()), "") << "settings while stopped";
      EXPECT_TRUE(s.CursorVisible()) << "cursor while stopped";
      EXPECT_FALSE(s.ScreenContains("^C"));
      // The stop removes nothing: the window is still shown.
      const ToolResult shown = RunTool({"xdotool", "search", "--onlyvisible", "--name", "^barchart$"}, display(), &s);
      EXPECT_EQ(shown.out, std::to_string(window) + "\n") << "the window while stopped";

      ASSERT_TRUE(s.Signal(SIGCONT));
      ASSERT_TRUE(s.WaitFor([&] { return InRawMode(s.TermiosNow()); }, kWindowDeadline)) << "raw mode again";
      ASSERT_TRUE(s.WaitFor([&] { return !s.CursorVisible(); }, kWindowDeadline)) << "cursor hidden again";
      KeyInWindow(s, window);
      ExpectExit(s, 0);
      EXPECT_EQ(FromGraphicsOpening(s),
                Joined({kClearScreen, kHideCursor, kShowCursor, kHideCursor, kClearScreen, kShowCursor}));
      EXPECT_TRUE(ScreenBlank(s)) << s.Screen();
      break;
    }
  }

  EXPECT_EQ(TermiosDifference(s.TermiosBefore(), s.TermiosNow()), "");
  EXPECT_TRUE(s.CursorVisible()) << s.Screen();
  EXPECT_FALSE(s.AltScreenEntered());
  EXPECT_FALSE(s.ScreenContains("X Error")) << s.Screen();
  EXPECT_EQ(s.Strings().size(), 0u) << "a picture was sent to the terminal";
  ExpectNoWindowLeft();
  const int mapped = maps.Maps();
  if (window_shown)
    EXPECT_GE(mapped, 1);
  else
    EXPECT_EQ(mapped, 0) << "a window was mapped";
}

INSTANTIATE_TEST_SUITE_P(EveryWayOut, WindowWaysOut, ::testing::ValuesIn(WayOutCases()), WayOutName);

// With no desktop to open a window on, the chart goes to the terminal as
// symbols, and nothing waits for a window that cannot come.
class NoDesktop : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::copy_file(BARCHART_DRIVER, dir_.File("EGAVGA.DRV")); }

  void RunToSymbols(const std::optional<std::string>& display) {
    PtyOptions o;
    o.program = BARCHART_BINARY;
    o.cwd = dir_.path();
    UsePlainTerminalEnv(o);
    if (display) o.set_env.emplace_back("DISPLAY", *display);
    PtySession s(std::move(o));
    std::string error;
    ASSERT_TRUE(s.Start(error)) << error;
    ASSERT_TRUE(s.WaitForText("Bagannin uzinigin engiz:")) << s.Screen();
    s.Send("2\r");
    ASSERT_TRUE(s.WaitForText("1-shi bagannin mani:")) << s.Screen();
    s.Send("40\r");
    ASSERT_TRUE(s.WaitForText("2-shi bagannin mani:")) << s.Screen();
    s.Send("75\r");
    ASSERT_TRUE(s.WaitFor([&] { return s.ScreenContains("40%") && s.ScreenContains("75%"); }, kWindowDeadline))
        << s.Screen();
    EXPECT_FALSE(s.ScreenContains("Bagannin")) << s.Screen();
    s.Send("x");
    ExitStatus st = s.WaitExit(kWindowDeadline);
    ASSERT_TRUE(st.finished && st.exited) << st.Describe() << "\n" << s.Screen();
    EXPECT_EQ(st.code, 0);
    EXPECT_EQ(TermiosDifference(s.TermiosBefore(), s.TermiosNow()), "");
    EXPECT_TRUE(ScreenBlank(s)) << s.Screen();
  }

  TempDir dir_;
};

TEST_F(NoDesktop, WithoutDisplayChartIsSymbols) { RunToSymbols(std::nullopt); }

TEST_F(NoDesktop, DisplayWithNoServerFallsBackToSymbols) {
  // A display number with no server and no lock behind it.
  int number = 99;
  while (access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0 ||
         access(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), F_OK) == 0)
    ++number;
  RunToSymbols(":" + std::to_string(number));
}

}  // namespace
}  // namespace barchart::test
