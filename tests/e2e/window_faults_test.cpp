// The desktop at its worst, as a person meets it: a compositor that stops
// and dies while the window is being made, display servers that take the
// connection and never answer, a seat whose virtual keyboard came and went,
// an address-space limit, the X server killed under the window. Whatever the
// desktop's libraries do then, the run ends the program's own way: the chart
// (in the window, or as symbols on the terminal) and a key, or one of its
// documented errors; never by a signal, never with a message of a library's
// own; the terminal as it was found, and no process of the window left.
//
// And the window is made ready while the person types, unseen: not mapped,
// not in the compositor's tree, not listed as visible, and its process gone
// after every end that shows no chart. None is started where the terminal
// shows pictures itself, nor for a dumb terminal, nor before the terminal
// has answered or its time to answer has run out.
//
// Which builds expect a window: every case but four takes the symbols as
// well as the window. The unseen ends and the X server killed once the
// window's process is ready expect that process during the dialogue, and
// the X server killed once the window shows and the first run typed at
// through the virtual keyboard expect the window itself: all builds but one
// run under valgrind, where the window's process may miss its bound of
// readiness (none of these runs the program so).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop.h"
#include "expectations.h"
#include "processes.h"
#include "program_output.h"
#include "pty_harness.h"
#include "wayland.h"

namespace barchart::test {
namespace {

using Clock = std::chrono::steady_clock;

// Where no window can be had, the chart follows the last Enter within the
// window process's bound of readiness (a second), with room for a slow
// machine.
constexpr milliseconds kChartBound{5000};
// How long a test looks for the window's process getting ready during the
// dialogue (its bound is a second).
constexpr milliseconds kReadyLook{3000};

// A unix socket that takes connections into its backlog and never reads
// or answers: a display server that is stopped, or only pretends.
class SilentSocket {
 public:
  explicit SilentSocket(std::string path) : path_(std::move(path)) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd_ < 0 || path_.size() >= sizeof address.sun_path) return;
    path_.copy(address.sun_path, path_.size());
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 64) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~SilentSocket() {
    if (fd_ >= 0) close(fd_), unlink(path_.c_str());
  }
  SilentSocket(const SilentSocket&) = delete;
  SilentSocket& operator=(const SilentSocket&) = delete;
  bool listening() const { return fd_ >= 0; }

 private:
  std::string path_;
  int fd_ = -1;
};

// The X display number of the first free socket and lock from 150 on.
int FreeDisplayNumber() {
  int number = 150;
  while (access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0 ||
         access(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), F_OK) == 0)
    ++number;
  return number;
}

// Appended, not ":" + a string: GCC 12 warns falsely about that.
std::string DisplayName(int number) {
  std::string name(1, ':');
  name += std::to_string(number);
  return name;
}

enum class Desktop { kX11, kWayland, kSilentX11, kSilentWayland };

const char* Name(Desktop d) {
  switch (d) {
    case Desktop::kX11: return "X11";
    case Desktop::kWayland: return "Wayland";
    case Desktop::kSilentX11: return "a silent X socket";
    case Desktop::kSilentWayland: return "a silent Wayland socket";
  }
  return "?";
}

// How a run that waits on a silent server is ended: not at all (the chart
// and a key), the OS signal, Break, a hang-up.
enum class Stop { kNone, kOsSignal, kBreak, kHangUp };
// When the X server goes: once the window's process is ready (and has seen
// it go, or is stopped until the picture has been sent to it), with the
// last Enter, a little after it, once the window shows.
enum class At { kReady, kReadyUnseen, kEnter, kAfterEnter, kShown };
// An end without the chart: what is typed at the count prompt (nothing:
// SIGTERM sent), its exit code, whether the driver file is there.
struct UnseenEnd {
  const char* name;
  std::string keys;
  int exit_code;
  bool driver_file = true;
};

class WindowFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CatchOrphans());
    // A run as the Wayland desktop's user opens the driver file for reading
    // and writing.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    PutDriverFile(true);
  }

  void PutDriverFile(bool there) {
    std::filesystem::remove(dir_.File("EGAVGA.DRV"));
    if (!there) return;
    std::filesystem::copy_file(BARCHART_DRIVER, dir_.File("EGAVGA.DRV"));
    ASSERT_TRUE(GiveToDesktopUser(dir_.File("EGAVGA.DRV")));
  }

  // A desktop of the case's own; false (with a failure) where it cannot be had.
  bool Bring(Desktop desktop) {
    std::string error;
    switch (desktop) {
      case Desktop::kX11:
        x_ = std::make_unique<Xvfb>();
        if (x_->Start(error)) return true;
        break;
      case Desktop::kWayland:
        sway_ = std::make_unique<HeadlessSway>();
        if (sway_->Start(1280, 1024, kFloatingWindows, error)) return true;
        break;
      case Desktop::kSilentX11: {
        if (mkdir("/tmp/.X11-unix", 0) == 0) chmod("/tmp/.X11-unix", 01777);  // as an X server makes it
        const int number = FreeDisplayNumber();
        silent_ = std::make_unique<SilentSocket>("/tmp/.X11-unix/X" + std::to_string(number));
        silent_display_ = DisplayName(number);
        if (silent_->listening()) return true;
        error = "no socket at the X display " + silent_display_;
        break;
      }
      case Desktop::kSilentWayland:
        silent_ = std::make_unique<SilentSocket>(runtime_.File("wayland-silent"));
        if (chmod(runtime_.path().c_str(), 0700) == 0 && silent_->listening()) return true;
        error = "no socket at WAYLAND_DISPLAY";
        break;
    }
    ADD_FAILURE() << Name(desktop) << ": " << error;
    return false;
  }

  // The case's run, desktop and sockets ended.
  void EndCase() {
    session_.reset();
    x_.reset();
    sway_.reset();
    silent_.reset();
    PutDriverFile(true);
  }

  // The program on a plain colour terminal that shows no pictures, its
  // desktop the one brought; its first question on the screen.
  PtySession& Start(Desktop desktop, const std::function<void(PtyOptions&)>& also = {}) {
    PtyOptions o;
    o.program = BARCHART_BINARY;
    o.cwd = dir_.path();
    UsePlainTerminalEnv(o);
    UnsetEnv(o, "DISPLAY");
    UnsetEnv(o, "WAYLAND_DISPLAY");
    switch (desktop) {
      case Desktop::kX11: SetEnv(o, "DISPLAY", x_->display()); break;
      case Desktop::kSilentX11: SetEnv(o, "DISPLAY", silent_display_); break;
      case Desktop::kWayland: {
        const std::vector<std::string> argv = AsDesktopUser({BARCHART_BINARY});
        o.program = argv.front();
        o.args.assign(argv.begin() + 1, argv.end());
        for (const auto& [name, value] : sway_->ClientEnv()) SetEnv(o, name, value);
        break;
      }
      case Desktop::kSilentWayland:
        SetEnv(o, "XDG_RUNTIME_DIR", runtime_.path());
        SetEnv(o, "WAYLAND_DISPLAY", "wayland-silent");
        break;
    }
    o.attributes = AttributesReply::kNoSixel;
    if (also) also(o);
    left_ = std::make_unique<ProcessesLeft>();
    session_ = std::make_unique<PtySession>(std::move(o));
    EXPECT_TRUE(StartAtPrompt(*session_, kWindowDeadline));
    return *session_;
  }

  // The answers 2 and 40, each once its question is there.
  static void AnswerTwoColumnsAnd40(PtySession& s) {
    s.Send("2\r");
    EXPECT_TRUE(s.WaitForRow(2, ValueRow(1))) << s.Screen();
    s.Send("40\r");
    EXPECT_TRUE(s.WaitForRow(4, ValueRow(2))) << s.Screen();
  }

  // The program's child that has loaded SDL, within deadline; 0 if none.
  static pid_t WindowProcess(PtySession& s, milliseconds deadline) {
    pid_t found = 0;
    s.WaitFor(
        [&] {
          for (const pid_t child : ChildrenOf(s.pid()))
            if (MapsLibrary(child, "libSDL2")) found = child;
          return found != 0;
        },
        deadline);
    return found;
  }

  // Whether the window's process has made its window, shown or not.
  bool WindowMade(PtySession& s) const {
    const ToolResult found = RunTool({"xdotool", "search", "--name", "^barchart$"}, x_->display(), &s);
    return found.finished && found.code == 0 && !found.out.empty();
  }

  // Whether the chart is open: the dialogue gone and the cursor hidden, as
  // both the window and the symbols leave the terminal.
  static bool ChartOpen(const PtySession& s) { return !s.CursorVisible() && !s.ScreenContains("Bagannin"); }
  static bool Ended(PtySession& s) { return s.WaitExit(milliseconds(0)).finished; }

  // The chart shown, in the window or as symbols, and a key typed at the
  // terminal ending the run with 0; or the run already ended with 0, its
  // window closed under it after the chart (which counts as a key).
  static void ExpectTheChartAndAKeyEndsTheRun(PtySession& s, milliseconds within = kWindowDeadline) {
    ASSERT_TRUE(s.WaitFor([&] { return ChartOpen(s) || Ended(s); }, within)) << "no chart\n" << s.Screen();
    if (!Ended(s)) s.Send("x");
    const ExitStatus st = s.WaitExit(kWindowDeadline);
    ASSERT_TRUE(st.finished && st.exited) << st.Describe() << "\n" << s.Screen();
    EXPECT_EQ(st.code, 0) << s.Screen();
    // Both the window and the symbols hide the terminal's cursor over the chart.
    EXPECT_NE(s.RawOutput().find("\x1b[?25l"), std::string::npos) << "no chart was shown\n" << s.Screen();
  }

  // No library's own message on the terminal, and nothing of the run left.
  void ExpectNothingOfTheDesktopLeft(const PtySession& s) {
    for (const char* message : {"XIO", "X Error", "Couldn't", "libdecor", "wayland", "SDL"})
      EXPECT_EQ(s.RawOutput().find(message), std::string::npos) << message << " on the terminal";
    EXPECT_EQ(left_->After(milliseconds(1000)), std::vector<std::string>{}) << "processes left after the run";
  }

  // The cases, each on a desktop of its own.
  void CompositorStoppedThenKilled(bool once_ready);
  void SilentServer(Desktop desktop, Stop stop);
  void SeatRun(bool first);
  void XServerKilled(At at);
  void AddressSpaceLimit(Desktop desktop, double megabytes);
  void UnseenUntilItsEnd(Desktop desktop, const UnseenEnd& end);

  TempDir dir_;
  TempDir runtime_;
  std::unique_ptr<Xvfb> x_;
  std::unique_ptr<HeadlessSway> sway_;
  std::unique_ptr<SilentSocket> silent_;
  std::string silent_display_;
  std::unique_ptr<ProcessesLeft> left_;
  std::unique_ptr<PtySession> session_;
};

