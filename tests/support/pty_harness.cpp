/*
 * Runs a program on a pseudo-terminal and plays the terminal for it. Start sets up the line and
 * forks; after that the reads go through Feed, which keeps the raw bytes, updates the emulated
 * screen and collects the replies to queries the screen reports. Replies go out at once or wait in
 * replies_ until due. There is no background thread: output is read and late replies are sent only
 * while a method such as Pump, WaitFor or WaitExit runs. RunWithoutTerminal does the opposite job,
 * with pipes and no terminal.
 */
#include "pty_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace barchart::test {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as waiting without end. Less than a
// millisecond left counts as 0.
int RemainingMs(Clock::time_point until) {
  auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// The environment for the child, built before fork: ours less what is unset
// or set, then what is set (the last setting of a name wins).
std::vector<std::string> BuildEnv(const PtyOptions& o) {
  std::vector<std::string> env;
  auto is_set = [&](std::string_view name) {
    return std::any_of(o.set_env.begin(), o.set_env.end(), [&](const auto& nv) { return nv.first == name; });
  };
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    // Names in set_env are dropped here too, so that a name does not appear twice. A name both
    // unset and set ends up set, since unset_env filters only what is inherited.
    const bool drop = std::find(o.unset_env.begin(), o.unset_env.end(), name) != o.unset_env.end() || is_set(name);
    if (!drop) env.emplace_back(entry);
  }
  for (auto it = o.set_env.begin(); it != o.set_env.end(); ++it) {
    const bool set_again =
        std::any_of(std::next(it), o.set_env.end(), [&](const auto& nv) { return nv.first == it->first; });
    if (!set_again) env.push_back(it->first + "=" + it->second);
  }
  return env;
}

// The result points into strings, which must outlive it and stay unchanged until execve. The null
// at the end is the terminator execve looks for.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void ChildFail(const char* what) {
  (void)!write(2, what, std::strlen(what));
  _exit(127);
}

// Ignored signals and the signal mask survive exec, so without this the program would inherit
// those of the test runner. SIGKILL and SIGSTOP cannot be changed and are passed over.
void ResetSignals() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int s = 1; s < NSIG; ++s) {
    if (s == SIGKILL || s == SIGSTOP) continue;
    signal(s, SIG_DFL);
  }
}

// Without a usage argument the peak memory is reported as 0.
ExitStatus FromWaitStatus(int ws, const rusage& usage = {}) {
  ExitStatus st;
  st.finished = true;
  st.max_rss_kb = usage.ru_maxrss;
  if (WIFEXITED(ws)) {
    st.exited = true;
    st.code = WEXITSTATUS(ws);
  } else if (WIFSIGNALED(ws)) {
    st.signal = WTERMSIG(ws);
  }
  return st;
}

}  // namespace

std::string ExitStatus::Describe() const {
  if (!finished) return "still running at the deadline";
  if (exited) return "exit code " + std::to_string(code);
  return std::string("killed by signal ") + strsignal(signal);
}

// Fixes the type of terminal and the locale, and removes the variables by which the terminal or
// multiplexer around the tests could show through. The settings are appended, so they win over
// earlier ones of the same name; a SetEnv afterwards replaces them.
void UsePlainTerminalEnv(PtyOptions& options) {
  options.set_env.emplace_back("TERM", "xterm-256color");
  options.set_env.emplace_back("LANG", "C.UTF-8");
  options.set_env.emplace_back("DBUS_SESSION_BUS_ADDRESS", kNoSessionBus);
  for (const char* name :
       {"DISPLAY", "WAYLAND_DISPLAY", "KITTY_WINDOW_ID", "TMUX", "STY", "TERM_PROGRAM", "COLORTERM", "LC_ALL",
        "LC_CTYPE", "VTE_VERSION", "WT_SESSION", "KONSOLE_VERSION", "WEZTERM_PANE", "GHOSTTY_RESOURCES_DIR"})
    options.unset_env.emplace_back(name);
}

void SetEnv(PtyOptions& options, const std::string& name, const std::string& value) {
  // Clears earlier settings of the name first, so one entry remains. The name also stays in
  // unset_env, which does no harm as BuildEnv adds the set values last.
  UnsetEnv(options, name);
  options.set_env.emplace_back(name, value);
}

