// tmux's passthrough: the question put to tmux, and the framing.
#include "platform/displays/pictures/tmux_passthrough.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console/output/escapes.h"
#include "platform/console/terminal/clock.h"

extern char** environ;

namespace barchart::platform {
namespace {

constexpr std::string_view kFrameStart = "\x1bPtmux;";
constexpr char kEsc = '\x1b';
// Ends the frame tmux is reading wherever it stands: after one Esc of a
// doubled pair a NUL is taken as data (the Esc dropped), inside the frame as
// data too, outside it is nothing; the ST after it then ends the frame, and
// is nothing outside one.
constexpr std::string_view kEndAnyFrame = std::string_view("\0\x1b\\", 3);

// The frame of one piece, each part handed to put; lead (which holds no
// Esc but its first) goes first inside it.
template <typename Put>
void FramePiece(std::string_view piece, Put put, std::string_view lead = {}) {
  put(kFrameStart);
  if (!lead.empty()) {
    put(std::string_view(&kEsc, 1));
    put(lead);
  }
  for (std::size_t at = piece.find(kEsc); at != std::string_view::npos; at = piece.find(kEsc)) {
    put(piece.substr(0, at + 1));
    put(std::string_view(&kEsc, 1));
    piece.remove_prefix(at + 1);
  }
  put(piece);
  put(esc::kSt);
}

template <typename Put>
void Frame(std::string_view bytes, Put put, std::string_view lead = {}) {
  while (!bytes.empty()) {
    const std::size_t st = bytes.find(esc::kSt);
    const std::size_t size = st == std::string_view::npos ? bytes.size() : st + esc::kSt.size();
    FramePiece(bytes.substr(0, size), put, lead);
    bytes.remove_prefix(size);
  }
}

// The pane tmux is to answer for: TMUX_PANE where it is a pane's id (% and
// digits), else tmux's own idea of the current pane.
std::string PaneId() {
  const char* pane = std::getenv("TMUX_PANE");
  if (pane == nullptr) return {};
  const std::string_view id(pane);
  if (id.size() < 2 || id.size() > 16 || id[0] != '%') return {};
  if (!std::all_of(id.begin() + 1, id.end(), [](char c) { return c >= '0' && c <= '9'; })) return {};
  return std::string(id);
}

// tmux started with its output on out_fd, nothing else of the program's
// (every other descriptor closed, standard input and errors /dev/null, the
// signals as a new process has them, a process group of its own); -1 where
// it cannot be.
pid_t SpawnTmux(int out_fd, std::string format) {
  const std::string pane = PaneId();
  std::array<char*, 7> argv{};
  std::size_t n = 0;
  argv[n++] = const_cast<char*>("tmux");
  argv[n++] = const_cast<char*>("display-message");
  argv[n++] = const_cast<char*>("-p");
  if (!pane.empty()) {
    argv[n++] = const_cast<char*>("-t");
    argv[n++] = const_cast<char*>(pane.c_str());
  }
  argv[n++] = format.data();
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  bool ready = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
               posix_spawn_file_actions_adddup2(&actions, out_fd, 1) == 0 &&
               posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0 &&
               posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
               posix_spawnattr_setflags(&attributes,
                                        POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP) == 0 &&
               posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
               posix_spawnattr_setsigdefault(&attributes, &all) == 0 && posix_spawnattr_setpgroup(&attributes, 0) == 0;
  pid_t pid = -1;
  if (ready && posix_spawnp(&pid, "tmux", &actions, &attributes, argv.data(), environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// What fd gives until it ends, fills out or until_ms passes; false where it
// gives more than out holds.
bool ReadUntil(int fd, std::uint64_t until_ms, std::string& out, std::size_t most) {
  std::array<char, 64> chunk{};
  for (std::uint64_t now = MonotonicMs(); now < until_ms; now = MonotonicMs()) {
    pollfd ready{fd, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(until_ms - now));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return true;
    const ssize_t got = read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return true;
    out.append(chunk.data(), static_cast<std::size_t>(got));
    if (out.size() > most) return false;
  }
  return true;
}

// The child's end: its exit status where it ended by until_ms (looked at
// as it goes), else killed and reaped; -1 for anything but an exit.
int Reap(pid_t pid, std::uint64_t until_ms) {
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 && errno != EINTR) return -1;
    if (MonotonicMs() >= until_ms) break;
    // The output has ended: the exit follows within moments.
    pollfd nothing{-1, 0, 0};
    (void)poll(&nothing, 0, 1);
  }
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return -1;
}

}  // namespace

bool PassthroughSaysOn(std::string_view printed) {
  while (!printed.empty() && (printed.back() == '\n' || printed.back() == '\r')) printed.remove_suffix(1);
  return printed == "1" || printed == "on" || printed == "all";
}

std::optional<std::string> AskTmux(std::string_view format, std::uint64_t bound_ms) {
  if (std::getenv("TMUX") == nullptr) return std::nullopt;
  std::array<int, 2> fds{};
  if (pipe2(fds.data(), O_CLOEXEC) != 0) return std::nullopt;
  const std::uint64_t until = MonotonicMs() + bound_ms;
  const pid_t pid = SpawnTmux(fds[1], std::string(format));
  close(fds[1]);
  std::string printed;
  // A line of a few dozen bytes; anything longer is no answer.
  constexpr std::size_t kMostBytes = 64;
  const bool whole = pid > 0 && ReadUntil(fds[0], until, printed, kMostBytes);
  close(fds[0]);
  const int status = pid > 0 ? Reap(pid, until) : -1;
  if (!whole || status != 0) return std::nullopt;
  return printed;
}

bool TmuxPassesThrough(std::uint64_t bound_ms) {
  const std::optional<std::string> printed = AskTmux("#{allow-passthrough}", bound_ms);
  return printed && PassthroughSaysOn(*printed);
}

std::optional<PaneCorner> PaneCornerOf(std::string_view printed) {
  std::array<int, 3> numbers{};
  for (int& number : numbers) {
    const auto [end, error] = std::from_chars(printed.data(), printed.data() + printed.size(), number);
    if (error != std::errc() || end == printed.data() || number < 0 || end == printed.data() + printed.size() ||
        *end != ' ')
      return std::nullopt;
    printed.remove_prefix(static_cast<std::size_t>(end - printed.data()) + 1);
  }
  while (!printed.empty() && (printed.back() == '\n' || printed.back() == '\r')) printed.remove_suffix(1);
  if (printed != "top" && printed != "bottom") return std::nullopt;
  // The status line's lines: 1 for on, the number where it is several, 0 for off.
  const int status_lines = numbers[2];
  return PaneCorner{numbers[0], numbers[1] + (printed == "top" ? status_lines : 0)};
}

std::optional<PaneCorner> TmuxPaneCorner(std::uint64_t bound_ms) {
  // #{status} is on, off or a number of lines: as a number, on is 1.
  const std::optional<std::string> printed = AskTmux(
      "#{pane_left} #{pane_top} #{?#{==:#{status},on},1,#{?#{==:#{status},off},0,#{status}}} "
      "#{status-position}",
      bound_ms);
  if (!printed) return std::nullopt;
  return PaneCornerOf(*printed);
}

std::string CursorToCorner(PaneCorner corner) { return esc::CursorTo(corner.row + 1, corner.column + 1); }

std::string CursorToPaneCorner() {
  const std::optional<PaneCorner> corner = TmuxPaneCorner();
  return corner ? CursorToCorner(*corner) : std::string();
}

std::string PassThrough(std::string_view bytes) {
  std::string framed;
  Frame(bytes, [&framed](std::string_view part) { framed += part; });
  return framed;
}

void WritePassedThrough(TerminalWriter& out, std::string_view bytes, std::string_view lead) {
  assert(lead.empty() || (lead[0] == kEsc && lead.find(kEsc, 1) == std::string_view::npos));
  Frame(
      bytes, [&out](std::string_view part) { out.WriteBytes(part); }, lead);
}

std::string PassedThroughCutEnd(std::string_view inner_cut_end) {
  const bool text_end = inner_cut_end == esc::kEndCutText;
  std::string end(kEndAnyFrame);
  std::string inner(esc::kSt);
  if (!text_end) inner += inner_cut_end;
  // One frame: the picture's ST and its own cut end.
  FramePiece(inner, [&end](std::string_view part) { end += part; });
  if (text_end) end += esc::kEndCutText;
  return end;
}

}  // namespace barchart::platform