// Whether the window's process sleeps in its own wait for a command or an
// event once ready: poll(2) on its two descriptors without a timeout (the X
// library's own waits are on one).
bool IdleOnceReady(pid_t process) {
  const std::string call = ReadFile("/proc/" + std::to_string(process) + "/syscall");
  return call.starts_with(std::to_string(SYS_poll) + " ") && call.find(" 0x2 0xffffffff ") != std::string::npos;
}

// Sleeps for d with the program's output read meanwhile.
void PumpFor(PtySession& s, milliseconds d) {
  const auto until = Clock::now() + d;
  while (Clock::now() < until) s.Pump(10);
}

// The compositor stopped (SIGSTOP) while the window is made, the last answer
// typed, the compositor killed 1.5 s later: stopped before the run starts,
// or once the window's process is ready.
void WindowFaults::CompositorStoppedThenKilled(bool once_ready) {
  if (!Bring(Desktop::kWayland)) return;
  if (!once_ready) {
    ASSERT_EQ(kill(sway_->pid(), SIGSTOP), 0);
  }
  PtySession& s = Start(Desktop::kWayland);
  AnswerTwoColumnsAnd40(s);
  if (once_ready) {
    const pid_t process = WindowProcess(s, kReadyLook);
    ASSERT_NE(process, 0) << "no window process";
    ASSERT_TRUE(s.WaitFor([&] { return IdleOnceReady(process); }, kWindowDeadline)) << "the process is not ready";
    ASSERT_EQ(kill(sway_->pid(), SIGSTOP), 0);
  }
  s.Send("75\r");
  PumpFor(s, milliseconds(1500));
  ASSERT_EQ(kill(sway_->pid(), SIGKILL), 0);
  ExpectTheChartAndAKeyEndsTheRun(s);
  ExpectTerminalAsFound(s);
  ExpectNothingOfTheDesktopLeft(s);
}

