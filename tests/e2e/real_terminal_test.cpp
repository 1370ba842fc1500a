// The chart in real sixel terminals at the sizes people use, as a person
// sees it: xterm as a VT340 and mlterm, each on an X server of the test's
// own (Xvfb, 24 bits), typed at with xdotool, photographed with xwd, and the
// photograph compared with the chart modelled from the layout rules. The
// picture must stand at the screen's top-left corner exactly as on a tall
// screen (nothing scrolled) and every pixel of it must have its colour.
//
// BARCHART_SCREENSHOTS=<folder> keeps each terminal's last photograph there
// (X window dump format) for people to look at.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "expected_chart.h"
#include "platform/graphics/framebuffer.h"
#include "pty_harness.h"

extern char** environ;

namespace barchart::test {
namespace {

using Clock = std::chrono::steady_clock;
using platform::kScreenHeight;
using platform::kScreenWidth;
using platform::Rgb;

// Terminals and X under the sanitizers on a busy machine are slow.
constexpr milliseconds kRealDeadline{60000};

bool OnPath(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (access((dirs.substr(start, end - start) + "/" + tool).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// The environment a terminal is started with: ours, less whatever would
// name another terminal or multiplexer, with the X server's display.
std::vector<std::string> TerminalEnv(const std::string& display) {
  static const std::vector<std::string> kDropped = {"DISPLAY",
                                                    "WAYLAND_DISPLAY",
                                                    "KITTY_WINDOW_ID",
                                                    "TMUX",
                                                    "STY",
                                                    "TERM_PROGRAM",
                                                    "COLORTERM",
                                                    "TERM",
                                                    "VTE_VERSION",
                                                    "WT_SESSION",
                                                    "LC_ALL",
                                                    "LC_CTYPE",
                                                    "LANG",
                                                    "MLTERM",
                                                    "KONSOLE_VERSION",
                                                    "WEZTERM_PANE",
                                                    "GHOSTTY_RESOURCES_DIR"};
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    if (std::find(kDropped.begin(), kDropped.end(), name) == kDropped.end()) env.push_back(entry);
  }
  env.push_back("DISPLAY=" + display);
  env.push_back("LANG=C.UTF-8");
  return env;
}

// Starts argv with env, its output thrown away; its pid, or -1.
pid_t Launch(const std::vector<std::string>& argv, std::vector<std::string> env) {
  std::vector<char*> args, envp;
  std::vector<std::string> argv_copy = argv;
  for (std::string& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    close_range(3, ~0U, 0);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// Waits for pid to end within deadline; false if it did not (it is then
// left running).
bool Reap(pid_t pid, milliseconds deadline, int* status = nullptr) {
  const auto until = Clock::now() + deadline;
  for (;;) {
    int ws = 0;
    if (waitpid(pid, &ws, WNOHANG) == pid) {
      if (status != nullptr) *status = ws;
      return true;
    }
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
}

void Kill(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

struct ToolResult {
  bool ok = false;  // finished with exit code 0
  std::string out;
};

// Runs an X tool against display, its standard output captured.
ToolResult RunTool(const std::vector<std::string>& argv, const std::string& display,
                   milliseconds deadline = kRealDeadline) {
  ToolResult result;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("DISPLAY", display.c_str(), 1);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(fds[1], 1);
    dup2(null, 2);
    close_range(3, ~0U, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  const auto until = Clock::now() + deadline;
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
    if (left <= 0) break;
    if (poll(&p, 1, static_cast<int>(std::min<long long>(left, 100))) <= 0) continue;
    char buf[65536];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    result.out.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  if (!Reap(
          pid,
          milliseconds(std::max<long long>(0, std::chrono::duration_cast<milliseconds>(until - Clock::now()).count())),
          &status)) {
    Kill(pid);
    return result;
  }
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

// An X server of our own on a free display number, 24-bit so that colours
// come back as drawn.
class XServer {
 public:
  bool Start(std::string& error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return error = "pipe failed", false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 3);  // -displayfd writes the display number here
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
    const auto until = Clock::now() + kRealDeadline;
    while (number.find('\n') == std::string::npos && Clock::now() < until) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[32];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) return error = "Xvfb gave no display number", false;
    display_ = ":" + number.substr(0, number.find('\n'));
    return true;
  }
  ~XServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (!Reap(pid_, milliseconds(5000))) Kill(pid_);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A window's picture from an X window dump: a header of big-endian 32-bit
// fields, the window's name, the colour table, then the pixels.
struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;
  Rgb At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

std::optional<Screenshot> ParseXwd(const std::string& data) {
  auto field = [&](int index) -> std::uint32_t {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + 4 * index;
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
  };
  if (data.size() < 100) return std::nullopt;
  const std::uint32_t header_size = field(0), version = field(1), format = field(2);
  const std::uint32_t width = field(4), height = field(5), byte_order = field(7);
  const std::uint32_t bits_per_pixel = field(11), bytes_per_line = field(12);
  const std::uint32_t masks[3] = {field(14), field(15), field(16)};
  const std::uint32_t ncolours = field(19);
  if (version != 7 || format != 2 || (bits_per_pixel != 24 && bits_per_pixel != 32)) return std::nullopt;
  const std::size_t start = std::size_t{header_size} + std::size_t{ncolours} * 12;
  if (width > 8192 || height > 8192 || data.size() < start + std::size_t{bytes_per_line} * height) return std::nullopt;
  Screenshot shot;
  shot.width = static_cast<int>(width);
  shot.height = static_cast<int>(height);
  shot.pixels.reserve(std::size_t{width} * height);
  const std::uint32_t bytes = bits_per_pixel / 8;
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const unsigned char*>(data.data()) + start + std::size_t{y} * bytes_per_line;
    for (std::uint32_t x = 0; x < width; ++x) {
      const unsigned char* p = row + x * bytes;
      std::uint32_t value = 0;
      for (std::uint32_t i = 0; i < bytes; ++i)
        value |= std::uint32_t{p[i]} << (byte_order == 0 ? 8 * i : 8 * (bytes - 1 - i));
      std::uint8_t c[3];
      for (int k = 0; k < 3; ++k)
        c[k] = masks[k] == 0 ? 0 : static_cast<std::uint8_t>((value & masks[k]) >> std::countr_zero(masks[k]));
      shot.pixels.push_back(Rgb{c[0], c[1], c[2]});
    }
  }
  return shot;
}

// Sixel colours are whole percents: a channel of 0 or 255 comes back
// exactly, any other within a few levels.
bool CloseEnough(std::uint8_t got, std::uint8_t want) {
  if (want == 0 || want == 255) return got == want;
  return std::abs(int{got} - int{want}) <= 4;
}

// Empty when the shot's top-left width x height pixels are the chart's.
std::string ChartDifference(const Screenshot& shot, const platform::Framebuffer& chart, int width, int height) {
  if (shot.width < width || shot.height < height)
    return "window of " + std::to_string(shot.width) + "x" + std::to_string(shot.height);
  int wrong = 0;
  std::string first;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Rgb want = platform::kStandardPalette[chart.At(x, y)];
      const Rgb got = shot.At(x, y);
      if (CloseEnough(got.r, want.r) && CloseEnough(got.g, want.g) && CloseEnough(got.b, want.b)) continue;
      if (wrong++ == 0) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "first at (%d,%d): %02x%02x%02x, want %02x%02x%02x", x, y, got.r, got.g, got.b,
                      want.r, want.g, want.b);
        first = buf;
      }
    }
  return wrong == 0 ? "" : std::to_string(wrong) + " pixels differ, " + first;
}

struct TerminalCase {
  const char* name;
  const char* program;
  int cols;
  int rows;
  int font_size = 0;  // mlterm's, in pixels; 0: its default
};
void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }

class RealTerminal : public ::testing::TestWithParam<TerminalCase> {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {"Xvfb", "xdotool", "xwd"})
      if (!OnPath(tool)) {
        skip_reason_ = std::string(tool) + " is not installed (scripts/deps.sh test installs it)";
        return;
      }
    server_ = new XServer;
    std::string error;
    if (!server_->Start(error)) skip_reason_ = "Xvfb did not start: " + error;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
    if (!OnPath(GetParam().program))
      GTEST_SKIP() << GetParam().program << " is not installed (scripts/deps.sh test installs it)";
    std::filesystem::copy_file(BARCHART_DRIVER, dir_.File("EGAVGA.DRV"));
  }
  void TearDown() override { Kill(terminal_); }

  const std::string& display() const { return server_->display(); }

  // The terminal, without borders, at the top-left corner of the screen,
  // running the program and then writing its exit code to a file.
  void StartTerminal(const TerminalCase& c) {
    const std::string run = "cd '" + dir_.path() + "' && '" + BARCHART_BINARY + "'; echo $? > status";
    const std::string geometry = std::to_string(c.cols) + "x" + std::to_string(c.rows) + "+0+0";
    std::vector<std::string> argv;
    if (std::string(c.program) == "xterm") {
      argv = {"xterm", "-ti", "vt340", "-geometry", geometry, "-b", "0", "-bw", "0"};
    } else {
      argv = {"mlterm", "-g", geometry, "--bg", "black", "--fg", "white", "--border=0", "--sb=false"};
      if (c.font_size > 0) argv.insert(argv.end(), {"-w", std::to_string(c.font_size)});
    }
    argv.insert(argv.end(), {"-e", "sh", "-c", run});
    terminal_ = Launch(argv, TerminalEnv(display()));
  }

  std::optional<Screenshot> Photograph(const std::string& window) {
    const ToolResult dump = RunTool({"xwd", "-id", window, "-silent"}, display());
    if (!dump.ok) return std::nullopt;
    if (const char* keep = std::getenv("BARCHART_SCREENSHOTS")) {
      std::ofstream(std::string(keep) + "/" + GetParam().name + ".xwd", std::ios::binary) << dump.out;
    }
    return ParseXwd(dump.out);
  }

  static inline XServer* server_ = nullptr;
  static inline std::string skip_reason_;
  TempDir dir_;
  pid_t terminal_ = -1;
};

TEST_P(RealTerminal, TheChartStandsWholeAndExactAtTheTopLeftCornerAndTheKeyEndsTheRun) {
  const TerminalCase& c = GetParam();
  StartTerminal(c);
  ASSERT_GT(terminal_, 0);
  const ToolResult found = RunTool({"xdotool", "search", "--sync", "--pid", std::to_string(terminal_)}, display());
  ASSERT_TRUE(found.ok) << "the terminal's window never appeared";
  const std::string window = found.out.substr(0, found.out.find('\n'));

  // The text area is the whole window: no border, no scroll bar.
  const ToolResult geometry = RunTool({"xdotool", "getwindowgeometry", "--shell", window}, display());
  ASSERT_TRUE(geometry.ok);
  auto value = [&](const std::string& key) {
    const std::size_t at = geometry.out.find(key + "=");
    return at == std::string::npos ? 0 : std::atoi(geometry.out.c_str() + at + key.size() + 1);
  };
  const int width = value("WIDTH"), height = value("HEIGHT");
  ASSERT_TRUE(width > 0 && height > 0 && width % c.cols == 0 && height % c.rows == 0)
      << "a text area of " << width << "x" << height << " is not " << c.cols << "x" << c.rows << " whole cells";
  const int cell_height = height / c.rows;
  // What fits above the last text row, in whole six-row bands; the chart's
  // lowest label ends at row 212, so here that is all of it.
  const int shown_height = std::min(kScreenHeight, (c.rows - 1) * cell_height / 6 * 6);
  const int shown_width = std::min(kScreenWidth, width);
  ASSERT_GT(shown_height, 212) << "these sizes have room for the whole chart";

  // Keys go to the window under the pointer.
  ASSERT_TRUE(RunTool({"xdotool", "mousemove", std::to_string(width / 2), std::to_string(height / 2)}, display()).ok);
  ASSERT_TRUE(
      RunTool({"xdotool", "key", "--delay", "30", "2", "Return", "4", "0", "Return", "7", "5", "Return"}, display())
          .ok);

  const platform::Framebuffer chart = testing::ExpectedChart({{40, 53}, {75, 100}});
  std::string difference = "no photograph";
  const auto until = Clock::now() + kRealDeadline;
  while (Clock::now() < until) {
    if (const auto shot = Photograph(window)) {
      difference = ChartDifference(*shot, chart, shown_width, shown_height);
      if (difference.empty()) break;
    }
    std::this_thread::sleep_for(milliseconds(200));
  }
  EXPECT_EQ(difference, "") << "the top-left " << shown_width << "x" << shown_height << " pixels of the window";

  ASSERT_TRUE(RunTool({"xdotool", "key", "x"}, display()).ok);
  const std::string status = dir_.File("status");
  const auto end = Clock::now() + kRealDeadline;
  while (Clock::now() < end && ReadFile(status).empty()) std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(ReadFile(status), "0\n") << "the program's exit code";
  EXPECT_TRUE(Reap(terminal_, kRealDeadline)) << "the terminal did not close after the program ended";
  terminal_ = -1;
}

const TerminalCase kTerminals[] = {
    {"xterm_vt340_80x24", "xterm", 80, 24},
    {"xterm_vt340_100x40", "xterm", 100, 40},
    // Its default font gives 22 pixels a row here (528 in all); a 12-pixel
    // font gives 16 (384 in all), less than the whole picture's 480.
    {"mlterm_80x24", "mlterm", 80, 24},
    {"mlterm_80x24_font_12", "mlterm", 80, 24, 12},
};

std::string TerminalName(const ::testing::TestParamInfo<TerminalCase>& param_info) { return param_info.param.name; }

INSTANTIATE_TEST_SUITE_P(Sixel, RealTerminal, ::testing::ValuesIn(kTerminals), TerminalName);

}  // namespace
}  // namespace barchart::test
