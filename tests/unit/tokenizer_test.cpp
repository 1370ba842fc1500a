/*
 * Bytes go one at a time into a Tokenizer, and the tokens it hands to a TokenSink are compared
 * with expected text. Log turns the callbacks into words joined by bars, so a single string checks
 * kind, value and order together. The table test runs whole inputs at time 0 and settles what is
 * left, while the second test passes explicit times and looks at pending() between bytes.
 */
#include "platform/console/input/tokenizer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace barchart::platform {
namespace {

// The Esc timeout the decoder gives it: 50 ms.
constexpr std::uint64_t kEscMs = 50;

// The tokens as text, one word each: "text 61", "text ? alt" (no character),
// "control 1b", "csi ?62;4 c", "ss3 5 A", "console A", "string ] 7".
class Log : public TokenSink {
 public:
  void OnText(const Text& text) override {
    std::string word("text ");
    word.append(text.valid ? Hex(text.code_point) : "?").append(text.alt ? " alt" : "");
    Add(word);
  }
  void OnControl(std::uint8_t byte, bool alt) override {
    std::string word("control ");
    Add(word.append(Hex(byte)).append(alt ? " alt" : ""));
  }
  bool OnSequence(const Sequence& s) override {
    // Indexed by the value of the form, so this order must match the order of the enumerators.
    static constexpr const char* kForms[] = {"csi", "ss3", "console"};
    std::string word = kForms[static_cast<int>(s.form)];
    if (s.alt) word += " alt";
    std::string params;
    if (s.leader != 0) params += static_cast<char>(s.leader);
    for (std::size_t i = 0; i < s.count; ++i) params.append(i > 0 ? ";" : "").append(std::to_string(s.params[i]));
    if (!params.empty()) word += ' ' + params;
    if (s.intermediate != 0) word += std::string(" '") + static_cast<char>(s.intermediate) + "'";
    if (s.malformed) word += " malformed";
    Add(word + ' ' + static_cast<char>(s.final_byte));
    // False refuses a console sequence whose final byte is past E. The refused byte then comes
    // again as text: ESC [ [ Z gives "console Z" and "text 5a", while A is used up.
    return s.form != Sequence::Form::kCsiBracket || s.final_byte <= 'E';
  }
  void OnString(std::uint8_t introducer, std::uint8_t terminator) override {
    Add(std::string("string ") + static_cast<char>(introducer) + ' ' + Hex(terminator));
  }
  std::string words;

 private:
  static std::string Hex(std::uint32_t value) {
    char digits[16];
    // No padding, so byte 07h reads "7". Eight digits and the end mark fit easily.
    std::snprintf(digits, sizeof digits, "%x", value);
    return digits;
  }
  void Add(const std::string& word) { words.append(words.empty() ? "" : " | ").append(word); }
};

std::string Tokens(std::string_view bytes) {
  Tokenizer tokenizer(control::kBreak, kEscMs);
  Log log;
  // Time stands still at 0, so an Esc joins the byte after it however long the input is.
  for (char ch : bytes) tokenizer.Push(static_cast<std::uint8_t>(ch), 0, log);
  // A lone Esc is still held here, and settling is what brings out "control 1b".
  tokenizer.Settle(log);
  return log.words;
}

TEST(TokenizerTest, GivesTheSyntaxAndNoMeaning) {
  // Some rows show bytes that give no token of their own: the three after ESC [ M are swallowed,
  // and 18h ends a string without a string token. A control byte inside a sequence comes out first
  // and the sequence goes on, as the tab in "1;5 A" does.
  const struct {
    std::string_view bytes;
    std::string_view tokens;
  } cases[] = {
      {"a\xc3\xa9\xff", "text 61 | text e9 | text ?"},
      {"\x01\x1c\x7f", "control 1 | control 1c | control 7f"},
      {"\x1b", "control 1b"},
      {"\x1b\x1b", "control 1b alt"},
      {"\x1bx\x1b\r\x1b\xc3\xa9", "text 78 alt | control d alt | text e9 alt"},
      {"\x1b[?62;4c", "csi ?62;4 c"},
      {"\x1b[3;5~\x1b[1 q\x1b[ 1A", "csi 3;5 ~ | csi 1 ' ' q | csi ' ' malformed A"},
      {"\x1b\x1b[A\x1bO5A", "csi alt A | ss3 5 A"},
      {"\x1b[[A\x1b[[Zx", "console A | console Z | text 5a | text 78"},
      {"\x1b[M\x1b\x1c\x7fx", "csi M | text 78"},
      {"\x1b_Gi=1\x1b\\\x1b]0;t\x07\x1bPq\x1b\\", "string _ 5c | string ] 7 | string P 5c"},
      {"\x1b_a\x1c\x18", "control 1c | control 18"},
      {"\x1b[1;\t5A", "control 9 | csi 1;5 A"},
  };
  // PrintToString escapes the control bytes, so a failing input can be read in the report.
  for (const auto& c : cases) EXPECT_EQ(Tokens(c.bytes), c.tokens) << testing::PrintToString(std::string(c.bytes));
}

TEST(TokenizerTest, KeepsTheEscTimeoutItIsGivenAndTellsWhatIsPending) {
  Tokenizer tokenizer(control::kBreak, kEscMs);
  Log log;
  EXPECT_EQ(tokenizer.Push(0x1b, 100, log), Tokenizer::Read::kOther);
  EXPECT_EQ(tokenizer.pending().esc_due, 150u);
  EXPECT_EQ(tokenizer.Push('[', 120, log), Tokenizer::Read::kOther);
  EXPECT_EQ(tokenizer.Push('6', 130, log), Tokenizer::Read::kCollected);
  EXPECT_EQ(tokenizer.pending().began, 100u);
  EXPECT_EQ(tokenizer.pending().bytes, 3u);
  // The timeout counts from the latest byte, 130 + 50, while began stays at the Esc's 100.
  EXPECT_EQ(tokenizer.pending().esc_due, 180u);
  // Its owner drops the rest: up to and with the final byte.
  tokenizer.Skip();
  // The c is the final byte that ends the skipping, so the state is ground again and nothing was
  // logged.
  for (char ch : std::string_view("2;4c")) tokenizer.Push(static_cast<std::uint8_t>(ch), 140, log);
  EXPECT_EQ(tokenizer.pending().state, Tokenizer::State::kGround);
  EXPECT_EQ(log.words, "");
  // An Esc held past its timeout, and a byte after it: the Esc alone.
  tokenizer.Push(0x1b, 200, log);
  // The Esc was due at 250, so at 300 the a is plain text. In time it would have been "text 61
  // alt".
  tokenizer.Push('a', 300, log);
  EXPECT_EQ(log.words, "control 1b | text 61");
}

}  // namespace
}  // namespace barchart::platform