TEST_F(WindowFaults, ACompositorStoppedThenKilledWhileTheWindowIsMade) {
  for (const bool once_ready : {false, true}) {
    SCOPED_TRACE(once_ready ? "stopped once the window's process is ready" : "stopped before the run starts");
    CompositorStoppedThenKilled(once_ready);
    EndCase();
  }
}

// The run ended by the OS signal, Break or a hang-up: 255, Break with its ^C.
void ExpectStoppedWhileTheWindowIsAwaited(PtySession& s, Stop stop) {
  switch (stop) {
    case Stop::kNone: return;
    case Stop::kOsSignal: s.Signal(SIGTERM); break;
    case Stop::kBreak: s.Send("\x1c"); break;
    case Stop::kHangUp: s.HangUp(); break;
  }
  const ExitStatus st = s.WaitExit(kChartBound);
  ASSERT_TRUE(st.finished && st.exited) << st.Describe() << "\n" << s.Screen();
  EXPECT_EQ(st.code, 255);
  if (stop == Stop::kBreak) {
    EXPECT_TRUE(s.ScreenContains("^C")) << s.Screen();
  }
}

// A display server that takes the connection and never answers: after the
// last Enter its echo comes at once and the chart (the symbols) within the
// bound; the OS signal, Break and a hang-up end the run while the window is
// waited for, each its own way (255, Break with its ^C).
void WindowFaults::SilentServer(Desktop desktop, Stop stop) {
  if (!Bring(desktop)) return;
  PtySession& s = Start(desktop);
  // Typed at once, so that the window is still waited for at the last Enter.
  s.Send("2\r40\r75\r");
  ASSERT_TRUE(s.WaitForRow(5, "75", kChartBound)) << "no echo of the last answer\n" << s.Screen();
  if (stop == Stop::kNone)
    ExpectTheChartAndAKeyEndsTheRun(s, kChartBound);
  else
    ExpectStoppedWhileTheWindowIsAwaited(s, stop);
  if (stop != Stop::kHangUp) ExpectTerminalAsFound(s);
  ExpectNothingOfTheDesktopLeft(s);
}

TEST_F(WindowFaults, ADisplayServerThatNeverAnswersHoldsNothingUp) {
  for (const Desktop desktop : {Desktop::kSilentWayland, Desktop::kSilentX11})
    for (const Stop stop : {Stop::kNone, Stop::kOsSignal, Stop::kBreak, Stop::kHangUp}) {
      const char* stops[] = {"a key after the chart", "SIGTERM", "Break", "a hang-up"};
      SCOPED_TRACE(std::string(Name(desktop)) + ", " + stops[static_cast<int>(stop)]);
      SilentServer(desktop, stop);
      EndCase();
    }
}

// A virtual keyboard (wtype) that typed at a window and went, as a password
// manager's autotype does: a first run's window given its key that way, then
// the next run, which goes on to its chart, kept while the window has the
// seat's focus, and to its key.
void WindowFaults::SeatRun(bool first) {
  PtySession& s = Start(Desktop::kWayland);
  AnswerTwoColumnsAnd40(s);
  s.Send("75\r");
  ASSERT_TRUE(s.WaitFor([&] { return ChartOpen(s) || Ended(s); }, kWindowDeadline)) << s.Screen();
  const bool shown =
      s.WaitFor([&] { return Ended(s) || sway_->FindWindow("name", "barchart", &s).has_value(); }, kChartBound);
  if (first) {
    ASSERT_TRUE(shown && !Ended(s)) << "no window to type at";
    ASSERT_TRUE(TypeAtWindow(*sway_, "x", &s));
  } else {
    PumpFor(s, milliseconds(1500));
  }
  ExpectTheChartAndAKeyEndsTheRun(s);
  ExpectTerminalAsFound(s);
  ExpectNothingOfTheDesktopLeft(s);
}

TEST_F(WindowFaults, ASeatWhoseVirtualKeyboardCameAndWent) {
  if (FindOnPath("wtype").empty()) GTEST_SKIP() << "wtype is not installed (scripts/deps.sh test)";
  if (!Bring(Desktop::kWayland)) return;
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "the run whose window the keyboard types at" : "the next run");
    SeatRun(first);
    session_.reset();
  }
}

