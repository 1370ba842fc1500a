// The answer line editor, the line reader and the number syntax, driven by
// scripted keys as a person would type them.
#include "platform/console/input/text_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace barchart::platform {
namespace {

// Thrown when the script has no more keys: the reader is still waiting.
struct OutOfKeys {};

class ScriptedKeys : public KeySource {
 public:
  ScriptedKeys() = default;
  explicit ScriptedKeys(std::string_view typed) { Type(typed); }

  ScriptedKeys& Type(std::string_view typed) {
    for (char c : typed) keys_.push_back(CharKey(static_cast<std::uint8_t>(c)));
    return *this;
  }
  ScriptedKeys& Press(Key key) {
    keys_.push_back(key);
    return *this;
  }

  Key ReadKey() override {
    if (next_ >= keys_.size()) throw OutOfKeys{};
    return keys_[next_++];
  }
  std::size_t Left() const { return keys_.size() - next_; }

 private:
  std::vector<Key> keys_;
  std::size_t next_ = 0;
};

class RecordingEcho : public EchoSink {
 public:
  void Echo(std::uint8_t ch) override { bytes.push_back(static_cast<char>(ch)); }
  std::string bytes;
};

// One reader for a whole dialogue, as in a run; a table's case starts
// another (Restart), with the I/O error flag as given.
class LineReaderTest : public ::testing::Test {
 protected:
  void Restart(bool io_error = true) {
    reader_ = LineReader();
    echo_.bytes.clear();
    io_error_ = io_error;
  }
  std::int32_t Read(ScriptedKeys& keys) { return reader_.ReadInteger(keys, echo_, io_error_); }
  std::string Line() const { return std::string(reader_.Line()); }
  void ReadLine(ScriptedKeys& keys) { reader_.ReadLine(keys, echo_); }
  // Echo since the last call.
  std::string TakeEcho() {
    std::string out;
    out.swap(echo_.bytes);
    return out;
  }

