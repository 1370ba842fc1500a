// Runs a program in a pseudo-terminal of its own, the way a person at a
// terminal would: the pseudo-terminal is its controlling terminal, set up the
// way a shell leaves it, and everything the program writes is read, as it
// comes, by a terminal screen (terminal_screen.h) that the tests inspect.
//
// Picture strings (APC and DCS) are taken out of the byte stream before the
// screen shows it and kept aside; the full raw output is kept too. The
// primary device attributes query and the window-operation queries of the
// size in pixels are answered only when the program sends them, and only as
// the session was configured: at once, later, in two parts, or never ending.
//
// The benchmarks run the program through the same session: the child's peak
// resident memory comes with its exit status.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "terminal_screen.h"

namespace barchart::test {

using std::chrono::milliseconds;
inline constexpr milliseconds kDeadline{10000};

// How the emulated terminal answers CSI c.
enum class AttributesReply {
  kNever,    // stays silent
  kNoSixel,  // CSI ? 62 c
  kSixel,    // CSI ? 62 ; 4 c
};

struct PtyOptions {
  std::string program;
  std::vector<std::string> args;  // after argv[0]
  std::vector<std::pair<std::string, std::string>> set_env;
  std::vector<std::string> unset_env;
  std::string cwd;  // empty: the test's own
  int cols = 80;
  int rows = 25;
  // The screen's size in pixels as the window size tells it (0: not told).
  int width_px = 0;
  int height_px = 0;
  AttributesReply attributes = AttributesReply::kNoSixel;
  std::string stdout_path;     // non-empty: the child's fd 1 is this file
  std::vector<int> close_fds;  // descriptors (0 to 2) closed in the child
  // Typed before the program starts: the line takes these bytes in its
  // cooked settings (echo, CR to NL), as a shell's terminal would.
  std::string typed_ahead;
  // The size of a cell in pixels; 0: the terminal has none to tell.
  int cell_width = 0;
  int cell_height = 0;
  // The window size carries the pixels of that cell size (ws_xpixel and
  // ws_ypixel), at the start and after every resize.
  bool pixels_in_window_size = false;
  // CSI 14 t and CSI 16 t are answered as xterm does: CSI 4 ; height ; width
  // t for the text area, CSI 6 ; height ; width t for a cell.
  bool answers_pixel_queries = false;
  // Non-zero: the attributes answer never ends: ESC [ ? 62 and then ";1"
  // this often, for as long as the program runs.
  milliseconds answer_trickle{0};
  // How long after its query each answer is written.
  milliseconds answer_delay{0};
  // Non-zero: the attributes answer comes in two parts, its first four bytes
  // (ESC [ ? 6) and, this long after them, the rest.
  milliseconds answer_split{0};
  // Where that split falls: the bytes in the first part (at least 1; at
  // most all but one of the answer's).
  std::size_t answer_split_at = 4;
  // Set: the attributes answer as this terminal garbles it (cut, padded,
  // changed), given the answer it would have sent; then delayed and split
  // as above.
  std::function<std::string(std::string_view)> garble_attributes;
  // Signals the child starts with ignored, as a parent that ignores them
  // leaves them (every other one starts with its default action).
  std::vector<int> ignored_signals;
  // Non-zero: the child's address space is limited to this many bytes
  // (RLIMIT_AS) before the program is started.
  unsigned long long address_space_limit = 0;
};

// The queries of display detection, which the program sends at start-up
// before anything else: the pixel sizes and the attributes, or the
// attributes alone.
inline constexpr std::string_view kStartupQueries = "\x1b[14t\x1b[16t\x1b[c";
inline constexpr std::string_view kAttributesQuery = "\x1b[c";
// The output with those queries, where it starts with them, taken off.
std::string_view WithoutStartupQueries(std::string_view raw);

// A D-Bus session address where nothing listens. Whatever a test starts
// (the program's window, a terminal) has no session bus and cannot launch
// one of its own (dbus-launch --autolaunch, where dbus-x11 is installed),
// whose daemons, and the accessibility bus a GTK terminal starts on it,
// would outlive the test.
inline constexpr const char* kNoSessionBus = "unix:path=/dev/null/no-session-bus";

// The environment of a plain colour terminal with no desktop, no session
// bus, no multiplexer and no picture protocol named: a predictable start
// for tests.
void UsePlainTerminalEnv(PtyOptions& options);

// Sets name to value in the child's environment, in place of any earlier
// setting or unsetting of it; or takes it out of the environment.
void SetEnv(PtyOptions& options, const std::string& name, const std::string& value);
void UnsetEnv(PtyOptions& options, const std::string& name);

struct ExitStatus {
  bool finished = false;  // false: the deadline passed first
  bool exited = false;    // true: exit code in code; false: killed by signal
  int code = -1;
  int signal = 0;
  long max_rss_kb = 0;  // the child's peak resident memory
  std::string Describe() const;
};

// Exact comparison of the settings a program must put back; an empty
// result means equal, otherwise the fields that differ.
std::string TermiosDifference(const termios& before, const termios& after);

// Whether the settings are a program's raw mode: no line editing, no echo,
// no signal keys.
bool InRawMode(const termios& t);

// A shell's cooked settings: canonical input with echo, signal keys, flow
// control, CR to NL on input, NL to CR NL on output, 8 bits, UTF-8.
termios CookedTermios();

class PtySession {
 public:
  explicit PtySession(PtyOptions options);
  ~PtySession();  // a child still running is killed
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  bool Start(std::string& error);
  pid_t pid() const { return pid_; }

