// The desktop window's cost, on an X server of our own (Xvfb) and on a
// Wayland compositor of our own (a headless sway).
//
// Prints: the median time from the last answer's Enter to the window being
// mapped and to the first screenshot of it that shows the chart; the same
// with SDL's GL-backed window surface asked for (SDL_FRAMEBUFFER_ACCELERATION=1)
// beside it; the same on Wayland, where the window surface always has GL ES
// behind it; and the median time to the count prompt with and without
// DISPLAY set, for a run that never gets to open a window. Figures only:
// nothing here passes or fails.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop.h"
#include "expected_chart.h"
#include "figures.h"
#include "program_output.h"
#include "pty_harness.h"
#include "wayland.h"

namespace {

using namespace barchart::bench;
using barchart::test::PtyOptions;
using barchart::test::PtySession;
using barchart::test::RunTool;
using std::chrono::milliseconds;

constexpr int kPromptRuns = 30;
constexpr int kWindowRuns = 15;
constexpr milliseconds kTimeout{10000};

// The program on a pseudo-terminal of 80 x 25 in directory cwd, with
// env_unset taken from our environment and env_set added to it, the
// attributes query answered as a terminal without sixel does.
PtyOptions Program(const std::string& cwd, const std::vector<std::pair<std::string, std::string>>& env_set,
                   const std::vector<std::string>& env_unset) {
  PtyOptions options;
  options.program = BARCHART_BINARY;
  options.cwd = cwd;
  options.unset_env = env_unset;
  options.set_env = env_set;
  return options;
}

// Whether a window dump shows the chart of 40 and 75, pixel for pixel.
bool ShowsChart(const std::string& xwd) {
  static const barchart::platform::Framebuffer chart = barchart::test::ExpectedChart({{40, 53}, {75, 100}});
  std::string error;
  const auto shot = barchart::test::ParseXwd(xwd, error);
  return shot && barchart::test::ChartDifference(*shot, chart).empty();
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
  PtySession s(Program(cwd, env, {"WAYLAND_DISPLAY", "KITTY_WINDOW_ID", "TMUX", "STY", "TERM_PROGRAM", "COLORTERM"}));
  WindowTimes times;
  std::string error;
  bool ok = s.Start(error) && barchart::test::WaitForCountPrompt(s, kTimeout);
  ok = ok && s.Send("2\r") && s.WaitForRow(2, barchart::test::ValueRow(1), kTimeout);
  ok = ok && s.Send("40\r") && s.WaitForRow(4, barchart::test::ValueRow(2), kTimeout);
  if (ok && s.Send("75\r")) {
    const Clock::time_point enter = Clock::now();
    // Plain look-ups in a loop: search --sync looks only every half second.
    unsigned long window = 0;
    while (window == 0 && MsSince(enter) < 30000) window = barchart::test::FindShownWindow(display, "^barchart$", &s);
    if (window != 0) {
      times.mapped = MsSince(enter);
      for (int tries = 0; tries < 2000 && MsSince(enter) < 30000; ++tries) {
        window = barchart::test::FindShownWindow(display, "^barchart$", &s);
        if (window == 0) continue;
        if (ShowsChart(RunTool({"xwd", "-silent", "-id", std::to_string(window)}, display, &s).out)) {
          times.chart = MsSince(enter);
          break;
        }
      }
    }
  }
  return times;
}

// One run of the worked example on the Wayland desktop, the program run as
// the desktop's user: the same two times, from sway's tree and grim.
WindowTimes WaylandRun(const std::string& cwd, const barchart::test::HeadlessSway& desktop) {
  std::vector<std::pair<std::string, std::string>> env = desktop.ClientEnv();
  env.emplace_back("TERM", "xterm-256color");
  PtyOptions options = Program(cwd, env, {"DISPLAY", "KITTY_WINDOW_ID", "TMUX", "STY", "TERM_PROGRAM", "COLORTERM"});
  const std::vector<std::string> argv = barchart::test::AsDesktopUser({BARCHART_BINARY});
  options.program = argv.front();
  options.args.assign(argv.begin() + 1, argv.end());
  PtySession s(std::move(options));
  WindowTimes times;
  std::string error;
  bool ok = s.Start(error) && barchart::test::WaitForCountPrompt(s, kTimeout);
  ok = ok && s.Send("2\r") && s.WaitForRow(2, barchart::test::ValueRow(1), kTimeout);
  ok = ok && s.Send("40\r") && s.WaitForRow(4, barchart::test::ValueRow(2), kTimeout);
  if (!ok || !s.Send("75\r")) return times;
  static const barchart::platform::Framebuffer chart = barchart::test::ExpectedChart({{40, 53}, {75, 100}});
  const Clock::time_point enter = Clock::now();
  std::optional<barchart::test::SwayWindow> window;
  while (!window && MsSince(enter) < 30000) window = desktop.FindWindow("name", "barchart", &s);
  if (window) times.mapped = MsSince(enter);
  while (window && times.chart < 0 && MsSince(enter) < 30000) {
    // Looked up afresh: the window floats only once sway's rule has run.
    if (const auto now = desktop.FindWindow("name", "barchart", &s)) window = now;
    const auto shot = desktop.Photograph(&s, error);
    if (shot && barchart::test::ChartDifference(
                    barchart::test::Crop(*shot, window->x, window->y, window->width, window->height), chart)
                    .empty())
      times.chart = MsSince(enter);
  }
  s.Send("x");
  s.WaitExit(kTimeout);
  return times;
}

// The Wayland figures: a headless sway with a 1280 x 1024 output, where the
// window is the chart's own size.
void WaylandFigures(const std::string& cwd) {
  barchart::test::HeadlessSway desktop;
  std::string error;
  if (!desktop.Start(1280, 1024, barchart::test::kFloatingWindows, error)) {
    std::printf("no headless sway (%s): no Wayland figures\n", error.c_str());
    return;
  }
  std::vector<double> mapped, chart;
  for (int i = 0; i < kWindowRuns; ++i) {
    const WindowTimes t = WaylandRun(cwd, desktop);
    if (t.mapped >= 0) mapped.push_back(t.mapped);
    if (t.chart >= 0) chart.push_back(t.chart);
  }
  std::printf("window on a headless sway, 1280x1024, %d runs, medians:\n", kWindowRuns);
  std::printf("  %-34s Enter -> window mapped %7.1f ms, -> chart in screenshot %7.1f ms (%zu/%d runs)\n",
              "GL ES behind the window surface:", Median(mapped, -1.0), Median(chart, -1.0), chart.size(), kWindowRuns);
  std::vector<double> tree, shot;
  for (int i = 0; i < 10; ++i) {
    Clock::time_point start = Clock::now();
    desktop.FindWindow("name", "barchart", nullptr);
    tree.push_back(MsSince(start));
    start = Clock::now();
    desktop.Photograph(nullptr, error);
    shot.push_back(MsSince(start));
  }
  std::printf("  resolution: one swaymsg get_tree %.1f ms, one grim of the 1280x1024 output %.1f ms\n",
              Median(tree, -1.0), Median(shot, -1.0));
}

double PromptMs(const std::string& cwd, const std::vector<std::pair<std::string, std::string>>& env,
                const std::vector<std::string>& unset) {
  PtySession s(Program(cwd, env, unset));
  std::string error;
  const Clock::time_point start = Clock::now();
  const bool ok = s.Start(error) && barchart::test::WaitForCountPrompt(s, kTimeout);
  const double ms = MsSince(start);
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

  barchart::test::Xvfb xvfb;
  std::string error;
  const bool desktop = xvfb.Start(error);
  const std::string& display = xvfb.display();
  if (!desktop) {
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
      RunTool({"xdotool", "search", "--maxdepth", "0", "--name", ""}, display, nullptr);
      search.push_back(MsSince(start));
      start = Clock::now();
      RunTool({"xwd", "-silent", "-root"}, display, nullptr);
      dump.push_back(MsSince(start) * (640.0 * 480) / (1280.0 * 1024));
    }
    std::printf("  resolution: one xdotool search %.1f ms, one xwd of 640x480 (scaled from the root) %.1f ms\n",
                Median(search, -1.0), Median(dump, -1.0));
  }

  // The program runs as the Wayland desktop's user, who opens the driver
  // file for reading and writing.
  if (barchart::test::GiveToDesktopUser(dir.string()) &&
      barchart::test::GiveToDesktopUser((dir / "EGAVGA.DRV").string()))
    WaylandFigures(dir.string());

  const std::vector<std::string> plain_unset = {"WAYLAND_DISPLAY", "KITTY_WINDOW_ID", "TMUX", "STY", "COLORTERM"};
  std::vector<std::string> no_display = plain_unset;
  no_display.push_back("DISPLAY");
  const double without = MedianPrompt(dir.string(), {{"TERM", "xterm-256color"}}, no_display);
  const double with =
      desktop ? MedianPrompt(dir.string(), {{"TERM", "xterm-256color"}, {"DISPLAY", display}}, plain_unset) : -1;
  std::printf("start to count prompt, median of %d: without DISPLAY %.2f ms, with DISPLAY %.2f ms\n", kPromptRuns,
              without, with);

  xvfb.End();
  fs::remove_all(dir);
  return 0;
}
