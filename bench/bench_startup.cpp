// Start-up time and memory of the program on a pseudo-terminal.
//
// Prints: the median time from starting the program to its count prompt
// arriving on the terminal, beside the same figure for a minimal C program
// that writes the same line to /dev/tty, and the ratio; then the peak
// resident memory of whole runs. Figures only: nothing here passes or fails.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "figures.h"
#include "program_output.h"
#include "pty_harness.h"

namespace {

using namespace barchart::bench;
using barchart::test::AttributesReply;
using barchart::test::PtyOptions;
using barchart::test::PtySession;
using barchart::test::WaitForCountPrompt;
using std::chrono::milliseconds;

constexpr int kRuns = 200;
constexpr milliseconds kTimeout{10000};

// The program on a pseudo-terminal of 80 x 25 in directory cwd, with our
// environment; a terminal that never answers the attributes query.
PtyOptions In(const std::string& program, const std::string& cwd) {
  PtyOptions options;
  options.program = program;
  options.cwd = cwd;
  options.attributes = AttributesReply::kNever;
  return options;
}

double StartupMs(const std::string& program, const std::string& cwd) {
  PtySession s(In(program, cwd));
  std::string error;
  const Clock::time_point start = Clock::now();
  const bool ok = s.Start(error) && WaitForCountPrompt(s, kTimeout);
  const double ms = MsSince(start);
  return ok ? ms : -1;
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
  return Median(times, 0.0);
}

// A whole run answering one column of 5: the dialogue, then whatever ends
// the run in cwd (the chart and its key wait where the driver file is).
long PeakMemoryKb(const std::string& program, const std::string& cwd) {
  PtySession s(In(program, cwd));
  std::string error;
  if (!s.Start(error) || !WaitForCountPrompt(s, kTimeout) || !s.Send("1\r") ||
      !s.WaitForRow(2, barchart::test::ValueRow(1), kTimeout))
    return -1;
  s.Send("5\r");
  // The chart waits for a key: press one once the output has gone quiet.
  for (int i = 0; i < 100 && !s.WaitExit(milliseconds(0)).finished; ++i) {
    bool quiet = true;
    while (s.Pump(300)) quiet = false;
    if (quiet) s.Send(" ");
  }
  return s.Kill().max_rss_kb;
}

std::string MakeReference(const std::string& dir) {
  const std::string source = dir + "/reference.c";
  std::string binary = dir + "/reference";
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
  std::printf("  no driver file (dialogue, then the graphics stop)  %6ld KB\n", PeakMemoryKb(program, dir));
  std::printf("  driver file of the build (chart and key wait)      %6ld KB\n",
              PeakMemoryKb(program, BARCHART_BUILD_DIR));
  if (!reference.empty()) {
    PtySession s(In(reference, dir));
    std::string error;
    if (s.Start(error)) WaitForCountPrompt(s, kTimeout);
    std::printf("  minimal C program, for scale                       %6ld KB\n", s.Kill().max_rss_kb);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
