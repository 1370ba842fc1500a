// A pseudo-terminal (a terminal emulator, SSH) is never taken for a Linux
// virtual console, whatever TERM says: only the console's own requests tell.
#include "platform/displays/console_pixels/virtual_console.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

namespace barchart::platform {
namespace {

TEST(VirtualConsole, APseudoTerminalIsNone) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  EXPECT_FALSE(OnVirtualConsole(slave));
  EXPECT_EQ(VirtualConsoleNumber(slave), 0);
  EXPECT_EQ(ActiveVirtualConsole(slave), 0);
  close(master);
  close(slave);
  EXPECT_FALSE(OnVirtualConsole(-1));
  EXPECT_EQ(VirtualConsoleNumber(-1), 0);
}

}  // namespace
}  // namespace barchart::platform
