// A run whose address space runs out on the way to the picture: the limit is
// set while the program waits at the first prompt, a little above what it has
// mapped by then, as `ulimit -v` leaves a program that only just starts. The
// display's buffers are taken when graphics opens, so a run without room for
// them ends with the graphics library's message and exit code 1, the screen
// as the dialogue left it; with room, the picture is shown.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>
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
    std::filesystem::copy_file(BARCHART_DRIVER, dir.File("EGAVGA.DRV"));
    PtyOptions o;
    o.program = BARCHART_BINARY;
    o.cwd = dir.path();
    o.cols = 80;
    o.rows = 24;
    UsePlainTerminalEnv(o);
    SetEnv(o, "TERM", c.kitty ? "xterm-kitty" : "xterm-256color");
    o.attributes = c.kitty ? AttributesReply::kNoSixel : AttributesReply::kSixel;
    PtySession s(o);
    ASSERT_TRUE(StartAtPrompt(s));

    const long long mapped = MappedBytes(s.pid());
    ASSERT_GT(mapped, 0);
    const rlimit limit{static_cast<rlim_t>(mapped + c.room), static_cast<rlim_t>(mapped + c.room)};
    ASSERT_EQ(prlimit(s.pid(), RLIMIT_AS, &limit, nullptr), 0);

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

}  // namespace
}  // namespace barchart::test