void UnsetEnv(PtyOptions& options, const std::string& name) {
  std::erase_if(options.set_env, [&](const auto& e) { return e.first == name; });
  if (std::find(options.unset_env.begin(), options.unset_env.end(), name) == options.unset_env.end())
    options.unset_env.push_back(name);
}

// All three flags must be off; a line that has only ECHO cleared does not count.
bool InRawMode(const termios& t) { return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0; }

// Written out in full so that each session starts from the same settings, whatever terminal the
// tests run in, if any.
termios CookedTermios() {
  termios t{};
  t.c_iflag = ICRNL | IXON | IXANY | IMAXBEL | IUTF8 | BRKINT;
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = CS8 | CREAD | HUPCL;
  t.c_lflag = ISIG | ICANON | IEXTEN | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE;
  t.c_cc[VINTR] = 0x03;
  t.c_cc[VQUIT] = 0x1C;
  t.c_cc[VERASE] = 0x7F;
  t.c_cc[VKILL] = 0x15;
  t.c_cc[VEOF] = 0x04;
  t.c_cc[VTIME] = 0;
  t.c_cc[VMIN] = 1;
  t.c_cc[VSTART] = 0x11;
  t.c_cc[VSTOP] = 0x13;
  t.c_cc[VSUSP] = 0x1A;
  t.c_cc[VREPRINT] = 0x12;
  t.c_cc[VDISCARD] = 0x0F;
  t.c_cc[VWERASE] = 0x17;
  t.c_cc[VLNEXT] = 0x16;
  cfsetispeed(&t, B38400);
  cfsetospeed(&t, B38400);
  return t;
}

// Empty when the flags and control characters agree; line speeds are not compared. Values are in
// hex, and the index of a control character in decimal.
std::string TermiosDifference(const termios& a, const termios& b) {
  std::ostringstream out;
  out << std::hex;
  auto flag = [&](const char* name, tcflag_t x, tcflag_t y) {
    if (x != y) out << name << " 0x" << x << " -> 0x" << y << "; ";
  };
  flag("c_iflag", a.c_iflag, b.c_iflag);
  flag("c_oflag", a.c_oflag, b.c_oflag);
  flag("c_cflag", a.c_cflag, b.c_cflag);
  flag("c_lflag", a.c_lflag, b.c_lflag);
  for (int i = 0; i < NCCS; ++i)
    if (a.c_cc[i] != b.c_cc[i])
      out << "c_cc[" << std::dec << i << std::hex << "] 0x" << int(a.c_cc[i]) << " -> 0x" << int(b.c_cc[i]) << "; ";
  return out.str();
}

// The screen takes its size from options_, as the parameter has been moved from by then. The
// callback holds this, so the session must stay at its address.
PtySession::PtySession(PtyOptions options)
    : options_(std::move(options)), screen_(options_.cols, options_.rows, TerminalModel::kXterm) {
  screen_.OnEachCsi([this](const CsiSequence& csi) { Asked(csi); });
}

PtySession::~PtySession() {
  // A program still running is killed and waited for, so that neither it nor a zombie outlives the
  // session.
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    int ws = 0;
    waitpid(pid_, &ws, 0);
  }
  if (pidfd_ >= 0) close(pidfd_);
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