// The symbols in the terminal, the run waiting for their key: a key ends it
// with 0.
void ExpectTheSymbolsAndTheirKey(PtySession& s) {
  const auto ended = [&] { return s.WaitExit(milliseconds(0)).finished; };
  ASSERT_TRUE(
      s.WaitFor([&] { return ended() || (s.ScreenContains("40%") && s.ScreenContains("75%")); }, kWindowDeadline))
      << "no chart in the terminal\n"
      << s.Screen();
  ASSERT_FALSE(ended()) << "the run ended without its key\n" << s.Screen();
  s.Send("x");
  ExpectExitCode(s, 0, kWindowDeadline);
}

// The X server ended under the window. Before the window shows, the chart
// goes to the terminal as the symbols and waits for its key, also where the
// window's process finds the server gone only as it shows the picture;
// once the window shows, the server's end is the window closed, the key.
// With the last Enter or just after it, the run is in either case. Xlib's
// "fatal IO error" and its exit are the window process's own.
void WindowFaults::XServerKilled(At at) {
  if (!Bring(Desktop::kX11)) return;
  PtySession& s = Start(Desktop::kX11);
  AnswerTwoColumnsAnd40(s);
  const pid_t process = WindowProcess(s, kReadyLook);
  if (at == At::kReady || at == At::kReadyUnseen) {
    ASSERT_NE(process, 0) << "no window process";
    ASSERT_TRUE(s.WaitFor([&] { return IdleOnceReady(process); }, kWindowDeadline)) << "the process is not ready";
  }
  if (at == At::kReadyUnseen) {
    ASSERT_EQ(kill(process, SIGSTOP), 0);
  }
  if (at == At::kReady || at == At::kReadyUnseen) x_->End();
  s.Send("75\r");
  if (at == At::kReadyUnseen) {
    // The picture sent, the program waiting for the window to show it.
    ASSERT_TRUE(s.WaitFor([&] { return ChartOpen(s); }, kWindowDeadline)) << s.Screen();
    ASSERT_TRUE(s.WaitIdle());
    ASSERT_EQ(kill(process, SIGCONT), 0);
  }
  if (at == At::kEnter) x_->End();
  if (at == At::kAfterEnter) {
    PumpFor(s, milliseconds(20));
    x_->End();
  }
  std::size_t shown_at = 0;
  if (at == At::kShown) {
    ASSERT_TRUE(s.WaitFor([&] { return FindShownWindow(x_->display(), "^barchart$", &s) != 0; }, kWindowDeadline))
        << s.Screen();
    shown_at = s.RawOutput().size();
    x_->End();
  }
  switch (at) {
    case At::kReady:
    case At::kReadyUnseen: ExpectTheSymbolsAndTheirKey(s); break;
    case At::kEnter:
    case At::kAfterEnter: ExpectTheChartAndAKeyEndsTheRun(s); break;
    case At::kShown:
      ExpectExitCode(s, 0, kWindowDeadline);
      EXPECT_EQ(s.RawOutput().find("\xe2\x96", shown_at), std::string::npos) << "the chart drawn in the terminal";
      break;
  }
  ExpectTerminalAsFound(s);
  ExpectNothingOfTheDesktopLeft(s);
}

TEST_F(WindowFaults, TheXServerKilledUnderTheWindow) {
  for (const At at : {At::kReady, At::kReadyUnseen, At::kEnter, At::kAfterEnter, At::kShown}) {
    const char* names[] = {"once the window's process is ready",
                           "once the window's process is ready, unseen by it until the picture is sent",
                           "with the last Enter", "20 ms after the last Enter", "once the window shows"};
    SCOPED_TRACE(names[static_cast<int>(at)]);
    XServerKilled(at);
    EndCase();
  }
}

// An end without room for the chart: the Graph Error under the dialogue
// (exit 1), or run-time error 203.
void ExpectTheGraphErrorOr203(PtySession& s) {
  const ExitStatus st = s.WaitExit(milliseconds(0));
  ASSERT_TRUE(st.exited) << st.Describe() << "\n" << s.Screen();
  ASSERT_TRUE(st.code == 1 || st.code == 203) << st.Describe() << "\n" << s.Screen();
  if (st.code == 1) ExpectGraphErrorUnderTheDialogue(s);
  if (st.code == 203) {
    EXPECT_TRUE(IsRunErrorLine(s.Row(6), 203)) << s.Screen();
  }
}

