// The escape strings: what the terminal has taken of them in the console's
// output, and the one syntax the output side and the tokenizer share.
#include "platform/console/output/escape_strings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/console/input/tokenizer.h"

namespace barchart::platform {
namespace {

// Each case: the pieces the terminal took, one after another, and what must
// then close the string they break off in.
TEST(EscapeStrings, TellsWhatClosesTheStringTheTakenBytesBreakOffIn) {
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
      {"inside an OSC string", {"\x1b]1337;File=inline=1:AAAA"}, "\x1b\\"},
      {"an OSC string ended by BEL", {"\x1b]1337;File=:AAAA\x07"}, ""},
      {"an OSC string ended by BEL, another cut", {"\x1b]0;a\x07\x1b]0;", "b"}, "\x1b\\"},
      {"BEL inside an APC string", {"\x1b_Ga;\x07B"}, "\x1b\\"},
      {"an OSC string ended by ST, a BEL after it inside the next string", {"\x1b]0;a\x1b\\\x1bPq\x07#0"}, "\x1b\\"},
      {"inside a PM string", {"\x1b^note"}, "\x1b\\"},
      {"inside an SOS string", {"\x1bXstart"}, "\x1b\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EscapeStrings strings;
    for (const std::string& piece : c.taken) strings.Taken(piece);
    EXPECT_EQ(strings.Closing(), c.closing);
    strings.Taken(std::string(strings.Closing()));
    EXPECT_EQ(strings.Closing(), "") << "what it gives closes the string";
  }
}

class StringEnds : public TokenSink {
 public:
  void OnText(const Text& /*text*/) override {}
  void OnControl(std::uint8_t /*byte*/, bool /*alt*/) override {}
  bool OnSequence(const Sequence& /*sequence*/) override { return true; }
  void OnString(std::uint8_t introducer, std::uint8_t terminator) override {
    ended.push_back({introducer, terminator});
  }
  std::vector<std::pair<std::uint8_t, std::uint8_t>> ended;
};

// The tokenizer reading a string from the terminal and the output side
// following one to the terminal agree on every kind, on where each ends and
// on where it does not.
TEST(EscapeStrings, TheTokenizerAndTheOutputSideShareOneSyntax) {
  for (const char introducer : std::string("PX]^_")) {
    ASSERT_TRUE(escape_string::IsIntroducer(static_cast<std::uint8_t>(introducer)));
    for (const std::string terminator : {"\x1b\\", "\x07"}) {
      SCOPED_TRACE(std::string("introducer ") + introducer + ", terminator " + std::to_string(terminator.back()));
      const std::string string = std::string("\x1b") + introducer + "data";
      Tokenizer tokenizer(control::kBreak, 50);
      StringEnds ends;
      for (const char byte : string + terminator) tokenizer.Push(static_cast<std::uint8_t>(byte), 0, ends);
      EscapeStrings taken;
      taken.Taken(string + terminator);
      const bool ends_here = terminator == "\x1b\\" || introducer == ']';
      EXPECT_EQ(ends.ended.size(), ends_here ? 1u : 0u);
      EXPECT_EQ(taken.Closing().empty(), ends_here);
      EXPECT_EQ(tokenizer.pending().state == Tokenizer::State::kGround, ends_here);
    }
  }
  EXPECT_FALSE(escape_string::IsIntroducer('['));
  EXPECT_FALSE(escape_string::IsIntroducer('O'));
}

}  // namespace
}  // namespace barchart::platform