bool PtySession::Start(std::string& error) {
  // O_CLOEXEC keeps this end out of the program; O_NOCTTY keeps the test process from taking the
  // terminal as its own.
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    error = std::string("posix_openpt: ") + std::strerror(errno);
    return false;
  }
  const char* name = ptsname(master_);
  if (!name) {
    error = "ptsname failed";
    return false;
  }
  std::string slave_path = name;
  // This end stays open for the whole session. While it is, the master does not report EIO when
  // the program closes its side, and unread input can still be fetched.
  slave_ = open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) {
    error = "open " + slave_path + ": " + std::strerror(errno);
    return false;
  }
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows());
  ws.ws_col = static_cast<unsigned short>(cols());
  ws.ws_xpixel = static_cast<unsigned short>(options_.width_px);
  ws.ws_ypixel = static_cast<unsigned short>(options_.height_px);
  // A size worked out from the cells replaces the fixed one: 80 columns of 8 pixels give 640.
  if (options_.pixels_in_window_size) {
    ws.ws_xpixel = static_cast<unsigned short>(cols() * options_.cell_width);
    ws.ws_ypixel = static_cast<unsigned short>(rows() * options_.cell_height);
  }
  termios cooked = CookedTermios();
  // The settings are read back after being set, so before_ holds what the line really has.
  if (ioctl(master_, TIOCSWINSZ, &ws) != 0 || tcsetattr(slave_, TCSANOW, &cooked) != 0 ||
      tcgetattr(slave_, &before_) != 0) {
    error = std::string("setting up the terminal: ") + std::strerror(errno);
    return false;
  }
  // Pump and WriteAll rely on EAGAIN to learn that there is nothing to read or no room to write.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  // Typed before the fork, so the input is already waiting when the program starts.
  if (!options_.typed_ahead.empty() && !WriteAll(options_.typed_ahead, kDeadline)) {
    error = "typing ahead failed";
    return false;
  }

  // Everything that allocates is done before the fork. The child of a process that may have
  // threads could find the heap locked, so it uses only the finished arrays and plain pointers.
  std::vector<std::string> argv_s{options_.program};
  argv_s.insert(argv_s.end(), options_.args.begin(), options_.args.end());
  std::vector<std::string> env_s = BuildEnv(options_);
  std::vector<char*> argv = Pointers(argv_s);
  std::vector<char*> envp = Pointers(env_s);
  const char* cwd = options_.cwd.empty() ? nullptr : options_.cwd.c_str();
  const char* out_path = options_.stdout_path.empty() ? nullptr : options_.stdout_path.c_str();

  pid_ = fork();
  if (pid_ < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (pid_ == 0) {
    ResetSignals();
    // Only a session leader without a controlling terminal can take one, so setsid has to come
    // before TIOCSCTTY.
    if (setsid() < 0) ChildFail("setsid\n");
    int tty = open(slave_path.c_str(), O_RDWR);
    if (tty < 0) ChildFail("open slave\n");
    if (ioctl(tty, TIOCSCTTY, 0) != 0) ChildFail("TIOCSCTTY\n");
    for (int fd = 0; fd < 3; ++fd)
      if (dup2(tty, fd) < 0) ChildFail("dup2\n");
    // Had the terminal opened as descriptor 0, 1 or 2, closing it would take away a standard
    // stream.
    if (tty > 2) close(tty);
    // Only standard output goes to the file; input and errors stay on the terminal.
    if (out_path) {
      int out = open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || dup2(out, 1) < 0) ChildFail("stdout file\n");
      if (out != 1) close(out);
    }
    // After the dup2 calls, so that a standard stream can be closed as well.
    for (int fd : options_.close_fds) close(fd);
    if (cwd && chdir(cwd) != 0) ChildFail("chdir\n");
    // Has to follow ResetSignals, which would undo it. An ignored signal stays ignored across
    // exec.
    for (int sig : options_.ignored_signals) signal(sig, SIG_IGN);
    if (options_.address_space_limit != 0) {
      const rlimit limit{options_.address_space_limit, options_.address_space_limit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) ChildFail("setrlimit\n");
    }
    execve(argv[0], argv.data(), envp.data());
    // Reached only if execve failed. The message goes to descriptor 2, normally the terminal, and
    // so shows up in the session's output; the exit code is 127.
    ChildFail("execve\n");
  }
  // Becomes readable when the program ends. If the call fails the value is negative and WaitExit
  // looks at short intervals instead.
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  return true;
}

std::string_view WithoutStartupQueries(std::string_view raw) {
  for (std::string_view queries : {kStartupQueries, kAttributesQuery})
    if (raw.starts_with(queries)) return raw.substr(queries.size());
  return raw;
}

void PtySession::Answer(std::string_view answer, bool attributes) {
  const auto now = Clock::now();
  const std::string garbled =
      attributes && options_.garble_attributes ? options_.garble_attributes(answer) : std::string(answer);
  const std::string_view reply = garbled;
  const bool in_parts = options_.answer_split.count() > 0 || options_.answer_trickle.count() > 0;
  // The direct way is taken only with an empty queue; otherwise this reply would overtake one
  // still waiting. Splitting and trickling concern the attributes reply alone.
  if (options_.answer_delay.count() == 0 && (!attributes || !in_parts) && replies_.empty()) {
    // One write, as a terminal answers.
    WriteAll(reply, kDeadline);
    return;
  }
  const auto due = now + options_.answer_delay;
  // At least one byte, so the first part is never empty. With 3, the reply ESC[?62c goes out as
  // ESC[? and then 62c.
  const std::size_t split_at = std::max<std::size_t>(options_.answer_split_at, 1);
  // Trickling goes before splitting and does not use the reply's text: it sends an opening to
  // which ;1 is added again and again, with no final letter.
  if (attributes && options_.answer_trickle.count() > 0) {
    replies_.push_back({due, "\x1b[?62", true});
  } else if (attributes && options_.answer_split.count() > 0 && reply.size() > split_at) {
    replies_.push_back({due, std::string(reply.substr(0, split_at))});
    replies_.push_back({due + options_.answer_split, std::string(reply.substr(split_at))});
  } else {
    replies_.push_back({due, std::string(reply)});
  }
  // Later queries are answered later: the queue stays in order of time.
  std::stable_sort(replies_.begin(), replies_.end(), [](const Reply& a, const Reply& b) { return a.due < b.due; });
}

