// The benchmarks' way of running a program on a pseudo-terminal of its own:
// the terminal is its controlling terminal, in a shell's cooked settings, and
// the parent reads what it writes, answers the primary device attributes
// query if asked to, and reaps it with its peak resident memory.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

extern char** environ;

namespace barchart::bench {

using Clock = std::chrono::steady_clock;

inline double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The middle value of v, or if_empty when there is none.
template <typename T>
T Median(std::vector<T> v, std::type_identity_t<T> if_empty) {
  if (v.empty()) return if_empty;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Writes all of bytes to fd, which may be non-blocking.
inline bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = write(fd, bytes.data(), bytes.size());
    if (put > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(put));
    } else if (put < 0 && errno != EINTR && errno != EAGAIN) {
      return false;
    } else {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 50);
    }
  }
  return true;
}

struct PtyOptions {
  std::vector<std::string> args;  // after the program's name
  std::string cwd = ".";
  // Taken from our environment, then set on top of it (the last of a name wins).
  std::vector<std::string> unset_env;
  std::vector<std::pair<std::string, std::string>> set_env;
  unsigned short cols = 80;
  unsigned short rows = 25;
  unsigned short width_px = 0;  // 0: the terminal does not say
  unsigned short height_px = 0;
  // The answer to each "\x1b[c" the program writes; empty: none is answered.
  std::string attributes_reply;
};

struct Ended {
  int status = 0;  // as wait4 gives it
  long max_rss_kb = 0;
};

struct Child {
  pid_t pid = -1;
  int master = -1;
  std::string seen;          // all the output read so far (see Forget)
  std::size_t received = 0;  // bytes read in all, forgotten ones too
  std::size_t answered = 0;  // queries in seen before this are answered
  bool hung_up = false;      // no one has the terminal open any more
  std::string attributes_reply;
  std::optional<Ended> ended;  // set once reaped
};

// Starts program on a new pseudo-terminal. On failure the child's pid is -1.
inline Child Spawn(const std::string& program, const PtyOptions& options = {}) {
  Child c;
  c.attributes_reply = options.attributes_reply;
  c.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (c.master < 0) return c;
  if (grantpt(c.master) != 0 || unlockpt(c.master) != 0) {
    close(c.master);
    c.master = -1;
    return c;
  }
  // The slave is opened here, before the fork, so that the master never
  // reads as hung up before the program has its terminal.
  const int slave = open(ptsname(c.master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    close(c.master);
    c.master = -1;
    return c;
  }
  winsize ws{};
  ws.ws_row = options.rows;
  ws.ws_col = options.cols;
  ws.ws_xpixel = options.width_px;
  ws.ws_ypixel = options.height_px;
  ioctl(slave, TIOCSWINSZ, &ws);
  termios t{};
  tcgetattr(slave, &t);
  t.c_iflag = ICRNL | IXON | IUTF8;
  t.c_oflag = OPOST | ONLCR;
  t.c_lflag = ISIG | ICANON | IEXTEN | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE;
  tcsetattr(slave, TCSANOW, &t);
  fcntl(c.master, F_SETFL, fcntl(c.master, F_GETFL) | O_NONBLOCK);

  // Everything the child needs is made before the fork.
  std::vector<std::string> env_s;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    const auto& unset = options.unset_env;
    const auto& set = options.set_env;
    const bool drop = std::any_of(unset.begin(), unset.end(), [&](const std::string& n) { return n == name; }) ||
                      std::any_of(set.begin(), set.end(), [&](const auto& nv) { return nv.first == name; });
    if (!drop) env_s.emplace_back(entry);
  }
  for (std::size_t i = 0; i < options.set_env.size(); ++i) {
    const auto& [name, value] = options.set_env[i];
    const bool overridden = std::any_of(options.set_env.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                        options.set_env.end(), [&](const auto& nv) { return nv.first == name; });
    if (!overridden) env_s.push_back(name + "=" + value);
  }
  std::vector<std::string> argv_s = {program};
  argv_s.insert(argv_s.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv, envp;
  for (std::string& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (std::string& s : env_s) envp.push_back(s.data());
  envp.push_back(nullptr);

  c.pid = fork();
  if (c.pid == 0) {
    setsid();
    if (ioctl(slave, TIOCSCTTY, 0) != 0) _exit(127);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    if (chdir(options.cwd.c_str()) != 0) _exit(127);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(slave);
  if (c.pid < 0) {
    close(c.master);
    c.master = -1;
  }
  return c;
}

// Waits up to timeout_ms for output, then reads all there is and answers the
// attributes queries in it, each once. Whether anything was read.
inline bool Pump(Child& c, int timeout_ms) {
  if (c.master < 0 || c.hung_up) return false;
  pollfd p{c.master, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return false;
  bool got_some = false;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(c.master, buf, sizeof buf);
    if (n > 0) {
      c.seen.append(buf, static_cast<std::size_t>(n));
      c.received += static_cast<std::size_t>(n);
      got_some = true;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n == 0 || errno != EAGAIN) c.hung_up = true;
      break;
    }
  }
  if (!c.attributes_reply.empty()) {
    constexpr std::string_view kQuery = "\x1b[c";
    for (std::size_t at; (at = c.seen.find(kQuery, c.answered)) != std::string::npos;) {
      c.answered = at + 1;
      if (!WriteAll(c.master, c.attributes_reply)) break;
    }
  }
  return got_some;
}

// Reads until done() holds, for up to timeout_ms in all or until the
// terminal hangs up.
template <typename Done>
bool ReadFor(Child& c, int timeout_ms, Done done) {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0 || c.hung_up || c.master < 0) return false;
    Pump(c, static_cast<int>(left));
  }
  return true;
}