// Address-space limits (ulimit -v) at which the desktop's libraries have
// crashed, aborted or exited inside the program: each run ends with the
// chart and its key, or the Graph Error, or run-time error 203.
void WindowFaults::AddressSpaceLimit(Desktop desktop, double megabytes) {
  if (!Bring(desktop)) return;
  PtySession& s = Start(desktop, [&](PtyOptions& o) {
    o.address_space_limit = static_cast<unsigned long long>(megabytes * 1024 * 1024);
  });
  AnswerTwoColumnsAnd40(s);
  s.Send("75\r");
  ASSERT_TRUE(s.WaitFor([&] { return ChartOpen(s) || Ended(s); }, kWindowDeadline)) << s.Screen();
  if (ChartOpen(s))
    ExpectTheChartAndAKeyEndsTheRun(s);
  else
    ExpectTheGraphErrorOr203(s);
  ExpectTerminalAsFound(s);
  ExpectNothingOfTheDesktopLeft(s);
}

TEST_F(WindowFaults, AnAddressSpaceLimitEndsTheRunItsOwnWay) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer maps terabytes of shadow memory: an address-space limit cannot apply";
#endif
  const std::pair<Desktop, double> limits[] = {
      {Desktop::kX11, 22.5},     {Desktop::kX11, 24.8},     {Desktop::kX11, 32},      {Desktop::kX11, 240},
      {Desktop::kX11, 1024},     {Desktop::kWayland, 24},   {Desktop::kWayland, 229}, {Desktop::kWayland, 233},
      {Desktop::kWayland, 236},  {Desktop::kWayland, 240},  {Desktop::kWayland, 300}, {Desktop::kWayland, 512},
      {Desktop::kWayland, 1024}, {Desktop::kWayland, 2048},
  };
  for (const auto& [desktop, megabytes] : limits) {
    SCOPED_TRACE(std::string(Name(desktop)) + ", " + std::to_string(megabytes) + " MB");
    AddressSpaceLimit(desktop, megabytes);
    EndCase();
  }
}

// Whether the program's window is to be seen on the desktop before the
// chart: listed as visible, or in the compositor's tree.
bool WindowSeen(Desktop desktop, const Xvfb* x, const HeadlessSway* sway, PtySession& s) {
  if (desktop == Desktop::kX11) return FindShownWindow(x->display(), "^barchart$", &s) != 0;
  const ToolResult tree = sway->Run({"swaymsg", "-t", "get_tree"}, &s);
  return !tree.finished || tree.out.find("barchart") != std::string::npos;
}

// Every end without the chart, with the window's process ready during the
// dialogue: the window never seen (nor mapped, on X11), and its process gone
// after the end.
void WindowFaults::UnseenUntilItsEnd(Desktop desktop, const UnseenEnd& end) {
  if (!Bring(desktop)) return;
  PutDriverFile(end.driver_file);
  std::unique_ptr<MapWatcher> maps;
  if (desktop == Desktop::kX11) maps = std::make_unique<MapWatcher>(x_->display());
  PtySession& s = Start(desktop);
  const pid_t process = WindowProcess(s, kReadyLook);
  EXPECT_NE(process, 0) << "no window process during the dialogue";
  EXPECT_TRUE(process != 0 && s.WaitFor([&] { return IdleOnceReady(process); }, kWindowDeadline))
      << "the window's process did not get ready during the dialogue";
  EXPECT_FALSE(WindowSeen(desktop, x_.get(), sway_.get(), s)) << "the window shows before the chart";
  if (end.keys.empty())
    s.Signal(SIGTERM);
  else
    s.Send(end.keys);
  ExpectExitCode(s, end.exit_code, kWindowDeadline);
  if (!end.driver_file) ExpectGraphErrorUnderTheDialogue(s);
  ExpectTerminalAsFound(s);
  ExpectNothingOfTheDesktopLeft(s);
  if (maps) {
    EXPECT_EQ(maps->Maps(), 0) << "a window was mapped";
  }
}