void PtySession::WriteDueAnswers() {
  while (!replies_.empty() && replies_.front().due <= Clock::now()) {
    const Reply reply = std::move(replies_.front());
    // Taken off the queue before writing, because WriteAll may read output, and a query in it may
    // add to the queue and sort it again.
    replies_.pop_front();
    WriteAll(reply.bytes, kDeadline);
    if (reply.trickles && !reaped_) {
      // Counted from when this part was due, not from now, so a late call catches up: with parts
      // 10 ms apart and 30 ms of delay, several go out in one call.
      replies_.push_back({reply.due + options_.answer_trickle, ";1", true});
      std::stable_sort(replies_.begin(), replies_.end(), [](const Reply& a, const Reply& b) { return a.due < b.due; });
    }
  }
}

int PtySession::MsToNextAnswer(int limit) const {
  if (replies_.empty()) return limit;
  // Rounded up, so that 2.3 ms becomes 3. Rounding down would make poll return early and spin
  // through the last fraction.
  const auto left = std::chrono::ceil<milliseconds>(replies_.front().due - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, limit));
}

void PtySession::Feed(const char* data, std::size_t n) {
  raw_.append(data, n);
  // The screen calls Asked for each control sequence it completes, which only notes the reply.
  // Replies are written after the whole piece has been taken in.
  screen_.FeedPart(std::string_view(data, n));
  // Answering may read more of the output, and so come back here.
  const std::vector<std::pair<std::string, bool>> answers = std::move(to_answer_);
  to_answer_.clear();
  for (const auto& [answer, attributes] : answers) Answer(answer, attributes);
}

// The primary device attributes (CSI c or CSI 0 c) and the window operations
// asking the size of the text area and of a cell in pixels (CSI 14 t, CSI 16 t).
void PtySession::Asked(const CsiSequence& csi) {
  // Sequences with a private leader or intermediate bytes are other requests that share the final
  // letter, so they are not answered.
  if (!csi.leader.empty() || !csi.intermediates.empty() || csi.parameters.size() != 1) return;
  const long p = csi.parameters[0];
  if (csi.final == 'c' && p <= 0) {
    // Counted even when no reply is configured, so that a query left unanswered can still be seen.
    ++attribute_queries_;
    if (options_.attributes != AttributesReply::kNever)
      to_answer_.emplace_back(options_.attributes == AttributesReply::kSixel ? "\x1b[?62;4c" : "\x1b[?62c", true);
  }
  if (csi.final != 't' || (p != 14 && p != 16)) return;
  ++pixel_queries_;
  const int cell_w = options_.cell_width, cell_h = options_.cell_height;
  if (!options_.answers_pixel_queries || cell_w <= 0 || cell_h <= 0) return;
  // Height comes before width. With 25 rows, 80 columns and cells 8 wide and 16 high, the reply is
  // ESC[4;400;640t.
  if (p == 14)
    to_answer_.emplace_back("\x1b[4;" + std::to_string(rows() * cell_h) + ";" + std::to_string(cols() * cell_w) + "t",
                            false);
  else
    to_answer_.emplace_back("\x1b[6;" + std::to_string(cell_h) + ";" + std::to_string(cell_w) + "t", false);
}

// Waits up to timeout_ms for the first output, then takes what is already there without waiting.
// True if anything was read. Replies that fall due meanwhile are sent, and with 0 it does not wait
// at all.
bool PtySession::Pump(int timeout_ms) {
  if (master_ < 0) return false;
  bool got_some = false;
  char buf[65536];
  Clock::time_point until = Clock::now() + milliseconds(timeout_ms);
  for (;;) {
    WriteDueAnswers();
    pollfd p{master_, POLLIN, 0};
    int r = poll(&p, 1, MsToNextAnswer(RemainingMs(until)));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0 && Clock::now() < until) continue;  // an answer is due
    if (r <= 0) {
      WriteDueAnswers();
      return got_some;
    }
    ssize_t got = read(master_, buf, sizeof buf);
    if (got > 0) {
      Feed(buf, static_cast<std::size_t>(got));
      got_some = true;
      // Keep reading what is already there, then return.
      until = Clock::now();
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    return got_some;  // EIO: no slave open
  }
}

