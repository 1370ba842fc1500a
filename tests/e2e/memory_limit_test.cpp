// A run whose address space runs out on the way to the picture: the limit is
// set while the program waits at the first prompt, a little above what it has
// mapped by then, as `ulimit -v` leaves a program that only just starts. The
// display's buffers are taken when graphics opens, so a run without room for
// them ends with the graphics library's message and exit code 1, the screen
// as the dialogue left it; with room, the picture is shown.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "expectations.h"
#include "program_output.h"
#include "pty_harness.h"

namespace barchart::test {
namespace {

// The address space a process has mapped, in bytes; 0 when unknown.
long long MappedBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmSize:")) return std::stoll(line.substr(7)) * 1024;
  return 0;
}

// Whether the symbols came from libchafa: the own ones are only upper half
// blocks (U+2580) and spaces, libchafa draws others of the block range.
bool DrawnByLibchafa(std::string_view raw) {
  for (std::size_t at = raw.find("\xE2\x96"); at != std::string_view::npos; at = raw.find("\xE2\x96", at + 1))
    if (at + 2 < raw.size() && raw[at + 2] != '\x80') return true;
  return false;
}

// Whether the child has ended, left for WaitExit to collect.
bool Ended(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// A run in dir, the driver beside it, on a plain 80 x 24 terminal.
PtyOptions OptionsIn(const TempDir& dir) {
  std::filesystem::copy_file(BARCHART_DRIVER, dir.File("EGAVGA.DRV"));
  PtyOptions o;
  o.program = BARCHART_BINARY;
  o.cwd = dir.path();
  o.cols = 80;
  o.rows = 24;
  UsePlainTerminalEnv(o);
  return o;
}

// The address space of pid limited to room bytes above what it has mapped.
::testing::AssertionResult LimitRoom(pid_t pid, long long room) {
  const long long mapped = MappedBytes(pid);
  if (mapped <= 0) return ::testing::AssertionFailure() << "the mapped size is unknown";
  const rlimit limit{static_cast<rlim_t>(mapped + room), static_cast<rlim_t>(mapped + room)};
  if (prlimit(pid, RLIMIT_AS, &limit, nullptr) != 0) return ::testing::AssertionFailure() << "prlimit failed";
  return ::testing::AssertionSuccess();
}

struct LimitCase {
  const char* name;
  bool kitty;      // else a sixel terminal, found by its answer
  long long room;  // bytes of address space above what is mapped at the prompt
  bool shown;      // the picture is shown; else the Graph Error
};

const LimitCase kCases[] = {
    {"kitty, no room at all", true, 0, false},
    {"kitty, 64 KiB of room", true, 64 << 10, false},
    {"kitty, 512 KiB of room: not enough for the picture's buffers", true, 512 << 10, false},
    {"kitty, 16 MiB of room", true, 16 << 20, true},
    {"sixel, 64 KiB of room: not enough for the copy of the picture shown", false, 64 << 10, false},
    {"sixel, 512 KiB of room: not enough for the encoder's buffers", false, 512 << 10, false},
    {"sixel, 16 MiB of room", false, 16 << 20, true},
};

TEST(MemoryLimit, ARunWithoutRoomForTheDisplayEndsWithTheGraphErrorAndTheScreenUntouched) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer maps terabytes of shadow memory: an address-space limit cannot apply";
#endif
  for (const LimitCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    PtyOptions o = OptionsIn(dir);
    SetEnv(o, "TERM", c.kitty ? "xterm-kitty" : "xterm-256color");
    o.attributes = c.kitty ? AttributesReply::kNoSixel : AttributesReply::kSixel;
    PtySession s(o);
    ASSERT_TRUE(StartAtPrompt(s));

    ASSERT_TRUE(LimitRoom(s.pid(), c.room));

    ASSERT_TRUE(s.Send("2\r40\r75\r"));
    if (c.shown) {
      ASSERT_TRUE(s.WaitFor([&] {
        return !s.Strings().empty() && !s.CursorVisible() && s.Cursor().row == 0 && s.Cursor().col == 0;
      })) << s.Screen();
      ASSERT_TRUE(s.Send("x"));
      ExpectExitCode(s, 0);
      ExpectTerminalAsFound(s);
      continue;
    }
    ExpectExitCode(s, 1);
    ExpectTerminalAsFound(s);
    ExpectGraphErrorUnderTheDialogue(s);
  }
}

// The text symbols with every limit from no room at all to well past what
// the symbol library takes while it renders, in small steps: each run shows
// the chart with its labels readable, or ends with the Graph Error and the
// dialogue intact; none dies by a signal, and the terminal is left as found.
TEST(MemoryLimit, TextSymbolsUnderEveryLimitShowTheChartOrEndWithTheGraphError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer maps terabytes of shadow memory: an address-space limit cannot apply";
#endif
  // Without libchafa a few hundred KiB are enough; it maps about 2 MiB when
  // it loads, and takes about 1.4 MiB more to draw 80 x 24 cells.
  constexpr long long kStep = 128 << 10;
  constexpr long long kMostRoom = 7 << 20;
  void* libchafa = dlopen("libchafa.so.0", RTLD_NOW | RTLD_LOCAL);
  for (const bool true_colour : {false, true}) {
    int shown = 0;
    int by_libchafa = 0;
    for (long long room = 0; room <= kMostRoom; room += kStep) {
      SCOPED_TRACE(std::string(true_colour ? "24-bit" : "256 colours") + ", " + std::to_string(room >> 10) +
                   " KiB of room");
      TempDir dir;
      PtyOptions o = OptionsIn(dir);
      if (true_colour) SetEnv(o, "COLORTERM", "truecolor");
      PtySession s(o);
      ASSERT_TRUE(StartAtPrompt(s));
      ASSERT_TRUE(LimitRoom(s.pid(), room));

      ASSERT_TRUE(s.Send("2\r40\r75\r"));
      ASSERT_TRUE(s.WaitFor([&] {
        return Ended(s.pid()) ||
               (s.ScreenContains("40%") && s.ScreenContains("75%") && !s.CursorVisible() && s.Cursor().row == 0);
      })) << s.Screen();
      if (!Ended(s.pid())) {
        ++shown;
        by_libchafa += DrawnByLibchafa(s.RawOutput());
        ASSERT_TRUE(s.Send("x"));
        ExpectExitCode(s, 0);
        ExpectTerminalAsFound(s);
        continue;
      }
      ExpectExitCode(s, 1);
      ExpectTerminalAsFound(s);
      ExpectGraphErrorUnderTheDialogue(s);
    }
    EXPECT_GT(shown, 0) << "the chart was never shown";
    if (libchafa != nullptr) {
      EXPECT_GT(by_libchafa, 0) << "libchafa was never used";
    }
  }
}

}  // namespace
}  // namespace barchart::test