TEST_F(WindowFaults, TheWindowGetsReadyUnseenAndGoesWithEveryEndWithoutTheChart) {
  const UnseenEnd ends[] = {
      {"run error 106", "x\r", 106},
      {"run error 201", "6\r", 201},
      {"the Graph Error (no driver file)", "2\r40\r75\r", 1, false},
      {"Break", "\x1c", 255},
      {"SIGTERM", "", 255},
  };
  for (const Desktop desktop : {Desktop::kX11, Desktop::kWayland})
    for (const UnseenEnd& end : ends) {
      SCOPED_TRACE(std::string(Name(desktop)) + ", " + end.name);
      UnseenUntilItsEnd(desktop, end);
      EndCase();
    }
}

// No window process where the window is not to be tried: a terminal that
// shows pictures (sixel, by its answer), a dumb terminal. (A Linux virtual
// console cannot be had here outside a virtual machine.)
TEST_F(WindowFaults, NoWindowProcessWhereTheTerminalShowsPicturesOrIsDumb) {
  for (const bool dumb : {false, true}) {
    SCOPED_TRACE(dumb ? "TERM=dumb" : "a sixel terminal");
    if (!Bring(Desktop::kX11)) return;
    PtySession& s = Start(Desktop::kX11, [&](PtyOptions& o) {
      if (dumb)
        SetEnv(o, "TERM", "dumb");
      else
        o.attributes = AttributesReply::kSixel;
    });
    PumpFor(s, milliseconds(1500));
    std::vector<std::string> running;
    for (const pid_t child : ChildrenOf(s.pid()))
      if (!ProcessGone(child))
        running.push_back(std::to_string(child) + (MapsLibrary(child, "libSDL2") ? " (SDL)" : ""));
    EXPECT_EQ(running, std::vector<std::string>{}) << "a process runs beside the dialogue";
    s.Send("6\r");
    ExpectExitCode(s, 201, kWindowDeadline);
    ExpectTerminalAsFound(s);
    ExpectNothingOfTheDesktopLeft(s);
    EndCase();
  }
}

// The window's process waits for the terminal's answer: an answer that says
// sixel late (0.6 s after the queries) starts none; a terminal that never
// answers has it started at the answers' bound with nothing typed (the line
// input wakes for it), and the chart is then shown in its window.
TEST_F(WindowFaults, TheWindowProcessWaitsForTheTerminalsAnswer) {
  {
    SCOPED_TRACE("the sixel answer at 0.6 s");
    if (!Bring(Desktop::kX11)) return;
    PtySession& s = Start(Desktop::kX11, [](PtyOptions& o) {
      o.attributes = AttributesReply::kSixel;
      o.answer_delay = milliseconds(600);
    });
    PumpFor(s, milliseconds(1500));
    EXPECT_EQ(ChildrenOf(s.pid()), std::vector<pid_t>{}) << "a process runs beside the dialogue";
    s.Send("6\r");
    ExpectExitCode(s, 201, kWindowDeadline);
    ExpectTerminalAsFound(s);
    ExpectNothingOfTheDesktopLeft(s);
    EndCase();
  }
  {
    SCOPED_TRACE("a terminal that never answers");
    if (!Bring(Desktop::kX11)) return;
    PtySession& s = Start(Desktop::kX11, [](PtyOptions& o) { o.attributes = AttributesReply::kNever; });
    EXPECT_NE(WindowProcess(s, kReadyLook), 0) << "no window process at the answers' bound";
    // As a person would, the answers come once the process has made its
    // window, unseen: a slow machine (a sanitizer build on two cores) may
    // take longer than the process's second to get ready.
    EXPECT_TRUE(s.WaitFor([&] { return WindowMade(s); }, kReadyLook)) << "the process made no window";
    s.Send("2\r40\r75\r");
    EXPECT_TRUE(s.WaitFor([&] { return FindShownWindow(x_->display(), "^barchart$", &s) != 0; }, kWindowDeadline))
        << s.Screen();
    s.Send("x");
    ExpectExitCode(s, 0, kWindowDeadline);
    ExpectTerminalAsFound(s);
    ExpectNothingOfTheDesktopLeft(s);
    EndCase();
  }
}

}  // namespace
}  // namespace barchart::test
