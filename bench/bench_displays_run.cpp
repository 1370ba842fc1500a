// Whole runs of the program on each terminal display, in a pseudo-terminal
// of their own, with every answer and the final key typed at once after the
// first prompt: wall time (median of the runs), peak resident memory and the
// bytes the terminal receives. The window runs on an X server of its own
// (Xvfb), when there is one to start. Beside them, the picture of the same
// chart shown by the common command-line tools (img2sixel, chafa) the same way.
//
//   bench_displays_run [RUNS] [--sizes]   (default 30 runs)
//
// --sizes: instead, the sixel display at each size of the end-to-end table,
// with the pixels in the window size and without any: the picture's height,
// its bytes, the bytes and time of the whole run. BARCHART_BENCH_PROGRAM
// names another build of the program to measure instead (an older one, to
// compare).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop.h"
#include "figures.h"
#include "pty_harness.h"

#ifndef BARCHART_BINARY
#error "BARCHART_BINARY must name the program"
#endif
#ifndef BARCHART_BUILD_DIR
#error "BARCHART_BUILD_DIR must name the build folder"
#endif

namespace {

using namespace barchart::bench;
using barchart::test::AttributesReply;
using barchart::test::ExitStatus;
using barchart::test::PtyOptions;
using barchart::test::PtySession;
using std::chrono::milliseconds;

constexpr milliseconds kTimeout{20000};

struct Job {
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> env;  // set on top of a plain terminal's
  bool sixel_terminal = false;                           // how the query is answered
  std::string wait_for;                                  // typed once this was written ("": at once)
  std::string typed;
  int cols = 80, rows = 24;
  int width_px = 640, height_px = 480;  // 0: the window size holds no pixels
};

struct Run {
  bool ok = false;
  int status = 0;
  double wall_ms = 0;
  long max_rss_kb = 0;
  std::size_t bytes = 0;
  std::string sixel_raster;  // the first sixel picture's raster attributes
  std::size_t sixel_bytes = 0;
};

// A plain terminal of the job's size (80 x 24 cells of 8 x 20 pixels unless
// it says otherwise), job.env on top of its environment.
PtyOptions Options(const Job& job) {
  PtyOptions options;
  options.program = job.argv[0];
  options.args.assign(job.argv.begin() + 1, job.argv.end());
  options.cwd = BARCHART_BUILD_DIR;
  barchart::test::UsePlainTerminalEnv(options);
  for (const auto& [name, value] : job.env) barchart::test::SetEnv(options, name, value);
  options.cols = job.cols;
  options.rows = job.rows;
  options.width_px = job.width_px;
  options.height_px = job.height_px;
  options.attributes = job.sixel_terminal ? AttributesReply::kSixel : AttributesReply::kNoSixel;
  return options;
}

// One run in a fresh pseudo-terminal.
Run RunOnce(const Job& job) {
  PtySession s(Options(job));
  std::string error;
  const Clock::time_point start = Clock::now();
  if (!s.Start(error)) return {};
  if (!job.wait_for.empty() &&
      !s.WaitFor([&] { return s.RawOutput().find(job.wait_for) != std::string::npos; }, kTimeout))
    return {};
  s.Send(job.typed);
  const ExitStatus ended = s.WaitExit(kTimeout - std::chrono::duration_cast<milliseconds>(Clock::now() - start));
  if (!ended.finished) return {};
  Run run;
  run.wall_ms = MsSince(start);
  run.ok = ended.exited;
  run.status = ended.exited ? ended.code : -ended.signal;
  run.max_rss_kb = ended.max_rss_kb;
  run.bytes = s.RawOutput().size();
  const std::string& seen = s.RawOutput();
  if (const std::size_t at = seen.find("\x1bP"); at != std::string::npos) {
    const std::size_t end = seen.find("\x1b\\", at);
    const std::size_t raster = seen.find('"', at);
    if (end != std::string::npos && raster < end) {
      run.sixel_bytes = end + 2 - at;
      run.sixel_raster = seen.substr(raster + 1, seen.find_first_not_of("0123456789;", raster + 1) - raster - 1);
    }
  }
  return run;
}

struct Figures {
  bool ok = false;
  int status = 0;
  double median_ms = 0, min_ms = 0;
  long max_rss_kb = 0;
  std::size_t bytes = 0;
  std::string sixel_raster;
  std::size_t sixel_bytes = 0;
};

Figures Measure(const Job& job, int runs) {
  RunOnce(job);  // warms the page cache and the shared libraries
  std::vector<double> walls;
  std::vector<std::size_t> bytes;
  Figures f;
  f.ok = true;
  for (int i = 0; i < runs; ++i) {
    const Run r = RunOnce(job);
    if (!r.ok) return {};
    f.status = r.status;
    f.sixel_raster = r.sixel_raster;
    f.sixel_bytes = r.sixel_bytes;
    walls.push_back(r.wall_ms);
    bytes.push_back(r.bytes);
    f.max_rss_kb = std::max(f.max_rss_kb, r.max_rss_kb);
  }
  f.median_ms = Median(walls, 0.0);
  f.min_ms = *std::min_element(walls.begin(), walls.end());
  f.bytes = Median(bytes, 0);
  return f;
}

void PrintRow(const char* name, const Figures& f) {
  if (!f.ok) {
    std::printf("%-34s  (did not finish)\n", name);
    return;
  }
  std::printf("%-34s %9.2f %9.2f %9ld %10zu %5d\n", name, f.median_ms, f.min_ms, f.max_rss_kb, f.bytes, f.status);
}

std::optional<std::string> FindProgram(const char* name) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return std::nullopt;
}