  LineReader reader_;
  RecordingEcho echo_;
  bool io_error_ = true;
};

// --- Number syntax -----------------------------------------------------------

struct AcceptedAnswer {
  const char* typed;
  std::int32_t value;
  std::uint8_t stored;  // the low 8 bits kept in the column table
};

TEST_F(LineReaderTest, AnswersInDecimalOrHexWithin32BitsAreAcceptedAndKeepTheirLow8Bits) {
  const AcceptedAnswer cases[] = {
      {"0", 0, 0},
      {"256", 256, 0},
      {"261", 261, 5},
      {"300", 300, 44},
      {"-1", -1, 255},
      {"-5", -5, 251},
      {"2147483647", 2147483647, 255},
      {"-2147483648", INT32_MIN, 0},
      {"$1F", 31, 31},
      {"$1f", 31, 31},
      {"$ff", 255, 255},
      {"-$1", -1, 255},
      {"+$10", 16, 16},
      {"$FFFFFFFF", -1, 255},
      {"$000000001", 1, 1},
      {"$80000000", INT32_MIN, 0},
      {"-$80000000", INT32_MIN, 0},
      {"-$FFFFFFFF", 1, 1},
      {"$7fffffff", 2147483647, 255},
      {"+7", 7, 7},
      {"007", 7, 7},
      {"-0", 0, 0},
      {"-$0", 0, 0},
      {"00000000000000000000002147483647", 2147483647, 255},  // 32 characters
  };
  for (const AcceptedAnswer& c : cases) {
    SCOPED_TRACE(c.typed);
    Restart();
    ScriptedKeys keys(std::string(c.typed) + "\r");
    const std::int32_t value = Read(keys);
    EXPECT_FALSE(io_error_);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(static_cast<std::uint8_t>(value), c.stored);
    EXPECT_EQ(ParseNumber(c.typed), c.value);
  }
}

TEST_F(LineReaderTest, AnswersThatAreNoNumberGiveZeroAndAnIoError) {
  const char* const cases[] = {
      "2147483648", "-2147483649", "99999999999", "$100000000", "-$100000000", "$FFFFFFFF0", "12abc",
      "1.5",        "1,5",         "0x10",        "1e3",        "+",           "-",          "$",
      "-$",         "+-5",         "--5",         "5-",         "x",           "$g",         "$-1",
      "$+1",        "5$",          "$1$",         "\xB0",       "1\xB0",       "\xFF",       "+$",
  };
  for (const char* typed : cases) {
    SCOPED_TRACE(typed);
    Restart(false);
    ScriptedKeys keys(std::string(typed) + "\r");
    EXPECT_EQ(Read(keys), 0);
    EXPECT_TRUE(io_error_);
    EXPECT_EQ(ParseNumber(typed), std::nullopt);
  }
  EXPECT_EQ(ParseNumber(""), std::nullopt);
  EXPECT_EQ(ParseNumber(" 5"), std::nullopt);
  EXPECT_EQ(ParseNumber("5 "), std::nullopt);
  EXPECT_EQ(ParseNumber(std::string_view("5\0", 2)), std::nullopt);
}

TEST_F(LineReaderTest, AGoodAnswerAfterABadOneClearsTheIoError) {
  ScriptedKeys keys("x 5\r");
  EXPECT_EQ(Read(keys), 0);
  EXPECT_TRUE(io_error_);
  EXPECT_EQ(Read(keys), 5);
  EXPECT_FALSE(io_error_);
}

// --- The line reader -------------------------------------------------------

TEST_F(LineReaderTest, SeveralAnswersOnOneLineAreReadWithoutWaiting) {
  ScriptedKeys keys("2 40 75\r");
  EXPECT_EQ(Read(keys), 2);
  EXPECT_EQ(keys.Left(), 0u);
  EXPECT_EQ(Read(keys), 40);
  EXPECT_EQ(Read(keys), 75);
  EXPECT_FALSE(io_error_);
  EXPECT_EQ(TakeEcho(), "2 40 75\r\n");
  // The line is used up: the next read waits for a new one.
  EXPECT_THROW(Read(keys), OutOfKeys);
}

TEST_F(LineReaderTest, TheRestOfTheLineStaysUnreadUntilAsked) {
  ScriptedKeys keys("1 5 x\r");
  EXPECT_EQ(Read(keys), 1);
  EXPECT_EQ(Read(keys), 5);
  EXPECT_FALSE(io_error_);
  // The x is still there for a read that asks for it.
  EXPECT_EQ(Read(keys), 0);
  EXPECT_TRUE(io_error_);
}

TEST_F(LineReaderTest, BlankLinesOnlyMoveOnAndTheReadKeepsWaiting) {
  ScriptedKeys keys("\r   \r");
  EXPECT_THROW(Read(keys), OutOfKeys);
  EXPECT_EQ(TakeEcho(), "\r\n   \r\n");

  ScriptedKeys more("\r \r 7\r");
  EXPECT_EQ(Read(more), 7);
  EXPECT_EQ(TakeEcho(), "\r\n \r\n 7\r\n");
}

TEST_F(LineReaderTest, ATokenEndsAfter32CharactersAndTheNextReadBeginsThere) {
  ScriptedKeys keys(std::string(31, '0') + "12\r");
  EXPECT_EQ(Read(keys), 1);
  EXPECT_FALSE(io_error_);
  EXPECT_EQ(Read(keys), 2);
  EXPECT_FALSE(io_error_);

  // The 33rd character need not be a digit to be left for the next read.
  ScriptedKeys letter(std::string(31, '0') + "7x\r");
  EXPECT_EQ(Read(letter), 7);
  EXPECT_FALSE(io_error_);
  EXPECT_EQ(Read(letter), 0);
  EXPECT_TRUE(io_error_);
}

// --- The answer line editor --------------------------------------------------

TEST_F(LineReaderTest, EnterStoresAndShowsTheLineEnd) {
  ScriptedKeys keys("12\r");
  ReadLine(keys);
  EXPECT_EQ(Line(), "12\r\n");
  EXPECT_EQ(TakeEcho(), "12\r\n");
}

TEST_F(LineReaderTest, BackspaceRemovesTheLastCharacterOnlyWhenThereIsOne) {
  for (std::uint8_t erase : {std::uint8_t{0x08}, std::uint8_t{0x13}}) {
    SCOPED_TRACE(static_cast<int>(erase));
    Restart();
    ScriptedKeys keys;
    keys.Press(CharKey(erase)).Type("12").Press(CharKey(erase)).Type("3\r");
    EXPECT_EQ(Read(keys), 13);
    EXPECT_EQ(TakeEcho(), "12\b \b3\r\n");
  }
}

TEST_F(LineReaderTest, EscClearsTheWholeLineFromLineAndScreen) {
  for (std::uint8_t clear : {std::uint8_t{0x1B}, std::uint8_t{0x01}}) {
    SCOPED_TRACE(static_cast<int>(clear));
    {
      Restart();
      ScriptedKeys keys;
      keys.Type("12345").Press(CharKey(clear));
      EXPECT_THROW(ReadLine(keys), OutOfKeys);
      EXPECT_EQ(Line(), "");
      EXPECT_EQ(TakeEcho(), "12345\b \b\b \b\b \b\b \b\b \b");
    }
    {
      // On an empty line it does nothing; the line is typed anew after it.
      Restart();
      ScriptedKeys keys;
      keys.Press(CharKey(clear)).Type("12").Press(CharKey(clear)).Type("9\r");
      EXPECT_EQ(Read(keys), 9);
      EXPECT_EQ(TakeEcho(), "12\b \b\b \b9\r\n");
    }
  }
}

TEST_F(LineReaderTest, The127thCharacterIsRefusedSilentlyAndEditingGoesOn) {
  ScriptedKeys keys;
  keys.Type("5").Type(std::string(125, ' ')).Type("7");  // 127 characters
  keys.Press(CharKey(0x08)).Type("8\r");
  EXPECT_EQ(Read(keys), 5);
  EXPECT_EQ(Read(keys), 8);
  EXPECT_EQ(Line(), "5" + std::string(124, ' ') + "8\r\n");
  EXPECT_EQ(TakeEcho(), "5" + std::string(125, ' ') + "\b \b8\r\n");
}

TEST_F(LineReaderTest, ControlCodesOtherThanTheEditingKeysAreIgnored) {
  const std::vector<std::uint8_t> editing = {0x01, 0x04, 0x06, 0x08, 0x0D, 0x13, 0x1B};
  for (int code = 0x01; code < 0x20; ++code) {
    if (std::find(editing.begin(), editing.end(), code) != editing.end()) continue;
    SCOPED_TRACE(code);  // Tab, Ctrl-C, Ctrl-Enter (LF), Ctrl-Z, ...
    Restart();
    ScriptedKeys keys;
    keys.Type("3").Press(CharKey(static_cast<std::uint8_t>(code))).Type("5\r");
    EXPECT_EQ(Read(keys), 35);
    EXPECT_EQ(TakeEcho(), "35\r\n");
  }
}

TEST_F(LineReaderTest, KeysWithoutACharacterCodeAreIgnoredScanCodeIncluded) {
  // Arrows, F1, Delete, and scan codes that share a number with editing keys
  // (Enter's 1Ch, Backspace's 0Eh, 0Dh, 08h).
  ScriptedKeys keys;
  keys.Type("3");
  for (std::uint8_t scan : {0x4B, 0x48, 0x3B, 0x53, 0x1C, 0x0E, 0x0D, 0x08, 0x1B, 0x06, 0x00})
    keys.Press(ScanKey(scan));
  keys.Type("5\r");
  EXPECT_EQ(Read(keys), 35);
  EXPECT_EQ(TakeEcho(), "35\r\n");
}

TEST_F(LineReaderTest, CharactersFrom80hUpAreStoredAndShownAsTheyAre) {
  ScriptedKeys keys("\x80\xB0\xFF\r");
  ReadLine(keys);
  EXPECT_EQ(Line(), "\x80\xB0\xFF\r\n");
  EXPECT_EQ(TakeEcho(), "\x80\xB0\xFF\r\n");
}

// --- Recall ------------------------------------------------------------------

// Ctrl-F brings back the rest of the line before (from the cursor on),
// Ctrl-D one character of it; both reach as far as the line has ever been
// long, never past it into older characters.
struct RecallCase {
  const char* name;
  const char* earlier;  // whole lines typed before
  const char* typed;    // the keys of the line read, its Enter where given
  const char* line;     // that line as stored
  const char* echo;     // and as shown
};

class RecallTest : public LineReaderTest, public ::testing::WithParamInterface<RecallCase> {};

TEST_P(RecallTest, BringsBackWhatThePreviousLineHadThere) {
  const RecallCase& c = GetParam();
  ScriptedKeys keys(c.earlier);
  while (keys.Left() > 0) ReadLine(keys);
  TakeEcho();
  keys.Type(c.typed);
  if (std::string_view(c.typed).ends_with('\r'))
    ReadLine(keys);
  else
    EXPECT_THROW(ReadLine(keys), OutOfKeys);
  EXPECT_EQ(Line(), c.line);
  EXPECT_EQ(TakeEcho(), c.echo);
}

const RecallCase kRecallCases[] = {
    {"OnTheFirstLineThereIsNothing", "",
     "\x04\x06"
     "7\r",
     "7\r\n", "7\r\n"},
    {"CtrlFTheRestOfThePreviousLine", "345\r", "12\x06\r", "125\r\n", "125\r\n"},
    {"CtrlDOneCharacter", "345\r", "\x04", "3", "3"},
    {"CtrlDTwoCharacters", "345\r", "\x04\x04", "34", "34"},
    {"CtrlDThreeCharacters", "345\r", "\x04\x04\x04", "345", "345"},
    {"CtrlDNoFurtherThanTheLineEnd", "345\r", "\x04\x04\x04\x04", "345", "345"},
    {"CharactersRemovedFromTheCurrentLine", "", "1234\b\b\b\x04\x06\r", "1234\r\n", "1234\b \b\b \b\b \b234\r\n"},
    // After Esc too: the rest of the previous line comes back with them.
    {"CharactersClearedByEsc", "1234\r", "98\x1b\x06\r", "9834\r\n", "98\b \b\b \b9834\r\n"},
    // The buffer after two lines: "5\r\n456789\r\n". The next line may recall
    // up to the previous line's end, or as far as it grew itself, never into
    // the stale characters beyond.
    {"NoFurtherThanThePreviousLineEnd", "123456789\r5\r", "\x06\r", "5\r\n", "5\r\n"},
    {"NoFurtherThanTheLineHasGrown", "123456789\r5\r\x06\r", "abcd\b\b\b\x06\r", "abcd\r\n",
     "abcd\b \b\b \b\b \bbcd\r\n"},
};
INSTANTIATE_TEST_SUITE_P(LineReader, RecallTest, ::testing::ValuesIn(kRecallCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace barchart::platform
