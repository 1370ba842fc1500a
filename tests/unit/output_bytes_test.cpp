// The console's output bytes: the buffer that never throws, and what the
// terminal has taken of the picture strings.
#include "platform/console/output_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace barchart::platform {
namespace {

TEST(OutputBytes, KeepsEveryByteInOrderPastItsOwnRoom) {
  OutputBytes out;
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    const std::string piece = std::to_string(i) + ",";
    ASSERT_TRUE(out.Append(piece));
    expected += piece;
  }
  EXPECT_EQ(out.View(), expected);
  out.Clear();
  EXPECT_EQ(out.size(), 0u);
  ASSERT_TRUE(out.Append("after"));
  EXPECT_EQ(out.View(), "after");
}

// Each case: the pieces the terminal took, one after another, and what must
// then close the string they break off in.
TEST(PictureStrings, TellsWhatClosesTheStringTheTakenBytesBreakOffIn) {
  const struct {
    const char* name;
    std::vector<std::string> taken;
    std::string closing;
  } cases[] = {
      {"nothing taken", {}, ""},
      {"text and control sequences", {"Bagannin\r\n\x1b[?25l\x1b[H"}, ""},
      {"inside a kitty command", {"\x1b_Gq=2,m=1;AAAA"}, "\x1b\\"},
      {"inside a sixel picture", {"\x1bPq\"1;1;640;480#0;2;0;0;0"}, "\x1b\\"},
      {"the ST's Esc taken, not its backslash", {"\x1b_Gq=2;AAAA\x1b"}, "\\"},
      {"a whole string", {"\x1b_Gq=2;AAAA\x1b\\"}, ""},
      {"strings one after another, the last cut", {"\x1b_Ga;B\x1b\\\x1b_Gb;C\x1b\\\x1b_Gc;D"}, "\x1b\\"},
      {"the introducer split", {"text\x1b", "_Gq=2;AAAA"}, "\x1b\\"},
      {"the ST split", {"\x1bPq#0", "\x1b", "\\"}, ""},
      {"a repeated Esc before the introducer", {"\x1b\x1b_G"}, "\x1b\\"},
      {"an escape sequence after a string", {"\x1b_Ga\x1b\\\x1b[H"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PictureStrings strings;
    for (const std::string& piece : c.taken) strings.Taken(piece);
    EXPECT_EQ(strings.Closing(), c.closing);
  }
}

}  // namespace
}  // namespace barchart::platform