// The chart of the worked example as a PNG file, drawn by the chart_png tool.
std::optional<std::string> MakePng() {
  const std::string tool = std::string(BARCHART_BUILD_DIR) + "/tests/chart_png";
  if (access(tool.c_str(), X_OK) != 0) return std::nullopt;
  char dir[] = "/tmp/barchart-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return std::nullopt;
  const std::string png = std::string(dir) + "/chart.png";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(BARCHART_BUILD_DIR) != 0) _exit(127);
    execl(tool.c_str(), tool.c_str(), png.c_str(), "40", "75", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return png;
}

}  // namespace

// The sixel picture at each size of the end-to-end table.
void MeasureSizes(const std::string& program, int runs, const std::string& prompt, const std::string& answers) {
  struct Size {
    int cols, rows, cell_width, cell_height;
  };
  const std::vector<Size> sizes = {
      {80, 24, 6, 13}, {80, 24, 8, 16}, {40, 10, 6, 13}, {100, 40, 6, 13}, {132, 50, 10, 20}};
  std::printf("The sixel display of %s by size, %d runs each (after one warm-up run)\n", program.c_str(), runs);
  std::printf("%-34s %12s %11s %10s %9s\n", "", "picture WxH", "sixel bytes", "bytes out", "median ms");
  std::vector<std::pair<int, int>> without_pixels;  // sizes measured without pixels already
  for (const Size& z : sizes) {
    for (const bool pixels : {true, false}) {
      if (!pixels) {
        if (std::find(without_pixels.begin(), without_pixels.end(), std::pair(z.cols, z.rows)) != without_pixels.end())
          continue;
        without_pixels.emplace_back(z.cols, z.rows);
      }
      Job job{{program}, {}, true, prompt, answers};
      job.cols = z.cols;
      job.rows = z.rows;
      job.width_px = pixels ? z.cols * z.cell_width : 0;
      job.height_px = pixels ? z.rows * z.cell_height : 0;
      char name[64];
      if (pixels)
        std::snprintf(name, sizeof name, "%dx%d, cells %dx%d", z.cols, z.rows, z.cell_width, z.cell_height);
      else
        std::snprintf(name, sizeof name, "%dx%d, no pixels", z.cols, z.rows);
      const Figures f = Measure(job, runs);
      if (!f.ok) {
        std::printf("%-34s  (did not finish)\n", name);
        continue;
      }
      std::string raster = f.sixel_raster;
      if (const std::size_t semi = raster.find(';', raster.find(';') + 1); semi != std::string::npos)
        raster = raster.substr(semi + 1);  // past the aspect ratio: width;height
      std::replace(raster.begin(), raster.end(), ';', 'x');
      std::printf("%-34s %12s %11zu %10zu %9.2f\n", name, raster.c_str(), f.sixel_bytes, f.bytes, f.median_ms);
    }
  }
}