  // Types bytes at the terminal: non-blocking writes until all are taken or
  // the deadline passes, reading the program's output meanwhile.
  bool Send(std::string_view bytes, milliseconds deadline = kDeadline);

  // Reads whatever the program writes for up to timeout_ms (0: only what is
  // there now). Whether anything came.
  bool Pump(int timeout_ms);
  bool WaitFor(const std::function<bool()>& done, milliseconds deadline = kDeadline);
  bool WaitForText(std::string_view text, milliseconds deadline = kDeadline);
  bool WaitForRow(int row, std::string_view text, milliseconds deadline = kDeadline);
  bool WaitForCursor(int row, int col, milliseconds deadline = kDeadline);

  // Waits for the child to end, then reads the rest of its output.
  ExitStatus WaitExit(milliseconds deadline = kDeadline);
  // Ends a child that still runs with SIGKILL; how it ended either way.
  ExitStatus Kill();
  // Waits until the child has stopped (true), or has ended or the deadline
  // passed (false); an end is left for WaitExit to collect.
  bool WaitStopped(milliseconds deadline = kDeadline);
  // Whether the child is stopped now (its state in /proc), whoever saw it.
  bool StoppedNow() const;
  // Waits until the program sleeps waiting for input with everything it
  // wrote read: a signal sent then finds it in a wait, not in a write.
  bool WaitIdle(milliseconds deadline = kDeadline);
  // The terminal reads nothing for this long (its output waits), but goes
  // on answering the queries it has read, each when due.
  void Stall(milliseconds duration);
  bool Signal(int sig);
  // The terminal closed under the program, as when its window is closed:
  // the master side of the pseudo-terminal goes, and the line is hung up.
  // Nothing is read from the program after this.
  void HangUp();
  bool Resize(int cols, int rows);

  // The screen: a row's text (UTF-8, trailing blanks trimmed), all of it
  // for failure messages, the cursor and its visibility.
  std::string Row(int row) const;
  std::string Screen() const;
  bool ScreenContains(std::string_view text) const;
  struct Position {
    int row;
    int col;
  };
  Position Cursor() const;
  bool CursorVisible() const;
  bool AltScreenEntered() const;
  int rows() const { return screen_.Rows(); }
  int cols() const { return screen_.Columns(); }

  // The terminal's end of the pseudo-terminal, for a test that types without
  // reading: a terminal that has stopped taking the program's output.
  int master_fd() const { return master_; }

  const std::string& RawOutput() const { return raw_; }
  // The APC and DCS strings, each from its introducer to its ST.
  const std::vector<std::string>& Strings() const { return screen_.Strings(); }
  int AttributeQueries() const { return attribute_queries_; }
  int PixelQueries() const { return pixel_queries_; }
  // Answers due but not yet written.
  std::size_t AnswersPending() const { return replies_.size(); }
  // The bytes of the answers still to be written, in order.
  std::string PendingAnswerBytes() const {
    std::string bytes;
    for (const Reply& reply : replies_) bytes.append(reply.bytes);
    return bytes;
  }

  // What has been typed at the terminal (answers included) and not read by
  // anyone: read off the line without changing its settings for long.
  std::string UnreadInput();

  // The line settings as set just before the start, and as they are now.
  const termios& TermiosBefore() const { return before_; }
  termios TermiosNow() const;

 private:
  void Feed(const char* data, std::size_t n);
  // A query the program sent, answered as the session was configured.
  void Asked(const CsiSequence& csi);
  bool WriteAll(std::string_view bytes, milliseconds deadline);
  void Drain();
  void Answer(std::string_view reply, bool attributes);
  void WriteDueAnswers();
  // Milliseconds until the next answer is due (clipped to at most limit).
  int MsToNextAnswer(int limit) const;

  PtyOptions options_;
  int master_ = -1;
  int slave_ = -1;  // kept open so the line settings outlive the child
  int pidfd_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  ExitStatus status_;
  termios before_{};

  TerminalScreen screen_;
  std::string raw_;
  // Answers to the queries in what is being read, written once it is read.
  std::vector<std::pair<std::string, bool>> to_answer_;  // the answer, whether the attributes'
  int attribute_queries_ = 0;
  int pixel_queries_ = 0;
  struct Reply {
    std::chrono::steady_clock::time_point due;
    std::string bytes;
    bool trickles = false;  // followed by more of an answer that never ends
  };
  std::deque<Reply> replies_;  // in the order they are due
};

// Runs a program with no controlling terminal at all: a new session,
// standard input from /dev/null, standard output and error captured.
struct DetachedResult {
  ExitStatus status;
  std::string out;
  std::string err;
};
DetachedResult RunWithoutTerminal(const std::string& program, const std::string& cwd,
                                  milliseconds deadline = kDeadline);
// The same with arguments after argv[0].
DetachedResult RunWithoutTerminal(const std::string& program, const std::vector<std::string>& args,
                                  const std::string& cwd, milliseconds deadline = kDeadline);

// A fresh empty directory under /tmp, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);

// For a test that runs something as another user (nobody), who may not
// reach the build's folder (a clone in a home of mode 0700, as Debian makes
// them, or under a `mktemp -d` folder): file copied into folder, with its
// modes, and folder opened to everyone. The copy's path; empty if it could
// not be made.
std::string CopyForAnotherUser(const std::string& file, const TempDir& folder);

// The program of that name in a folder of PATH; empty when there is none.
std::string FindOnPath(const std::string& name);

}  // namespace barchart::test