void PtySession::Drain() {
  // Bounded, so that a program that never stops writing cannot hold the caller here.
  for (int i = 0; i < 1000; ++i) {
    std::size_t before = raw_.size();
    Pump(0);
    if (raw_.size() == before) return;
  }
}

// Writes may be partial, so it goes on with the rest until all is taken. The deadline is looked at
// only after a write that took nothing, so even a deadline of zero gets one attempt.
bool PtySession::WriteAll(std::string_view bytes, milliseconds deadline) {
  Clock::time_point until = Clock::now() + deadline;
  while (!bytes.empty()) {
    ssize_t put = write(master_, bytes.data(), bytes.size());
    if (put > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(put));
      continue;
    }
    if (put < 0 && errno != EAGAIN && errno != EINTR) return false;
    if (Clock::now() >= until) return false;
    // The program is busy: take its output so that neither side blocks.
    pollfd p{master_, POLLIN | POLLOUT, 0};
    poll(&p, 1, std::min(RemainingMs(until), 50));
    if (p.revents & POLLIN) {
      char buf[65536];
      ssize_t got = read(master_, buf, sizeof buf);
      if (got > 0) Feed(buf, static_cast<std::size_t>(got));
    }
  }
  return true;
}

bool PtySession::Send(std::string_view bytes, milliseconds deadline) {
  bool ok = WriteAll(bytes, deadline);
  Pump(0);
  return ok;
}

bool PtySession::WaitFor(const std::function<bool()>& done, milliseconds deadline) {
  Clock::time_point until = Clock::now() + deadline;
  // Takes in waiting output first, so that the condition is tested on the current screen even with
  // a deadline of zero.
  Pump(0);
  while (!done()) {
    int left = RemainingMs(until);
    if (left == 0) return false;
    // Slices of at most 100 ms let a condition that depends on something other than output, such
    // as a file, be noticed too.
    Pump(std::min(left, 100));
  }
  return true;
}

bool PtySession::WaitForText(std::string_view text, milliseconds deadline) {
  return WaitFor([&] { return ScreenContains(text); }, deadline);
}

bool PtySession::WaitForRow(int row, std::string_view text, milliseconds deadline) {
  return WaitFor([&] { return Row(row) == text; }, deadline);
}

bool PtySession::WaitForCursor(int row, int col, milliseconds deadline) {
  return WaitFor(
      [&] {
        Position p = Cursor();
        return p.row == row && p.col == col;
      },
      deadline);
}

