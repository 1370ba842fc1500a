// A desktop of the tests' own for the window display: an X server (Xvfb) on
// a free display number, the usual X tools run against it, window dumps read
// back as pixels, and the events a window manager would send.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/framebuffer.h"
#include "pty_harness.h"

namespace barchart::test {

// SDL and Xvfb under the sanitizers on a busy machine are slow.
inline constexpr milliseconds kWindowDeadline{60000};

// An X server of our own, 24-bit so that colours come back exact.
class Xvfb {
 public:
  Xvfb() = default;
  ~Xvfb() { End(); }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool Start(std::string& error);
  void End();
  const std::string& display() const { return display_; }  // ":N"
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// The server this process's tests share, started on first use and ended
// at exit; nullptr with why when there is none (the tools missing, or the
// server would not start).
const Xvfb* SharedXvfb(std::string& why_not);

// How a program the tests start is set up: its standard streams (-1 for
// /dev/null), and what it takes with it past the fork.
struct ChildSetup {
  int in = -1;
  int out = -1;
  int err = -1;
  bool own_session = false;          // a session of its own (setsid)
  bool dies_with_parent = false;     // killed when the test process goes
  bool broken_pipe_default = false;  // SIGPIPE back to its default action
};

// Forks and runs argv, looked up on PATH, with env; -1 if it could not fork.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const ChildSetup& setup);

struct ToolResult {
  bool finished = false;
  int code = -1;
  std::string out;  // standard output
};

// Runs argv with env, its standard output captured, while the program's
// terminal keeps being read (and its queries answered) if a session is
// given; killed if it has not finished within deadline.
ToolResult RunCaptured(const std::vector<std::string>& argv, const std::vector<std::string>& env, ChildSetup setup,
                       PtySession* session, milliseconds deadline);

// Runs an X tool against display, as RunCaptured does.
ToolResult RunTool(const std::vector<std::string>& argv, const std::string& display, PtySession* session,
                   milliseconds deadline = kWindowDeadline);

// Runs an X tool against display, as RunTool does; whether it finished with
// exit code 0. Its standard output goes to out, if given.
bool ToolSucceeds(const std::string& display, const std::vector<std::string>& argv, milliseconds deadline,
                  std::string* out = nullptr);
// Types keys (by xdotool's names) at the window under the pointer, 30 ms
// apart; whether they were all typed.
bool TypeKeys(const std::string& display, const std::vector<std::string>& keys, milliseconds deadline);

// A window picture read from the X window dump format.
struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<platform::Rgb> pixels;
  platform::Rgb At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};
std::optional<Screenshot> ParseXwd(const std::string& data, std::string& error);

// The pixels of one colour in a shot: how many, and the smallest rectangle
// round them (empty when there are none).
struct ColourBox {
  int x = 0, y = 0, width = 0, height = 0;
  int count = 0;
};
ColourBox FindColour(const Screenshot& shot, platform::Rgb colour);

// Empty when the shot is the picture, pixel for pixel in the standard
// palette; else how it differs.
std::string ChartDifference(const Screenshot& shot, const platform::Framebuffer& chart);
// The same over the shot's top-left width x height pixels (the shot may be
// larger), each channel within tolerance levels of the chart's, except that
// a channel of 0 or 255 must come back exactly.
std::string ChartDifference(const Screenshot& shot, const platform::Framebuffer& chart, int width, int height,
                            int tolerance);

// The part of a shot at x, y of width x height (less what lies outside it).
Screenshot Crop(const Screenshot& shot, int x, int y, int width, int height);
// Empty when shot is the chart enlarged scale times, pixel for pixel in
// the standard palette; else how it differs.
std::string ScaledChartDifference(const Screenshot& shot, const platform::Framebuffer& chart, int scale);

// The window of that name that is shown: its id, 0 if none.
unsigned long FindShownWindow(const std::string& display, const std::string& name, PtySession* session);

// Waits for the program's window to be shown and to show the chart; its id,
// 0 if it never did, with the last difference seen. The id is looked up
// afresh each time round.
unsigned long WaitForChartWindow(const std::string& display, PtySession& s, const platform::Framebuffer& chart,
                                 std::string& last_difference);

// What a window manager sends when the user clicks the window's close
// button: WM_PROTOCOLS with WM_DELETE_WINDOW.
bool SendDeleteWindow(const std::string& display, unsigned long window);

// Watches the server for windows being mapped (shown): with no window
// manager, every top-level window's map reaches the root window's
// substructure listeners. The X tools map nothing.
class MapWatcher {
 public:
  explicit MapWatcher(const std::string& display);
  ~MapWatcher();
  MapWatcher(const MapWatcher&) = delete;
  MapWatcher& operator=(const MapWatcher&) = delete;

  bool watching() const;
  // The windows mapped since the watch began; -1 when not watching.
  int Maps();

  struct Connection;  // defined with Xlib's types, in the implementation

 private:
  std::unique_ptr<Connection> x_;
  int maps_ = 0;
};

// A client of the test's X server (a terminal), in a session of its own so
// that it and whatever it starts end together.
class XClient {
 public:
  XClient() = default;
  ~XClient() { End(); }
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  // Starts argv with env, its output thrown away or, given a log, written
  // there; false if it could not be started.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log = "");
  pid_t pid() const { return pid_; }
  // Waits within deadline for the client to end; false if it did not (it is
  // then left running). Its wait status goes to status.
  bool Wait(milliseconds deadline, int* status = nullptr);
  // Ends what is left of its session and reaps the client if need be.
  void End();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// The environment a terminal is started with: ours, less whatever would
// name another terminal, multiplexer or desktop session, with the X
// server's display and a UTF-8 locale.
std::vector<std::string> TerminalEnv(const std::string& display);

// Konsole and kitty as the tests start them: 80 x 24 in a known font, with
// nothing round the text area but Konsole's tool bar, kitty on a background
// that is not black (to show where a picture's black reaches). What the
// terminal runs follows, for Konsole after "-e".
std::vector<std::string> KonsoleArgv();
std::vector<std::string> KittyArgv();

// A terminal's top-level window: its id for the X tools and, when asked
// for, its size in pixels, which is its text area where the terminal draws
// nothing round the text.
struct TerminalWindow {
  std::string id;
  int width = 0;
  int height = 0;
};

// How TerminalWindowOf looks for the window.
struct TerminalWindowSearch {
  int cols = 0;  // with rows, the cells the window must hold whole; 0: its size is not read
  int rows = 0;
  bool only_visible = false;  // only a window that is shown
  milliseconds deadline = kWindowDeadline;
};

// Waits for the window of the terminal that is process pid; nothing, with
// why, when it never appeared, or its size could not be read or is not
// cols x rows whole cells.
std::optional<TerminalWindow> TerminalWindowOf(const std::string& display, pid_t pid,
                                               const TerminalWindowSearch& search, std::string& why);

// The window's picture (xwd); with BARCHART_SCREENSHOTS=<folder> the dump
// is also kept there as <name>.xwd for people to look at.
std::optional<Screenshot> PhotographWindow(const std::string& display, const std::string& window,
                                           const std::string& name);

}  // namespace barchart::test
