// Start-up time and memory of the program on a pseudo-terminal.
//
// Prints: the median time from starting the program to its count prompt
// arriving on the terminal, beside the same figure for a minimal C program
// that writes the same line to /dev/tty, and the ratio; then the peak
// resident memory of whole runs. Figures only: nothing here passes or fails.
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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPrompt = "Bagannin uzinigin engiz: ";
constexpr int kRuns = 200;

struct Child {
  pid_t pid = -1;
  int master = -1;
  std::string seen;
};

// A pseudo-terminal in a shell's cooked settings, the program started on it
// as its controlling terminal, in directory cwd.
Child Spawn(const std::string& program, const std::string& cwd) {
  Child c;
  c.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (c.master < 0 || grantpt(c.master) != 0 || unlockpt(c.master) != 0) return c;
  std::string slave = ptsname(c.master);
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  ioctl(c.master, TIOCSWINSZ, &ws);
  termios t{};
  tcgetattr(c.master, &t);
  t.c_iflag = ICRNL | IXON | IUTF8;
  t.c_oflag = OPOST | ONLCR;
  t.c_lflag = ISIG | ICANON | IEXTEN | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE;
  tcsetattr(c.master, TCSANOW, &t);
  fcntl(c.master, F_SETFL, fcntl(c.master, F_GETFL) | O_NONBLOCK);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  c.pid = fork();
  if (c.pid == 0) {
    setsid();
    int fd = open(slave.c_str(), O_RDWR);
    if (fd < 0) _exit(127);
    ioctl(fd, TIOCSCTTY, 0);
    dup2(fd, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    if (fd > 2) close(fd);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    execv(argv[0], argv);
    _exit(127);
  }
  return c;
}

// Reads until text and the end of its line have arrived, or timeout_ms
// passes without any output.
bool ReadUntil(Child& c, const std::string& text, int timeout_ms) {
  for (;;) {
    std::size_t at = c.seen.find(text);
    if (at != std::string::npos && c.seen.find('\n', at) != std::string::npos) return true;
    pollfd p{c.master, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[4096];
    ssize_t n = read(c.master, buf, sizeof buf);
    if (n > 0)
      c.seen.append(buf, static_cast<std::size_t>(n));
    else if (n < 0 && errno != EAGAIN && errno != EINTR)
      return false;
  }
}

// Ends the child (if still running) and gives its peak resident memory in KB.
long Finish(Child& c, bool kill_it) {
  if (kill_it) kill(c.pid, SIGKILL);
  int status = 0;
  rusage usage{};
  wait4(c.pid, &status, 0, &usage);
  close(c.master);
  return usage.ru_maxrss;
}

double StartupMs(const std::string& program, const std::string& cwd) {
  Clock::time_point start = Clock::now();
  Child c = Spawn(program, cwd);
  bool ok = ReadUntil(c, kPrompt, 10000);
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  Finish(c, true);
  return ok ? ms : -1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double MedianStartup(const std::string& program, const std::string& cwd, int& failures) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    double ms = StartupMs(program, cwd);
    if (ms < 0)
      ++failures;
    else
      times.push_back(ms);
  }
  return Median(times);
}

// A whole run answering one column of 5: the dialogue, then whatever ends
// the run in cwd (the chart and its key wait where the driver file is).
long PeakMemoryKb(const std::string& program, const std::string& cwd) {
  Child c = Spawn(program, cwd);
  if (!ReadUntil(c, kPrompt, 10000) || write(c.master, "1\r", 2) != 2 ||
      !ReadUntil(c, "1-shi bagannin mani: ", 10000)) {
    Finish(c, true);
    return -1;
  }
  (void)!write(c.master, "5\r", 2);
  // The chart waits for a key: press one once the output has gone quiet.
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    rusage usage{};
    if (wait4(c.pid, &status, WNOHANG, &usage) == c.pid) {
      close(c.master);
      return usage.ru_maxrss;
    }
    std::size_t before = c.seen.size();
    ReadUntil(c, "\x01never", 300);
    if (c.seen.size() == before) (void)!write(c.master, " ", 1);
  }
  return Finish(c, true);
}

std::string MakeReference(const std::string& dir) {
  const std::string source = dir + "/reference.c";
  const std::string binary = dir + "/reference";
  std::ofstream(source) << "#include <fcntl.h>\n#include <unistd.h>\n"
                           "int main(void) {\n"
                           "  int fd = open(\"/dev/tty\", O_WRONLY);\n"
                           "  if (fd < 0) return 2;\n"
                           "  static const char line[] = \"Bagannin uzinigin engiz: \\r\\n\";\n"
                           "  write(fd, line, sizeof line - 1);\n"
                           "  pause();\n"
                           "  return 0;\n"
                           "}\n";
  std::string command = "cc -O2 -o '" + binary + "' '" + source + "'";
  if (std::system(command.c_str()) != 0) return "";
  return binary;
}

}  // namespace

int main() {
  char name[] = "/tmp/barchart-bench-XXXXXX";
  if (!mkdtemp(name)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = name;
  // A plain colour terminal with no desktop: the same display every time.
  setenv("TERM", "xterm-256color", 1);
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "KITTY_WINDOW_ID", "TMUX", "STY"}) unsetenv(v);
  // BARCHART_BENCH_PROGRAM measures another build of the program instead.
  const char* other = std::getenv("BARCHART_BENCH_PROGRAM");
  const std::string program = other != nullptr ? other : BARCHART_BINARY;
  const std::string reference = MakeReference(dir);

  int failures = 0;
  double program_ms = MedianStartup(program, dir, failures);
  std::printf("start to count prompt, median of %d runs\n", kRuns);
  std::printf("  barchart            %8.3f ms\n", program_ms);
  if (!reference.empty()) {
    int ref_failures = 0;
    double reference_ms = MedianStartup(reference, dir, ref_failures);
    std::printf("  minimal C program   %8.3f ms\n", reference_ms);
    if (reference_ms > 0) std::printf("  ratio               %8.2f\n", program_ms / reference_ms);
    failures += ref_failures;
  } else {
    std::printf("  minimal C program   (cc failed; no comparison)\n");
  }
  if (failures) std::printf("  runs without a prompt: %d\n", failures);

  std::printf("peak resident memory of a run answering 1 and 5, TERM=xterm-256color\n");
  std::printf("  no driver file (dialogue, then the graphics stop)  %6ld KB\n",
              PeakMemoryKb(program, dir));
  std::printf("  driver file of the build (chart and key wait)      %6ld KB\n",
              PeakMemoryKb(program, BARCHART_BUILD_DIR));
  if (!reference.empty()) {
    Child c = Spawn(reference, dir);
    ReadUntil(c, kPrompt, 10000);
    std::printf("  minimal C program, for scale                       %6ld KB\n",
                Finish(c, true));
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