ExitStatus PtySession::WaitExit(milliseconds deadline) {
  // The status can be collected from the system only once; later calls give the stored one.
  if (reaped_) return status_;
  if (pid_ <= 0) return status_;
  Clock::time_point until = Clock::now() + deadline;
  for (;;) {
    int ws = 0;
    rusage usage{};
    pid_t r = wait4(pid_, &ws, WNOHANG, &usage);
    if (r == pid_) {
      reaped_ = true;
      status_ = FromWaitStatus(ws, usage);
      // What the program wrote last may still be in the terminal's buffer, so it is read before
      // returning.
      Drain();
      return status_;
    }
    int left = RemainingMs(until);
    // An unfinished status is returned but not stored, and the program runs on, so the call can be
    // repeated.
    if (left == 0) return ExitStatus{};
    WriteDueAnswers();
    pollfd p[2] = {{master_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
    int n = pidfd_ >= 0 ? 2 : 1;
    // With the pidfd the wait wakes on the program's end as well as on output, and a second is
    // only an upper limit. Without it the end has to be looked for every 10 ms.
    poll(p, static_cast<nfds_t>(n), MsToNextAnswer(std::min(left, pidfd_ >= 0 ? 1000 : 10)));
    // Reading goes on during the wait; a program blocked on a full terminal would never reach its
    // exit.
    if (p[0].revents & POLLIN) Pump(0);
  }
}

ExitStatus PtySession::Kill() {
  if (pid_ <= 0 || reaped_) return status_;
  kill(pid_, SIGKILL);
  int ws = 0;
  rusage usage{};
  // SIGKILL cannot be caught, so this waits without a deadline and only starts again when a signal
  // interrupts it.
  while (wait4(pid_, &ws, 0, &usage) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  status_ = FromWaitStatus(ws, usage);
  Drain();
  return status_;
}

bool PtySession::WaitStopped(milliseconds deadline) {
  if (pid_ <= 0 || reaped_) return false;
  const Clock::time_point until = Clock::now() + deadline;
  for (;;) {
    siginfo_t info{};
    // WNOWAIT looks without collecting. If the program has ended instead of stopping, its status
    // remains for WaitExit.
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WSTOPPED | WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid_) {
      if (info.si_code != CLD_STOPPED) return false;
      // Take the stop report itself, so that the next wait sees the end.
      int ws = 0;
      return waitpid(pid_, &ws, WUNTRACED | WNOHANG) == pid_ && WIFSTOPPED(ws);
    }
    if (RemainingMs(until) == 0) return false;
    usleep(5000);
  }
}

// Reads the state from /proc and so, unlike WaitStopped, uses up no wait report.
bool PtySession::StoppedNow() const {
  if (pid_ <= 0 || reaped_) return false;
  const std::string stat = ReadFile("/proc/" + std::to_string(pid_) + "/stat");
  // pid (name) state ...: the name may hold anything but ends at the last ')'.
  const std::size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] == 'T';
}

bool PtySession::WaitIdle(milliseconds deadline) {
  const Clock::time_point until = Clock::now() + deadline;
  const std::string syscall_file = "/proc/" + std::to_string(pid_) + "/syscall";
  // The file starts with the number of the system call the program is in; the blank keeps a longer
  // number with the same first digits from matching.
  const std::string in_poll = std::to_string(SYS_ppoll) + " ";
  std::size_t seen = raw_.size();
  int quiet = 0;
  // Twice in a row in ppoll, 10 ms apart, with no byte written between.
  while (Clock::now() < until && quiet < 2) {
    Pump(10);
    const bool polling = ReadFile(syscall_file).starts_with(in_poll);
    // Output or any other state starts the count again. An unreadable file counts as not polling,
    // so the result is then false at the deadline.
    quiet = polling && raw_.size() == seen ? quiet + 1 : 0;
    seen = raw_.size();
  }
  return quiet >= 2;
}

// Acts as a terminal that has stopped reading: replies that are due still go out, but output is
// left to pile up unless a reply finds no room.
void PtySession::Stall(milliseconds duration) {
  const Clock::time_point until = Clock::now() + duration;
  for (int left = RemainingMs(until); left > 0; left = RemainingMs(until)) {
    WriteDueAnswers();
    // At least 1 ms, so that a reply just falling due does not turn the loop into a busy one.
    std::this_thread::sleep_for(milliseconds(std::max(1, MsToNextAnswer(left))));
  }
  WriteDueAnswers();
}

void PtySession::HangUp() {
  if (master_ < 0) return;
  // Closing the master hangs up the line, and the kernel sends SIGHUP to the session leader. With
  // -1 stored, Pump returns at once, poll skips the entry, and the destructor does not close it
  // twice.
  close(master_);
  master_ = -1;
}

// After reaping, the number may belong to another process; and kill with -1 would reach every
// process it is allowed to.
bool PtySession::Signal(int sig) { return pid_ > 0 && !reaped_ && kill(pid_, sig) == 0; }

bool PtySession::Resize(int cols, int rows) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  if (options_.pixels_in_window_size) {
    ws.ws_xpixel = static_cast<unsigned short>(cols * options_.cell_width);
    ws.ws_ypixel = static_cast<unsigned short>(rows * options_.cell_height);
  }
  // The order matters. Output made for the old size is read into the old screen, the screen is
  // resized, and only then does the ioctl tell the program with SIGWINCH, so what it redraws meets
  // the new size.
  Pump(0);
  screen_.Resize(cols, rows);
  return ioctl(master_, TIOCSWINSZ, &ws) == 0;
}

std::string PtySession::Row(int row) const { return screen_.Row(row); }

std::string PtySession::Screen() const {
  std::string out;
  for (int r = 0; r < rows(); ++r) out += std::to_string(r) + "|" + Row(r) + "\n";
  Position c = Cursor();
  out += "cursor " + std::to_string(c.row) + "," + std::to_string(c.col) + (CursorVisible() ? " visible" : " hidden") +
         "\n";
  return out;
}

