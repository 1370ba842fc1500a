// The desktop window's cost, on an X server of our own (Xvfb).
//
// Prints: the median time from the last answer's Enter to the window being
// mapped and to the first screenshot of it that shows the chart; the same
// with SDL's GL-backed window surface asked for (SDL_FRAMEBUFFER_ACCELERATION=1)
// beside it; and the median time to the count prompt with and without
// DISPLAY set, for a run that never gets to open a window. Figures only:
// nothing here passes or fails.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench_pty.h"

namespace {

using namespace barchart::bench;

constexpr const char* kPrompt = "Bagannin uzinigin engiz: \r\n";
constexpr int kPromptRuns = 30;
constexpr int kWindowRuns = 15;

// The program on a pseudo-terminal of 80 x 25 in directory cwd, with
// env_unset taken from our environment and env_set added to it, the
// attributes query answered as a terminal without sixel does.
Child SpawnProgram(const std::string& cwd, const std::vector<std::pair<std::string, std::string>>& env_set,
                   const std::vector<std::string>& env_unset) {
  PtyOptions options;
  options.cwd = cwd;
  options.unset_env = env_unset;
  options.set_env = env_set;
  options.attributes_reply = "\x1b[?62c";
  return Spawn(BARCHART_BINARY, options);
}

// Runs an X tool on display, its standard output captured, the program's
// terminal read meanwhile.
std::pair<int, std::string> Tool(const std::vector<std::string>& argv, const std::string& display, Child* c) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {-1, ""};
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("DISPLAY", display.c_str(), 1);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(fds[1], 1);
    dup2(null, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  const auto end = Clock::now() + std::chrono::seconds(30);
  for (bool open_pipe = true; open_pipe && Clock::now() < end;) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 5) > 0) {
      char buf[65536];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n > 0)
        out.append(buf, static_cast<std::size_t>(n));
      else
        open_pipe = false;
    }
    if (c != nullptr) Pump(*c, 0);
  }
  close(fds[0]);
  if (Clock::now() >= end) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Whether a window dump (ZPixmap, 32 bits a pixel, as Xvfb at depth 24
// gives) shows the chart of 40 and 75: the insides of both bars red, an
// outline blue, the rest black.
bool ShowsChart(const std::string& xwd) {
  auto field = [&](int i) {
    const auto* p = reinterpret_cast<const unsigned char*>(xwd.data()) + 4 * i;
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
  };
  if (xwd.size() < 100 || field(11) != 32 || field(7) != 0) return false;
  const std::size_t start = field(0) + std::size_t{field(19)} * 12;
  const std::uint32_t line = field(12);
  if (field(4) != 640 || field(5) != 480 || xwd.size() < start + std::size_t{line} * 480) return false;
  auto pixel = [&](int x, int y) {
    std::uint32_t v;
    std::memcpy(&v, xwd.data() + start + std::size_t{line} * y + 4 * x, 4);
    return v & 0xFFFFFF;
  };
  return pixel(30, 190) == 0xAA0000 && pixel(80, 10) == 0xAA0000 && pixel(5, 150) == 0x0000AA &&
         pixel(55, 100) == 0x0000AA && pixel(300, 300) == 0;
}

struct WindowTimes {
  double mapped = -1;
  double chart = -1;
};

// One run of the worked example: the times from the last Enter to the
// window being mapped and to the first dump that shows the chart.
WindowTimes WindowRun(const std::string& cwd, const std::string& display, bool accelerated) {
  std::vector<std::pair<std::string, std::string>> env = {{"TERM", "xterm-256color"}, {"DISPLAY", display}};
  if (accelerated) env.emplace_back("SDL_FRAMEBUFFER_ACCELERATION", "1");
  Child c = SpawnProgram(cwd, env, {"WAYLAND_DISPLAY", "KITTY_WINDOW_ID", "TMUX", "STY", "TERM_PROGRAM", "COLORTERM"});
  WindowTimes times;
  bool ok = ReadUntil(c, kPrompt, 10000);
  ok = ok && WriteAll(c.master, "2\r") && ReadUntil(c, "1-shi", 10000);
  ok = ok && WriteAll(c.master, "40\r") && ReadUntil(c, "2-shi", 10000);
  if (ok && WriteAll(c.master, "75\r")) {
    const Clock::time_point enter = Clock::now();
    // Plain look-ups in a loop: search --sync looks only every half second.
    bool mapped = false;
    while (!mapped && MsSince(enter) < 30000)
      mapped = Tool({"xdotool", "search", "--onlyvisible", "--name", "^barchart$"}, display, &c).first == 0;
    if (mapped) {
      times.mapped = MsSince(enter);
      for (int tries = 0; tries < 2000 && MsSince(enter) < 30000; ++tries) {
        auto [found, window] = Tool({"xdotool", "search", "--onlyvisible", "--name", "^barchart$"}, display, &c);
        if (found != 0) continue;
        window.erase(window.find_first_of('\n'));
        if (ShowsChart(Tool({"xwd", "-silent", "-id", window}, display, &c).second)) {
          times.chart = MsSince(enter);
          break;
        }
      }
    }
  }
  Finish(c);
  return times;
}

double PromptMs(const std::string& cwd, const std::vector<std::pair<std::string, std::string>>& env,
                const std::vector<std::string>& unset) {
  const Clock::time_point start = Clock::now();
  Child c = SpawnProgram(cwd, env, unset);
  const bool ok = ReadUntil(c, kPrompt, 10000);
  const double ms = MsSince(start);
  Finish(c);
  return ok ? ms : -1;
}

double MedianPrompt(const std::string& cwd, const std::vector<std::pair<std::string, std::string>>& env,
                    const std::vector<std::string>& unset) {
  std::vector<double> times;
  for (int i = 0; i < kPromptRuns; ++i)
    if (const double ms = PromptMs(cwd, env, unset); ms >= 0) times.push_back(ms);
  return Median(times, -1.0);
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("bench_window." + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::copy_file(fs::path(BARCHART_BUILD_DIR) / "EGAVGA.DRV", dir / "EGAVGA.DRV");
  signal(SIGPIPE, SIG_IGN);

  auto [xvfb, display] = StartXvfb();
  if (xvfb < 0) {
    std::printf("Xvfb did not start (packages xvfb, xdotool, x11-apps): no window figures\n");
  } else {
    std::printf("window on Xvfb %s, 1280x1024x24, %d runs each, medians:\n", display.c_str(), kWindowRuns);
    for (bool accelerated : {false, true}) {
      std::vector<double> mapped, chart;
      for (int i = 0; i < kWindowRuns; ++i) {
        const WindowTimes t = WindowRun(dir.string(), display, accelerated);
        if (t.mapped >= 0) mapped.push_back(t.mapped);
        if (t.chart >= 0) chart.push_back(t.chart);
      }
      std::printf("  %-34s Enter -> window mapped %7.1f ms, -> chart in screenshot %7.1f ms (%zu/%d runs)\n",
                  accelerated ? "SDL_FRAMEBUFFER_ACCELERATION=1:" : "as built (software surface):",
                  Median(mapped, -1.0), Median(chart, -1.0), chart.size(), kWindowRuns);
    }
    // The resolution of the figures above: one look-up, one dump of a
    // window the size of the chart's.
    std::vector<double> search, dump;
    for (int i = 0; i < 10; ++i) {
      Clock::time_point start = Clock::now();
      auto [code, root] = Tool({"xdotool", "search", "--maxdepth", "0", "--name", ""}, display, nullptr);
      search.push_back(MsSince(start));
      start = Clock::now();
      Tool({"xwd", "-silent", "-root"}, display, nullptr);
      dump.push_back(MsSince(start) * (640.0 * 480) / (1280.0 * 1024));
    }
    std::printf("  resolution: one xdotool search %.1f ms, one xwd of 640x480 (scaled from the root) %.1f ms\n",
                Median(search, -1.0), Median(dump, -1.0));
  }

  const std::vector<std::string> plain_unset = {"WAYLAND_DISPLAY", "KITTY_WINDOW_ID", "TMUX", "STY", "COLORTERM"};
  std::vector<std::string> no_display = plain_unset;
  no_display.push_back("DISPLAY");
  const double without = MedianPrompt(dir.string(), {{"TERM", "xterm-256color"}}, no_display);
  const double with =
      xvfb >= 0 ? MedianPrompt(dir.string(), {{"TERM", "xterm-256color"}, {"DISPLAY", display}}, plain_unset) : -1;
  std::printf("start to count prompt, median of %d: without DISPLAY %.2f ms, with DISPLAY %.2f ms\n", kPromptRuns,
              without, with);

  if (xvfb >= 0) {
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
  }
  fs::remove_all(dir);
  return 0;
}