// Reads until text has arrived.
inline bool ReadUntil(Child& c, std::string_view text, int timeout_ms) {
  return ReadFor(c, timeout_ms, [&] { return c.seen.find(text) != std::string::npos; });
}

// Reads until text and the end of its line have arrived.
inline bool ReadLine(Child& c, std::string_view text, int timeout_ms) {
  return ReadFor(c, timeout_ms, [&] {
    const std::size_t at = c.seen.find(text);
    return at != std::string::npos && c.seen.find('\n', at) != std::string::npos;
  });
}

// Keeps only the last keep bytes of what was read, for long runs that need
// no more than the tail.
inline void Forget(Child& c, std::size_t keep) {
  if (c.seen.size() <= keep) return;
  const std::size_t gone = c.seen.size() - keep;
  c.seen.erase(0, gone);
  c.answered = c.answered > gone ? c.answered - gone : 0;
}

// Reaps the child if it has ended, without waiting for it.
inline std::optional<Ended> Reaped(Child& c) {
  if (c.ended || c.pid <= 0) return c.ended;
  int status = 0;
  rusage usage{};
  if (wait4(c.pid, &status, WNOHANG, &usage) == c.pid) c.ended = Ended{status, usage.ru_maxrss};
  return c.ended;
}

// Kills the child if it is still running, reaps it and closes its terminal.
inline Ended Finish(Child& c) {
  if (!c.ended && c.pid > 0) {
    kill(c.pid, SIGKILL);
    int status = 0;
    rusage usage{};
    while (wait4(c.pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    c.ended = Ended{status, usage.ru_maxrss};
  }
  if (c.master >= 0) close(c.master);
  c.master = -1;
  return c.ended.value_or(Ended{});
}

// Xvfb on a free display number; its pid and ":N", or -1.
inline std::pair<pid_t, std::string> StartXvfb() {
  int fds[2];
  if (pipe(fds) != 0) return {-1, ""};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 3);
    const int null = open("/dev/null", O_RDWR);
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
  char ch;
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, 20000) > 0 && read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
  close(fds[0]);
  if (number.empty()) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return {-1, ""};
  }
  return {pid, ":" + number};
}

}  // namespace barchart::bench
