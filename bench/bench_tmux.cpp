// What asking tmux about its passthrough costs.
//
// Prints: the median time the question takes (tmux display-message, run as
// the program runs it) against a tmux server of the benchmark's own with
// passthrough off and on, and without TMUX; then, for the program on a
// pseudo-terminal that answers as tmux does, the median time from its start
// to the count prompt and from the last Enter to the chart (the symbols'
// last label), inside tmux as the program saw it before (TERM=screen, no
// TMUX) and with TMUX naming that server with passthrough off. Figures
// only: nothing here passes or fails.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "figures.h"
#include "platform/displays/pictures/tmux_passthrough.h"
#include "program_output.h"
#include "pty_harness.h"

namespace {

using namespace barchart::bench;
using barchart::test::AttributesReply;
using barchart::test::PtyOptions;
using barchart::test::PtySession;
using std::chrono::milliseconds;

constexpr int kRuns = 50;
constexpr milliseconds kTimeout{10000};

std::string Run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A tmux server of the benchmark's own, with one pane.
struct Server {
  std::string name = "barchart-bench-" + std::to_string(getpid());
  std::string Tmux(const std::string& command) const { return Run("tmux -L " + name + " " + command + " 2>&1"); }
  Server() { Tmux("-f /dev/null new-session -d -x 80 -y 24 'sleep 600'"); }
  ~Server() { Tmux("kill-server"); }
  std::string Env() const { return Tmux("display-message -p '#{socket_path},#{pid},0'"); }
  std::string Pane() const { return Tmux("display-message -p '#{pane_id}'"); }
};

double MedianQuestionMs(bool& on) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    const Clock::time_point start = Clock::now();
    on = barchart::platform::TmuxPassesThrough();
    times.push_back(MsSince(start));
  }
  return Median(times, 0.0);
}

struct RunTimes {
  double to_prompt = -1;
  double enter_to_chart = -1;
};

RunTimes OneRun(const std::string& cwd, const std::vector<std::pair<std::string, std::string>>& env) {
  PtyOptions options;
  options.program = BARCHART_BINARY;
  options.cwd = cwd;
  options.attributes = AttributesReply::kNoSixel;
  barchart::test::UsePlainTerminalEnv(options);
  barchart::test::SetEnv(options, "TERM", "screen");
  barchart::test::UnsetEnv(options, "TMUX");
  for (const auto& [name, value] : env) barchart::test::SetEnv(options, name, value);
  PtySession s(options);
  std::string error;
  RunTimes times;
  const Clock::time_point start = Clock::now();
  if (!s.Start(error) || !barchart::test::WaitForCountPrompt(s, kTimeout)) return times;
  times.to_prompt = MsSince(start);
  if (!s.Send("2\r") || !s.WaitForRow(2, barchart::test::ValueRow(1), kTimeout) || !s.Send("40\r") ||
      !s.WaitForRow(4, barchart::test::ValueRow(2), kTimeout) || !s.Send("75"))
    return times;
  s.WaitIdle(milliseconds(2000));
  const Clock::time_point enter = Clock::now();
  if (s.Send("\r") && s.WaitForText("75%", kTimeout)) times.enter_to_chart = MsSince(enter);
  s.Kill();
  return times;
}

void PrintRuns(const char* label, const std::string& cwd, const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<double> prompt, chart;
  int failures = 0;
  for (int i = 0; i < kRuns; ++i) {
    const RunTimes t = OneRun(cwd, env);
    if (t.to_prompt < 0 || t.enter_to_chart < 0) ++failures;
    if (t.to_prompt >= 0) prompt.push_back(t.to_prompt);
    if (t.enter_to_chart >= 0) chart.push_back(t.enter_to_chart);
  }
  std::printf("  %-34s %8.3f ms %8.3f ms", label, Median(prompt, -1.0), Median(chart, -1.0));
  if (failures) std::printf("  (%d runs failed)", failures);
  std::printf("\n");
}

}  // namespace

int main() {
  if (Run("command -v tmux").empty()) {
    std::printf("tmux is not installed: nothing to measure\n");
    return 0;
  }
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "KITTY_WINDOW_ID", "STY"}) unsetenv(v);
  const Server server;
  const std::string tmux_env = server.Env();
  const std::string pane = server.Pane();
  setenv("TMUX", tmux_env.c_str(), 1);
  setenv("TMUX_PANE", pane.c_str(), 1);

  std::printf("the passthrough question (tmux display-message), median of %d\n", kRuns);
  bool on = false;
  server.Tmux("set -g allow-passthrough off");
  const double off_ms = MedianQuestionMs(on);
  std::printf("  passthrough off          %8.3f ms (answered %s)\n", off_ms, on ? "on" : "off");
  server.Tmux("set -g allow-passthrough on");
  const double on_ms = MedianQuestionMs(on);
  std::printf("  passthrough on           %8.3f ms (answered %s)\n", on_ms, on ? "on" : "off");
  unsetenv("TMUX");
  const double unset_ms = MedianQuestionMs(on);
  std::printf("  TMUX unset (not asked)   %8.3f ms\n", unset_ms);

  server.Tmux("set -g allow-passthrough off");
  char name[] = "/tmp/barchart-bench-XXXXXX";
  if (mkdtemp(name) == nullptr) return 1;
  const std::string dir = name;
  std::filesystem::copy_file(std::string(BARCHART_BUILD_DIR) + "/EGAVGA.DRV", dir + "/EGAVGA.DRV");
  std::printf("the program inside tmux, median of %d runs     to prompt   Enter to chart\n", kRuns);
  PrintRuns("as before (TERM=screen, no TMUX)", dir, {});
  PrintRuns("TMUX set, passthrough off", dir, {{"TMUX", tmux_env}, {"TMUX_PANE", pane}});
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
