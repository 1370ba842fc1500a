// How soon the chart is on the screen, beside programs whose only job is to
// show a picture, each seen on the screen itself by a probe:
//  - on X11 (an Xvfb of our own): from the Enter of the last answer to the
//    chart in the program's window, beside feh from its start to the same
//    picture (the chart as PNG); the probe (xdamage_probe) looks at each of
//    the server's changes;
//  - on Wayland (a headless sway of our own): the same beside imv-wayland;
//    the probe (screencopy_probe) takes the compositor's frames as they
//    change, with the compositor's own time of each;
//  - the delay of a key's echo typed at the first question, while the
//    window's process gets ready, beside the same without a desktop;
//  - the time from the start to the first question (as bench_startup
//    measures it) with and without a desktop.
// Figures only: nothing here passes or fails.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop.h"
#include "expected_chart.h"
#include "figures.h"
#include "platform/displays/pictures/png.h"
#include "program_output.h"
#include "pty_harness.h"
#include "wayland.h"

extern char** environ;

namespace {

using namespace barchart::bench;
using barchart::test::PtyOptions;
using barchart::test::PtySession;
using std::chrono::milliseconds;

constexpr int kRuns = 15;
constexpr int kKeyRuns = 30;
constexpr int kPromptRuns = 50;
constexpr milliseconds kTimeout{10000};
// The window's process gets ready within a second of the start: a person
// who answers the first two questions takes at least that.
constexpr milliseconds kTypingTime{1200};

const barchart::platform::Framebuffer& Chart() {
  static const barchart::platform::Framebuffer chart = barchart::test::ExpectedChart({{40, 53}, {75, 100}});
  return chart;
}

// The chart as PNG (for feh and imv) and as plain RGB (for the probes).
bool WritePictures(const std::string& png_path, const std::string& rgb_path) {
  barchart::platform::PngWriter writer;
  if (!writer.Reserve(barchart::platform::kScreenWidth, barchart::platform::kScreenHeight)) return false;
  const auto png = writer.Write(barchart::platform::WholePicture(Chart()), barchart::platform::kStandardPalette);
  std::ofstream(png_path, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  std::string rgb;
  for (int y = 0; y < barchart::platform::kScreenHeight; ++y)
    for (int x = 0; x < barchart::platform::kScreenWidth; ++x) {
      const barchart::platform::Rgb c = barchart::platform::kStandardPalette[Chart().At(x, y)];
      rgb += static_cast<char>(c.r);
      rgb += static_cast<char>(c.g);
      rgb += static_cast<char>(c.b);
    }
  std::ofstream(rgb_path, std::ios::binary) << rgb;
  return !png.empty();
}

double NowMonotonicSeconds() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

// Our environment with env on top.
std::vector<std::string> Environment(const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    for (const auto& [key, value] : env)
      replaced = replaced || (entry.starts_with(key) && entry.size() > key.size() && entry[key.size()] == '=');
    if (!replaced) out.push_back(entry);
  }
  for (const auto& [key, value] : env) out.push_back(std::string(key).append("=").append(value));
  return out;
}

// A probe's reports read as they come: each frame's time (CLOCK_MONOTONIC
// seconds), whether it shows the chart, and how long the look took (ms).
class Probe {
 public:
  Probe(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    barchart::test::ChildSetup setup;
    setup.out = fds[1];
    setup.err = 2;  // a probe that fails says why
    setup.own_session = true;
    pid_ = barchart::test::Spawn(argv, Environment(env), setup);
    close(fds[1]);
    fd_ = fds[0];
  }
  ~Probe() {
    if (pid_ > 0) kill(pid_, SIGKILL), waitpid(pid_, nullptr, 0);
    if (fd_ >= 0) close(fd_);
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  struct Frame {
    double at = 0;
    bool shows = false;
    double look_ms = -1;
  };
  // The next frame within deadline, the session's output read meanwhile.
  std::optional<Frame> Next(PtySession* session, milliseconds deadline) {
    const Clock::time_point until = Clock::now() + deadline;
    for (;;) {
      if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
        const std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        Frame frame;
        int shows = 0;
        long long look_us = -1;
        if (std::sscanf(line.c_str(), "frame %lf %d %lld", &frame.at, &shows, &look_us) >= 2) {
          frame.shows = shows != 0;
          frame.look_ms = look_us >= 0 ? static_cast<double>(look_us) / 1000.0 : -1;
          return frame;
        }
        continue;
      }
      if (Clock::now() >= until || fd_ < 0) return std::nullopt;
      if (session != nullptr) session->Pump(0);
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 5) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // The time from since (CLOCK_MONOTONIC seconds) to the first frame at or
  // after it that shows the chart, in ms; -1 if none comes.
  double MsToChart(double since, PtySession* session, std::vector<double>* looks = nullptr) {
    const Clock::time_point until = Clock::now() + kTimeout;
    while (Clock::now() < until) {
      const std::optional<Frame> frame = Next(session, kTimeout);
      if (!frame) return -1;
      if (looks != nullptr && frame->look_ms >= 0 && !frame->shows) looks->push_back(frame->look_ms);
      if (frame->shows && frame->at >= since) return (frame->at - since) * 1000;
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffer_;
};

// The program on an 80 x 25 terminal without pictures in cwd, the desktop's
// environment given, the first two answers typed, a person's time taken.
std::unique_ptr<PtySession> ProgramAtLastQuestion(const std::string& cwd,
                                                  const std::vector<std::pair<std::string, std::string>>& env,
                                                  const std::vector<std::string>& argv) {
  PtyOptions options;
  options.program = argv.front();
  options.args.assign(argv.begin() + 1, argv.end());
  options.cwd = cwd;
  barchart::test::UsePlainTerminalEnv(options);
  barchart::test::UnsetEnv(options, "DISPLAY");
  barchart::test::UnsetEnv(options, "WAYLAND_DISPLAY");
  for (const auto& [name, value] : env) barchart::test::SetEnv(options, name, value);
  auto s = std::make_unique<PtySession>(std::move(options));
  std::string error;
  bool ok = s->Start(error) && barchart::test::WaitForCountPrompt(*s, kTimeout);
  const Clock::time_point typed = Clock::now();
  ok = ok && s->Send("2\r") && s->WaitForRow(2, barchart::test::ValueRow(1), kTimeout);
  ok = ok && s->Send("40\r") && s->WaitForRow(4, barchart::test::ValueRow(2), kTimeout);
  while (ok && Clock::now() - typed < kTypingTime) s->Pump(10);
  return ok ? std::move(s) : nullptr;
}

// One run of the program: Enter of the last answer to the chart seen.
double ProgramRun(Probe& probe, const std::string& cwd, const std::vector<std::pair<std::string, std::string>>& env,
                  const std::vector<std::string>& argv, std::vector<double>* looks) {
  std::unique_ptr<PtySession> s = ProgramAtLastQuestion(cwd, env, argv);
  if (s == nullptr || !s->Send("75\r")) return -1;
  const double enter = NowMonotonicSeconds();
  const double ms = probe.MsToChart(enter, s.get(), looks);
  s->Send("x");
  s->WaitExit(kTimeout);
  return ms;
}

// One run of a picture viewer: its start to the chart seen.
double ViewerRun(Probe& probe, const std::vector<std::string>& argv,
                 const std::vector<std::pair<std::string, std::string>>& env, std::vector<double>* looks) {
  barchart::test::ChildSetup setup;
  setup.own_session = true;
  const double start = NowMonotonicSeconds();
  const pid_t viewer = barchart::test::Spawn(argv, Environment(env), setup);
  if (viewer < 0) return -1;
  const double ms = probe.MsToChart(start, nullptr, looks);
  kill(-viewer, SIGKILL);
  waitpid(viewer, nullptr, 0);
  return ms;
}

void PrintPair(const char* desktop, const char* viewer, std::vector<double> program, std::vector<double> other,
               const std::vector<double>& looks, const char* resolution_note) {
  const double p = Median(program, -1.0);
  const double v = Median(other, -1.0);
  std::printf("%s, medians of %d runs:\n", desktop, kRuns);
  std::printf("  barchart, last Enter -> chart on the screen  %7.1f ms (%zu/%d runs; min %.1f, max %.1f)\n", p,
              program.size(), kRuns, program.empty() ? -1 : *std::min_element(program.begin(), program.end()),
              program.empty() ? -1 : *std::max_element(program.begin(), program.end()));
  std::printf("  %-8s, its start -> the same picture       %7.1f ms (%zu/%d runs; min %.1f, max %.1f)\n", viewer, v,
              other.size(), kRuns, other.empty() ? -1 : *std::min_element(other.begin(), other.end()),
              other.empty() ? -1 : *std::max_element(other.begin(), other.end()));
  std::printf("  ratio barchart / %s: %.2f\n", viewer, p > 0 && v > 0 ? p / v : -1.0);
  if (looks.empty())
    std::printf("  probe: %s\n", resolution_note);
  else
    std::printf("  probe: %s; a look that finds no chart (what a change waits behind) %.2f ms, median\n",
                resolution_note, Median(looks, -1.0));
}

void X11Figures(const std::string& dir, const barchart::test::Xvfb& x) {
  const std::vector<std::pair<std::string, std::string>> env = {{"DISPLAY", x.display()}};
  const std::vector<std::string> probe_argv = {BARCHART_XDAMAGE_PROBE, "640", "480", dir + "/chart.rgb"};
  std::vector<double> program, feh, looks;
  for (int i = 0; i < kRuns; ++i) {
    {
      Probe probe(probe_argv, env);
      if (probe.Next(nullptr, kTimeout))
        if (const double ms = ProgramRun(probe, dir, env, {BARCHART_BINARY}, &looks); ms >= 0) program.push_back(ms);
    }
    if (barchart::test::FindOnPath("feh").empty()) continue;
    Probe probe(probe_argv, env);
    if (probe.Next(nullptr, kTimeout))
      if (const double ms = ViewerRun(probe, {"feh", "--geometry", "640x480+0+0", dir + "/chart.png"}, env, &looks);
          ms >= 0)
        feh.push_back(ms);
  }
  PrintPair(("X11 (Xvfb " + x.display() + ", 1280x1024x24)").c_str(), "feh", program, feh, looks,
            "XDamage on the root window, then the 640x480 of each shown window read through shared memory");
}

// Where the picture stands on the output in a window found by key=value:
// its middle (imv centres it; barchart's window is its size).
std::optional<std::pair<int, int>> PictureAt(barchart::test::HeadlessSway& sway, const std::string& key,
                                             const std::string& value, const std::function<void()>& show,
                                             const std::function<void()>& end) {
  show();
  std::optional<barchart::test::SwayWindow> window;
  const Clock::time_point until = Clock::now() + kTimeout;
  while (!window && Clock::now() < until) window = sway.FindWindow(key, value, nullptr);
  end();
  if (!window) return std::nullopt;
  return std::make_pair(window->x + (window->width - 640) / 2, window->y + (window->height - 480) / 2);
}

void WaylandFigures(const std::string& dir) {
  barchart::test::HeadlessSway sway;
  std::string error;
  // A refresh of 500 Hz: the frames, and so the probe's copies, 2 ms apart.
  if (!sway.Start(1280, 1024,
                  std::string(barchart::test::kFloatingWindows) + "\noutput HEADLESS-1 mode --custom 1280x1024@500Hz",
                  error)) {
    std::printf("Wayland: no headless sway (%s): no figures\n", error.c_str());
    return;
  }
  const std::vector<std::pair<std::string, std::string>> env = sway.ClientEnv();
  const std::vector<std::string> program_argv = barchart::test::AsDesktopUser({BARCHART_BINARY});
  const std::vector<std::string> imv_argv =
      barchart::test::AsDesktopUser({"imv-wayland", "-s", "none", dir + "/chart.png"});
  std::unique_ptr<PtySession> held;
  const auto program_at = PictureAt(
      sway, "name", "barchart",
      [&] {
        held = ProgramAtLastQuestion(dir, env, program_argv);
        if (held) held->Send("75\r");
      },
      [&] {
        if (held) held->Send("x"), held->WaitExit(kTimeout);
      });
  pid_t imv = -1;
  const auto imv_at = PictureAt(
      sway, "app_id", "imv", [&] { imv = barchart::test::Spawn(imv_argv, Environment(env), {.own_session = true}); },
      [&] { kill(-imv, SIGKILL), waitpid(imv, nullptr, 0); });
  if (!program_at) std::printf("Wayland: the program's window was never mapped\n");
  std::vector<double> program, viewer, looks;
  for (int i = 0; i < kRuns; ++i) {
    if (program_at) {
      Probe probe(barchart::test::AsDesktopUser({BARCHART_SCREENCOPY_PROBE, std::to_string(program_at->first),
                                                 std::to_string(program_at->second), "640", "480", dir + "/chart.rgb"}),
                  env);
      if (probe.Next(nullptr, kTimeout))
        if (const double ms = ProgramRun(probe, dir, env, program_argv, nullptr); ms >= 0) program.push_back(ms);
    }
    if (imv_at) {
      Probe probe(barchart::test::AsDesktopUser({BARCHART_SCREENCOPY_PROBE, std::to_string(imv_at->first),
                                                 std::to_string(imv_at->second), "640", "480", dir + "/chart.rgb"}),
                  env);
      std::optional<Probe::Frame> last = probe.Next(nullptr, kTimeout);
      if (last)
        if (const double ms = ViewerRun(probe, imv_argv, env, nullptr); ms >= 0) viewer.push_back(ms);
    }
  }
  // The probe's resolution: the compositor's frames while something changes
  // on every one of them.
  PrintPair("Wayland (headless sway, 1280x1024@500Hz, pixman)", "imv", program, viewer, looks,
            "wlr-screencopy with damage, the frames' times the compositor's own, frames at most 2 ms apart (500 Hz)");
}

// The delay of the echo of a key typed at the first question: with a
// desktop, while the window's process gets ready; without one.
double EchoMs(const std::string& cwd, const std::vector<std::pair<std::string, std::string>>& env) {
  PtyOptions options;
  options.program = BARCHART_BINARY;
  options.cwd = cwd;
  barchart::test::UsePlainTerminalEnv(options);
  barchart::test::UnsetEnv(options, "DISPLAY");
  barchart::test::UnsetEnv(options, "WAYLAND_DISPLAY");
  for (const auto& [name, value] : env) barchart::test::SetEnv(options, name, value);
  PtySession s(std::move(options));
  std::string error;
  if (!s.Start(error) || !barchart::test::WaitForCountPrompt(s, kTimeout)) return -1;
  const Clock::time_point typed = Clock::now();
  if (!s.Send("9") || !s.WaitForRow(1, "9", kTimeout)) return -1;
  const double ms = MsSince(typed);
  s.Send("\r");  // a count above five: run-time error 201
  s.WaitExit(kTimeout);
  return ms;
}

// Start to the count prompt, on a terminal that never answers (as
// bench_startup measures it).
double PromptMs(const std::string& cwd, const std::vector<std::pair<std::string, std::string>>& env) {
  PtyOptions options;
  options.program = BARCHART_BINARY;
  options.cwd = cwd;
  options.attributes = barchart::test::AttributesReply::kNever;
  barchart::test::UnsetEnv(options, "DISPLAY");
  barchart::test::UnsetEnv(options, "WAYLAND_DISPLAY");
  for (const auto& [name, value] : env) barchart::test::SetEnv(options, name, value);
  PtySession s(std::move(options));
  std::string error;
  const Clock::time_point start = Clock::now();
  if (!s.Start(error) || !barchart::test::WaitForCountPrompt(s, kTimeout)) return -1;
  return MsSince(start);
}

std::vector<double> Times(int runs, const std::function<double()>& one) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i)
    if (const double ms = one(); ms >= 0) times.push_back(ms);
  return times;
}

}  // namespace

// With arguments, only the parts named: x11, wayland, terminal.
int main(int argc, char** argv) {
  const auto wanted = [&](std::string_view part) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i)
      if (part == argv[i]) return true;
    return false;
  };
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("bench_first_picture." + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::copy_file(fs::path(BARCHART_BUILD_DIR) / "EGAVGA.DRV", dir / "EGAVGA.DRV");
  signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!WritePictures((dir / "chart.png").string(), (dir / "chart.rgb").string())) {
    std::printf("the chart's pictures could not be written (zlib missing?)\n");
    return 1;
  }
  // The Wayland desktop's user runs the program, imv and the probe.
  chmod(dir.c_str(), 0755);
  for (const char* name : {"", "EGAVGA.DRV", "chart.png", "chart.rgb"})
    barchart::test::GiveToDesktopUser((dir / name).string());

  barchart::test::Xvfb x;
  std::string error;
  if (!wanted("x11")) {
  } else if (x.Start(error)) {
    X11Figures(dir.string(), x);
  } else {
    std::printf("X11: Xvfb did not start (%s): no figures\n", error.c_str());
  }
  if (wanted("wayland")) WaylandFigures(dir.string());
  if (!wanted("terminal")) {
    fs::remove_all(dir);
    return 0;
  }
  if (x.display().empty() && !x.Start(error))
    std::printf("X11: Xvfb did not start: the figures below without DISPLAY\n");

  const std::string cwd = dir.string();
  const std::vector<std::pair<std::string, std::string>> desktop = {{"DISPLAY", x.display()}};
  const auto echo_with = Times(kKeyRuns, [&] { return EchoMs(cwd, desktop); });
  const auto echo_without = Times(kKeyRuns, [&] { return EchoMs(cwd, {}); });
  std::printf(
      "echo of a key typed at the first question, medians of %d: while the window's process gets ready "
      "%.2f ms, without a desktop %.2f ms\n",
      kKeyRuns, Median(echo_with, -1.0), Median(echo_without, -1.0));
  const auto prompt_with = Times(kPromptRuns, [&] { return PromptMs(cwd, desktop); });
  const auto prompt_without = Times(kPromptRuns, [&] { return PromptMs(cwd, {}); });
  std::printf("start to the count prompt (as bench_startup), medians of %d: with DISPLAY %.2f ms, without %.2f ms\n",
              kPromptRuns, Median(prompt_with, -1.0), Median(prompt_without, -1.0));
  x.End();
  fs::remove_all(dir);
  return 0;
}