bool PtySession::ScreenContains(std::string_view text) const {
  for (int r = 0; r < rows(); ++r)
    if (Row(r).find(text) != std::string::npos) return true;
  return false;
}

bool PtySession::CursorVisible() const { return screen_.CursorVisible(); }
bool PtySession::AltScreenEntered() const { return screen_.AltScreenEntered(); }

PtySession::Position PtySession::Cursor() const { return {screen_.CursorRow(), screen_.CursorColumn()}; }

// Reads from the program's end of the line, so what is returned is no longer there for the
// program.
std::string PtySession::UnreadInput() {
  termios saved{};
  if (slave_ < 0 || tcgetattr(slave_, &saved) != 0) return "";
  // Out of canonical mode everything in the line's buffer can be read, an
  // unfinished line too; with VMIN and VTIME 0 the read does not wait.
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  tcsetattr(slave_, TCSANOW, &raw);
  std::string out;
  char buf[4096];
  for (ssize_t got; (got = read(slave_, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(got));
  tcsetattr(slave_, TCSANOW, &saved);
  return out;
}

termios PtySession::TermiosNow() const {
  termios t{};
  // Asked on the master side, these are the line's settings; the end kept
  // open here keeps them after the program has closed its own.
  tcgetattr(master_, &t);
  return t;
}

DetachedResult RunWithoutTerminal(const std::string& program, const std::string& cwd, milliseconds deadline) {
  return RunWithoutTerminal(program, {}, cwd, deadline);
}

// Runs the program in a session of its own with no controlling terminal, input from /dev/null and
// both outputs caught in pipes. The one deadline covers reading and waiting together.
DetachedResult RunWithoutTerminal(const std::string& program, const std::vector<std::string>& args,
                                  const std::string& cwd, milliseconds deadline) {
  DetachedResult result;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return result;
  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv = Pointers(argv_s);
  pid_t pid = fork();
  if (pid == 0) {
    ResetSignals();
    setsid();
    int null = open("/dev/null", O_RDONLY);
    // The copies made by dup2 are not close-on-exec, while the originals are, so only the three
    // standard streams reach the program.
    if (null < 0 || dup2(null, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(127);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    execve(argv[0], argv.data(), environ);
    _exit(127);
  }
  // The parent must give up its write ends, or the reads below would never come to the end of the
  // output.
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(out[0]);
    close(err[0]);
    return result;
  }
  Clock::time_point until = Clock::now() + deadline;
  pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0 && RemainingMs(until) > 0) {
    if (poll(p, 2, RemainingMs(until)) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP is read as well: what is left in the pipe comes first, then the 0 that closes it.
      // An entry set to -1 is skipped by poll.
      if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t got = read(p[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else {
        close(p[i].fd);
        p[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& q : p)
    if (q.fd >= 0) close(q.fd);
  // Closed outputs do not mean the program has ended, so its exit is awaited separately, for
  // whatever time is left.
  for (;;) {
    int ws = 0;
    pid_t r = waitpid(pid, &ws, WNOHANG);
    if (r == pid) {
      result.status = FromWaitStatus(ws);
      break;
    }
    if (RemainingMs(until) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &ws, 0);
      break;  // status stays "not finished"
    }
    usleep(5000);
  }
  return result;
}

TempDir::TempDir() {
  char name[] = "/tmp/barchart-e2e-XXXXXX";
  if (mkdtemp(name)) path_ = name;
}

TempDir::~TempDir() {
  // The path is empty when the folder could not be made, and then there is nothing to remove. The
  // error code keeps the destructor from throwing.
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// Reads to the end of the stream without asking for a size, as files in /proc report 0. A file
// that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string CopyForAnotherUser(const std::string& file, const TempDir& folder) {
  std::string copy = folder.File(std::filesystem::path(file).filename().string());
  std::error_code ec;
  std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing, ec);
  // mkdtemp makes a folder only its owner can enter; 0755 lets others reach the copy.
  if (ec || chmod(folder.path().c_str(), 0755) != 0) return "";
  return copy;
}

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  // Empty entries are skipped: "/bin::/usr/bin" starts at 0, 5 and 6, and the entry at 5 has no
  // length. The last one ends at the string's size, which puts start past it and ends the loop.
  for (std::size_t start = 0; start <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

}  // namespace barchart::test