int main(int argc, char** argv) {
  int runs = 30;
  bool sizes = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--sizes")
      sizes = true;
    else
      runs = std::max(1, std::atoi(argv[i]));
  }
  const std::string answers = "2\r40\r75\rx";  // the worked example and the final key
  const std::string prompt = "engiz: ";
  const char* other = std::getenv("BARCHART_BENCH_PROGRAM");
  const std::string program = other != nullptr ? other : BARCHART_BINARY;
  if (sizes) {
    MeasureSizes(program, runs, prompt, answers);
    return 0;
  }

  std::printf("Whole runs in an 80x24 pseudo-terminal, %d runs each (after one warm-up run)\n", runs);
  std::printf("%-34s %9s %9s %9s %10s %5s\n", "", "median ms", "min ms", "max RSS KB", "bytes out", "exit");
  struct Display {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    bool sixel;
  };
  std::vector<Display> displays = {
      {"barchart kitty", {{"TERM", "xterm-kitty"}}, false},
      {"barchart sixel (query answered 4)", {}, true},
      {"barchart symbols, 256 colours", {}, false},
      {"barchart symbols, 24-bit", {{"COLORTERM", "truecolor"}}, false},
      {"barchart symbols, Latin-1 locale", {{"LANG", "en_US.ISO-8859-1"}}, false},
      {"barchart line chart (TERM=vt100)", {{"TERM", "vt100"}}, false},
  };
  barchart::test::Xvfb xvfb;
  std::string why_not;
  const bool desktop = xvfb.Start(why_not);
  if (desktop) displays.push_back({"barchart window (Xvfb)", {{"DISPLAY", xvfb.display()}}, false});
  displays.push_back({"barchart, no display (TERM=dumb)", {{"TERM", "dumb"}}, false});
  for (const Display& d : displays) {
    Job job{{program}, d.env, d.sixel, prompt, answers};
    PrintRow(d.name, Measure(job, runs));
  }
  xvfb.End();
  if (!desktop) std::printf("%-34s  (no desktop: %s)\n", "barchart window", why_not.c_str());

  const std::optional<std::string> png = MakePng();
  if (!png) {
    std::printf("\n(no PNG of the chart: build the chart_png tool to compare with img2sixel and chafa)\n");
    return 0;
  }
  struct stat st {};
  stat(png->c_str(), &st);
  const auto png_size = static_cast<std::size_t>(st.st_size);
  std::printf("\nThe same chart by other tools, from a %zu-byte PNG (%zu bytes in base64)\n", png_size,
              (png_size + 2) / 3 * 4);
  struct Tool {
    const char* name;
    const char* program;
    std::vector<std::string> args;
  };
  const std::vector<Tool> tools = {
      {"img2sixel", "img2sixel", {*png}},
      {"chafa -f kitty -s 80x24", "chafa", {"-f", "kitty", "-s", "80x24", *png}},
      {"chafa -f sixels -s 80x24", "chafa", {"-f", "sixels", "-s", "80x24", *png}},
      {"chafa -f symbols -s 80x24", "chafa", {"-f", "symbols", "-s", "80x24", *png}},
  };
  for (const Tool& t : tools) {
    const std::optional<std::string> path = FindProgram(t.program);
    if (!path) {
      std::printf("%-34s  (%s is not installed: skipped)\n", t.name, t.program);
      continue;
    }
    Job job;
    job.argv = {*path};
    job.argv.insert(job.argv.end(), t.args.begin(), t.args.end());
    job.sixel_terminal = true;
    PrintRow(t.name, Measure(job, runs));
  }
  unlink(png->c_str());
  rmdir(png->substr(0, png->rfind('/')).c_str());
  return 0;
}
