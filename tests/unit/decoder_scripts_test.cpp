// The key decoder's behaviour as scripts: bytes with their times in; keys,
// Breaks and answers out. Each script is a few lines:
//
//   await 2000          the terminal was asked at 0: an answer may begin
//                       until 2000 ms
//   push 10 "\x1b[A"    these bytes arrive at 10 ms
//   time 60             nothing more arrived until 60 ms
//   chars "ab"          the last line in gave these character keys,
//   char 1b             this character key,
//   scan 48             this key without a character (its scan code),
//   break               the Break,
//   attributes 62 4     the attributes answer,
//   pixels area 312 480 a pixel size (area or cell; height, width);
//   deadline 60         when the decoder asks to be woken next (or none);
//   begun yes           whether an answer has begun (yes or no).
//   # a note            read by people only.
//
// Every key, Break and answer a line in gives must be written after it, in
// order: a line in with nothing written after it gave nothing (what it
// brought was dropped). The times are the ones the program documents: an Esc
// waits 50 ms, an answer may begin up to 1 s past its due time and a begun
// one is held 1 s from its last byte past that.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/key_decoder.h"

namespace barchart::platform {
namespace {

// One call on the sink, written as a script writes it.
class ScriptSink : public KeySink {
 public:
  // A key with a character is written by its character alone; the scan code is written only when
  // the code is 0, as for Ctrl-@, which the scripts expect as "scan 03". The int makes the stream
  // write a number, and hex has no leading zeros: Enter is "char d".
  void OnKey(Key key) override {
    std::ostringstream line;
    if (key.code != 0)
      line << "char " << std::hex << int{key.code};
    else
      line << "scan " << std::hex << int{key.scan};
    events.push_back(line.str());
  }
  void OnBreak() override { events.emplace_back("break"); }
  // Only the first count parameters are written, in decimal. An answer without any is the bare
  // word "attributes", and a parameter left empty counts as 0: the scripts expect "attributes 1 0
  // 2" for ESC [?1;;2c.
  void OnDeviceAttributes(const DeviceAttributes& attributes) override {
    std::string line = "attributes";
    for (std::size_t i = 0; i < attributes.count; ++i) line += ' ' + std::to_string(attributes.params[i]);
    events.push_back(line);
  }
  // Height comes before width, the order in which the terminal sends them: ESC [4;312;480t becomes
  // "pixels area 312 480".
  void OnPixelSize(const PixelSizeReport& report) override {
    events.push_back(std::string("pixels ") + (report.of == PixelSizeReport::Of::kTextArea ? "area " : "cell ") +
                     std::to_string(report.height) + ' ' + std::to_string(report.width));
  }
  // In the order of the calls; ScriptRun matches them by position and empties the list before the
  // next line in.
  std::vector<std::string> events;
};

// The bytes of a quoted script string: \xNN, \r, \t, \n, \\ and \" escaped.
std::string Unquote(std::string_view quoted) {
  std::string bytes;
  // The outermost quotes bound the bytes, so an escaped quote between them does not end the
  // string.
  const auto open = quoted.find('"');
  const auto close = quoted.rfind('"');
  EXPECT_TRUE(open != quoted.npos && close > open) << "no quoted bytes: " << quoted;
  // The expectation above only records a failure and goes on, so the function must leave by itself
  // before it uses positions that were not found.
  if (open == quoted.npos || close <= open) return bytes;
  // The scripts are raw strings, so the escapes arrive here as typed. A backslash with nothing
  // after it before the closing quote stands for itself.
  for (std::size_t i = open + 1; i < close; ++i) {
    if (quoted[i] != '\\' || i + 1 >= close) {
      bytes += quoted[i];
    } else if (quoted[i + 1] == 'x' && i + 3 < close) {
      // Exactly two digits are taken, unlike in a C++ literal, where a hex escape runs on: "\xc3a"
      // is the byte C3h and then the letter a.
      bytes += static_cast<char>(std::stoi(std::string(quoted.substr(i + 2, 2)), nullptr, 16));
      // Moves to the second digit; the loop's own step then leaves the escape.
      i += 3;
    } else {
      const char escaped = quoted[++i];
      // What is not r, t or n stands for itself, which covers the escaped backslash and the
      // escaped quote.
      bytes += escaped == 'r' ? '\r' : escaped == 't' ? '\t' : escaped == 'n' ? '\n' : escaped;
    }
  }
  return bytes;
}

// Runs one script; every failure names its line.
class ScriptRun {
 public:
  // Sorts a line by its first word. Lines in feed the decoder, queries look at its state, and what
  // is left is taken as the text of an expected event, so a misspelt verb fails as an event that
  // did not come.
  void Line(std::string_view line, int number) {
    SCOPED_TRACE(testing::Message() << "script line " << number << ": " << line);
    std::istringstream words{std::string(line)};
    std::string verb;
    words >> verb;
    // The empty line that follows the opening of each raw string ends here too.
    if (verb.empty() || verb[0] == '#') return;
    if (verb == "push" || verb == "time" || verb == "await") return In(verb, words, line);
    // Queries neither take events nor drop them, so they may stand before, between or after the
    // events expected of the same line in.
    if (verb == "deadline" || verb == "begun") return Query(verb, words);
    if (verb == "chars") {
      // One expected event for each byte: chars "ab" is the same as "char 61" and then "char 62".
      // The cast to an unsigned byte keeps bytes from 80h up from turning into negative numbers.
      for (char ch : Unquote(line)) Expect(std::string("char ").append(Hex(static_cast<std::uint8_t>(ch))));
      return;
    }
    Expect(Normal(line));
  }
  // The last line in has no other after it to check for leftovers, so without this call a surplus
  // key at the end of a script would pass unnoticed.
  void End() { AllTaken(); }

 private:
  static std::string Hex(std::uint8_t byte) {
    std::ostringstream out;
    out << std::hex << int{byte};
    return out.str();
  }
  // "char 1B" and "char 1b" alike; one blank between words.
  static std::string Normal(std::string_view line) {
    // Works in three steps: split at blanks, lower the case, then rewrite the number. "scan 0F"
    // becomes "scan 0f", is read as 15 and ends as "scan f", as the sink has it. Only char and
    // scan lines are hex; the numbers of attributes and pixels lines stay as typed.
    std::istringstream words{std::string(line)};
    std::string word, out;
    while (words >> word) {
      if (!out.empty()) out += ' ';
      // tolower is undefined for negative values other than EOF, hence the unsigned char.
      for (char& ch : word) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      out += word;
    }
    // Hex numbers as the sink writes them, without leading zeros.
    if (out.rfind("char ", 0) == 0 || out.rfind("scan ", 0) == 0)
      out = out.substr(0, 5) + Hex(static_cast<std::uint8_t>(std::stoi(out.substr(5), nullptr, 16)));
    return out;
  }
  // Settles the events of the line in before, then makes the decoder calls of this one. An event
  // left over is therefore reported under the line that starts now, though an earlier one gave it.
  void In(const std::string& verb, std::istringstream& words, std::string_view line) {
    AllTaken();
    std::uint64_t at = 0;
    words >> at;
    if (verb == "push") {
      // The bytes go in singly but share one time, so no time passes within a push. No Timeout is
      // called ahead of a late push: after "push 100" of an Esc and "push 150" of an a, the
      // decoder itself must see that the 50 ms are over.
      for (char ch : Unquote(line)) decoder_.Push(static_cast<std::uint8_t>(ch), at, sink_);
    } else if (verb == "time") {
      // The time is passed on even when it lies before the deadline, which lets a script show that
      // nothing happens early: "time 149" gives no key for an Esc due at 150.
      decoder_.Timeout(at, sink_);
    } else {
      // The time is the latest at which an answer may begin, not a duration. The scripts give it
      // before the bytes it is to affect.
      decoder_.AwaitAnswers(at);
    }
  }
  // Compares as text, so a failure shows the words of the script. A deadline is an absolute time
  // in milliseconds on the script's own clock, or "none" when the decoder has nothing to wait for.
  void Query(const std::string& verb, std::istringstream& words) {
    std::string value;
    words >> value;
    if (verb == "begun") {
      EXPECT_EQ(decoder_.AnswerBegun() ? "yes" : "no", value);
      return;
    }
    const std::optional<std::uint64_t> deadline = decoder_.Deadline();
    EXPECT_EQ(deadline ? std::to_string(*deadline) : "none", value);
  }
  // Takes the next event even when it differs, so one wrong key costs one failure and the events
  // after it still line up with their lines. When the events have run out nothing is taken and the
  // expectation itself is the failure.
  void Expect(const std::string& event) {
    if (taken_ < sink_.events.size())
      EXPECT_EQ(sink_.events[taken_++], event);
    else
      ADD_FAILURE() << "expected " << event << ", nothing more came out";
  }
  // What has not been taken by now was not in the script, and each such event is a failure of its
  // own. The list and the index into it are reset together; an index kept from the old list would
  // skip the first events of the new one.
  void AllTaken() {
    for (; taken_ < sink_.events.size(); ++taken_) ADD_FAILURE() << "unexpected " << sink_.events[taken_];
    sink_.events.clear();
    taken_ = 0;
  }

  // One decoder for the whole script, so a pending Esc, a sequence half read or an awaited answer
  // carries over from line to line.
  KeyDecoder decoder_;
  ScriptSink sink_;
  // Index of the first event not yet matched; it does not exceed the number of events.
  std::size_t taken_ = 0;
};

// The text is read line by line when the script runs. Both pointers refer to string literals, so
// copying a Script as a test parameter is cheap and leaves nothing dangling.
struct Script {
  const char* name;
  const char* text;
};
// GoogleTest finds this by the argument's namespace when it prints a parameter. Without it, the
// struct would be shown as raw bytes.
void PrintTo(const Script& script, std::ostream* out) { *out << script.name; }

// Starts each script with a new decoder and an empty sink, so scripts do not depend on their
// order. The failures are nonfatal, so a script runs to its end and reports what else is wrong.
void RunScript(const Script& script) {
  SCOPED_TRACE(script.name);
  ScriptRun run;
  std::istringstream lines(script.text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) run.Line(line, number);
  run.End();
}

// The scripts: one behaviour each, named as a test.
// clang-format off
const Script kScripts[] = {
{"PlainCharacters", R"s(
push 0 "aZ 9~"
chars "aZ 9~"
)s"},
{"Utf8IsStoredAsCodePage437", R"s(
push 0 "\xc3\xa9\xe2\x96\x80\xc3\xbc"
char 82
char df
char 81
)s"},
{"Utf8ThatCodePage437CannotStoreIsAQuestionMark", R"s(
push 0 "\xe2\x82\xac\xf0\x9f\x98\x80"
chars "??"
)s"},
{"EachInvalidUtf8ByteIsAQuestionMark", R"s(
push 0 "\x80\xc0\xaf\xff\xed\xa0\x80x"
chars "???????x"
)s"},
{"Utf8CutShortIsAQuestionMarkAndTheNextByteReadAlone", R"s(
push 0 "\xe2\x82a"
chars "?a"
push 10 "\xc3"
deadline 60
time 59
time 60
chars "?"
deadline none
)s"},
{"ControlCodesAreTheirKeys", R"s(
push 0 "\x01\t\r\x1a"
char 01
char 09
char 0d
char 1a
push 0 "\x00"
scan 03
)s"},
{"BothEraseKeysAreBackspace", R"s(
push 0 "\x7f\x08"
char 08
char 08
)s"},
{"CtrlBackslashIsTheBreak", R"s(
push 0 "a\x1cb"
char 61
break
char 62
push 10 "\x1b[1;\x1c5A"
break
scan 8d
)s"},
{"ALoneEscIsTheEscKeyAt50Ms", R"s(
push 100 "\x1b"
deadline 150
time 149
time 150
char 1b
deadline none
)s"},
{"EscAndAByteWithin50MsIsAlt", R"s(
push 0 "\x1b"
push 49 "a"
scan 1e
push 100 "\x1b"
push 150 "a"
char 1b
char 61
)s"},
{"AltChords", R"s(
push 0 "\x1bA\x1bq\x1b1\x1b\r\x1b\x7f\x1b\t\x1b "
scan 1e
scan 10
scan 78
scan 1c
scan 0e
scan a5
scan 39
push 0 "\x1ba\x1bz\x1bm\x1b9\x1b0\x1b!\x1b-\x1b="
scan 1e
scan 2c
scan 32
scan 80
scan 81
scan 78
scan 82
scan 83
push 0 "\x1b;\x1b/\x1b\\\x1b\x08"
scan 27
scan 35
scan 2b
scan 0e
)s"},
{"AltEsc", R"s(
push 10 "\x1b\x1b"
time 60
scan 01
push 100 "\x1b\x1bx"
scan 01
char 78
)s"},
{"AltChordsThePcHasNoCodeFor", R"s(
push 0 "\x1b\x01\x1b\xc3\xa9\x1b\xff"
scan 00
scan 00
scan 00
# a character cut short is read alone after it
push 10 "\x1b\xc3a"
scan 00
char 61
)s"},
{"CsiAndSs3Keys", R"s(
push 0 "\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[F\x1b[E\x1b[Z\x1b[1A"
scan 48
scan 50
scan 4d
scan 4b
scan 47
scan 4f
scan 4c
scan 0f
scan 48
push 0 "\x1bOA\x1bOB\x1bOC\x1bOD\x1bOH\x1bOF\x1bOE"
scan 48
scan 50
scan 4d
scan 4b
scan 47
scan 4f
scan 4c
push 0 "\x1b[2~\x1b[3~\x1b[5~\x1b[6~\x1b[1~\x1b[4~\x1b[7~\x1b[8~"
scan 52
scan 53
scan 49
scan 51
scan 47
scan 4f
scan 47
scan 4f
)s"},
{"FunctionKeys", R"s(
push 0 "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~\x1b[17~"
scan 3b
scan 3c
scan 3d
scan 3e
scan 3f
scan 40
push 0 "\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~"
scan 41
scan 42
scan 43
scan 44
scan 85
scan 86
push 0 "\x1bOP\x1bOQ\x1bOR\x1bOS\x1b[P\x1b[Q\x1b[R\x1b[S"
scan 3b
scan 3c
scan 3d
scan 3e
scan 3b
scan 3c
scan 3d
scan 3e
)s"},
{"FunctionKeysWithShift", R"s(
push 0 "\x1b[11;2~\x1b[12;2~\x1b[13;2~\x1b[14;2~\x1b[15;2~\x1b[17;2~"
scan 54
scan 55
scan 56
scan 57
scan 58
scan 59
push 0 "\x1b[18;2~\x1b[19;2~\x1b[20;2~\x1b[21;2~\x1b[23;2~\x1b[24;2~"
scan 5a
scan 5b
scan 5c
scan 5d
scan 87
scan 88
push 0 "\x1b[1;2P\x1b[1;2Q\x1b[1;2R\x1b[1;2S\x1bO2P\x1bO2Q\x1bO2R\x1bO2S"
scan 54
scan 55
scan 56
scan 57
scan 54
scan 55
scan 56
scan 57
)s"},
{"FunctionKeysWithCtrl", R"s(
push 0 "\x1b[11;5~\x1b[12;5~\x1b[13;5~\x1b[14;5~\x1b[15;5~\x1b[17;5~"
scan 5e
scan 5f
scan 60
scan 61
scan 62
scan 63
push 0 "\x1b[18;5~\x1b[19;5~\x1b[20;5~\x1b[21;5~\x1b[23;5~\x1b[24;5~"
scan 64
scan 65
scan 66
scan 67
scan 89
scan 8a
push 0 "\x1b[1;5P\x1b[1;5Q\x1b[1;5R\x1b[1;5S"
scan 5e
scan 5f
scan 60
scan 61
)s"},
{"FunctionKeysWithAlt", R"s(
push 0 "\x1b[11;3~\x1b[12;3~\x1b[13;3~\x1b[14;3~\x1b[15;3~\x1b[17;3~"
scan 68
scan 69
scan 6a
scan 6b
scan 6c
scan 6d
push 0 "\x1b[18;3~\x1b[19;3~\x1b[20;3~\x1b[21;3~\x1b[23;3~\x1b[24;3~"
scan 6e
scan 6f
scan 70
scan 71
scan 8b
scan 8c
push 0 "\x1b[1;3P\x1b[1;3Q\x1b[1;3R\x1b[1;3S"
scan 68
scan 69
scan 6a
scan 6b
)s"},
{"Modifiers", R"s(
push 0 "\x1b[1;5A\x1b[1;3A\x1b[1;2A\x1b[1;7A\x1b[1;9A\x1b[1;1A\x1b[3;~"
scan 8d
scan 98
scan 48
scan 98
scan 98
scan 48
scan 53
push 0 "\x1b[1;4A\x1b[1;6A\x1b[1;8A\x1b[3;2~"
scan 98
scan 8d
scan 98
scan 53
push 0 "\x1b[15;2~\x1b[24;6~\x1b[1;3E\x1bO5A\x1bO2P\x1b[1;5:1A"
scan 58
scan 8a
scan 4c
scan 8d
scan 54
scan 8d
)s"},
{"CtrlCursorAndEditingKeys", R"s(
push 0 "\x1b[1;5A\x1b[1;5B\x1b[1;5C\x1b[1;5D\x1b[1;5H\x1b[1;5F\x1b[1;5E"
scan 8d
scan 91
scan 74
scan 73
scan 77
scan 75
scan 8f
push 0 "\x1b[2;5~\x1b[3;5~\x1b[5;5~\x1b[6;5~"
scan 92
scan 93
scan 84
scan 76
)s"},
{"AltCursorAndEditingKeys", R"s(
push 0 "\x1b[1;3A\x1b[1;3B\x1b[1;3C\x1b[1;3D\x1b[1;3H\x1b[1;3F\x1b[1;3E"
scan 98
scan a0
scan 9d
scan 9b
scan 97
scan 9f
scan 4c
push 0 "\x1b[2;3~\x1b[3;3~\x1b[5;3~\x1b[6;3~"
scan a2
scan a3
scan 99
scan a1
)s"},
{"AnEscBeforeASequenceIsAlt", R"s(
push 0 "\x1b\x1b[A\x1b\x1bOP\x1b\x1b[3~"
scan 98
scan 68
scan a3
)s"},
{"RxvtFinals", R"s(
push 0 "\x1b[a\x1bOd\x1b[3^\x1b[5@\x1b[11^\x1b[2$"
scan 48
scan 73
scan 93
scan 84
scan 5e
push 10 "\x1b[3;5^x"
chars "x"
)s"},
{"LinuxConsoleFunctionKeys", R"s(
push 0 "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E"
scan 3b
scan 3c
scan 3d
scan 3e
scan 3f
push 0 "\x1b\x1b[[B"
scan 69
push 0 "\x1b[[Zx"
chars "Zx"
push 0 "\x1b[["
time 50
push 60 "\x1b[1[A"
chars "A"
)s"},
{"ApplicationKeypad", R"s(
push 0 "\x1bOp\x1bOq\x1bOr\x1bOs\x1bOt\x1bOu\x1bOv\x1bOw\x1bOx\x1bOy"
chars "0123456789"
push 0 "\x1bOM\x1bOk\x1bOm\x1bOn\x1bOj\x1bOo"
chars "\r+-.*/"
# its Enter is no mouse report: the bytes after it are keys as typed
push 0 "\x1bOM *%x"
chars "\r *%x"
push 0 "\x1bOr\x1bOM\x1bOu\x1bOM"
chars "2\r5\r"
push 0 "\x1b\x1bOq\x1bO2px"
scan 78
chars "x"
)s"},
{"UnknownSequencesAreDroppedWhole", R"s(
push 0 "\x1b[99~\x1b[~\x1b[5X\x1b[I\x1b[<0;10;20M\x1b[>1;10;0c\x1b[62;4c"
push 0 "\x1b[?1A\x1b[1 q\x1b[1;5;1A\x1b[5A\x1b[1;17A\x1bOz\x1b[1;99999999999999999999Ax"
chars "x"
push 0 "\x1b[ 1A\x1b[1?Ax"
chars "x"
# the Linux console's form with a letter it has no key for: the letter is read afresh
push 0 "\x1b[[Zx"
chars "Zx"
# X10 mouse reports: CSI M, then button, column and row as raw bytes
push 0 "\x1b[M *%2"
chars "2"
push 0 "\x1b[M#\xe9\xa0x"
chars "x"
push 0 "\x1b[M\x1b\x1c\x7fx"
chars "x"
push 0 "\x1b[M *%\x1b[M#*%x"
chars "x"
)s"},
{"UnfinishedSequencesAreDroppedAt50Ms", R"s(
push 0 "\x1b[1;5"
deadline 50
time 50
push 100 "\x1bO"
time 150
push 200 "\x1b[M *"
time 250
push 300 "x"
chars "x"
)s"},
{"ControlBytesInsideASequence", R"s(
push 0 "\x1b[1;\t5A\x1b[3\x7f~\x1b[1;5\x1b[B\x1b[1;5\x18A\x1b[1\xc3\xa9"
char 09
scan 8d
scan 53
scan 50
char 18
char 41
char 82
)s"},
{"StringsAreDropped", R"s(
push 0 "\x1b_Gi=1;OK\x1b\\\x1bP1$r0m\x1b\\\x1b]11;rgb:0/0/0\x07\x1b]0;t\x1b\\x"
chars "x"
push 10 "\x1b^pm\x1b\\\x1bXsos\x1b\\\x1b_a\r\t\x1c\x7fb\x1b\\y"
break
chars "y"
push 20 "\x1bPabc\x1b[A\x1b]abc\x1az"
scan 48
char 1a
chars "z"
push 30 "\x1b_abc"
deadline 80
time 80
)s"},
{"X10MouseReportsAreDroppedWhole", R"s(
push 0 "\x1b[M *%2\x1b[M#\xe9\xa0x\x1b[M\x1b\x1c\x7fy"
chars "2xy"
)s"},
{"AnswersAreNeverKeys", R"s(
push 0 "a\x1b[?62;4cb\x1b[?c\x1b[?1;;2c"
char 61
attributes 62 4
char 62
attributes
attributes 1 0 2
push 0 "\x1b[4;312;480t\x1b[6;13;6t\x1b[8;24;80t\x1b[4;312t\x1b[?6;13;6t"
pixels area 312 480
pixels cell 13 6
push 0 "\x1b\x1b[?62c"
char 1b
attributes 62
)s"},
{"AnAnswerAwaitedIsReadHoweverItIsSplit", R"s(
await 2000
push 10 "\x1b[?6"
begun yes
deadline 2000
push 700 "2;4"
push 1500 "c"
attributes 62 4
begun no
)s"},
{"APixelSizeAwaitedIsReadHoweverItIsSplit", R"s(
await 2000
push 10 "\x1b[6"
begun yes
push 310 ";13"
push 900 ";6t"
pixels cell 13 6
)s"},
{"ALoneEscWaitsWhileAnAnswerMayBegin", R"s(
await 2000
push 100 "\x1b"
begun yes
deadline 2000
push 1900 "[?62c"
attributes 62
push 1950 "\x1b"
deadline 2000
time 2000
char 1b
)s"},
{"ALoneEscAwaitedAndAByteLate", R"s(
await 2000
push 100 "\x1b"
push 700 "a"
char 1b
char 61
push 800 "\x1b"
push 820 "a"
scan 1e
)s"},
{"AnEscJustBeforeTheLatestStartWaitsTheGrace", R"s(
await 2000
push 1990 "\x1b"
deadline 2990
time 2989
time 2990
char 1b
)s"},
{"OtherSequencesKeepTheEscTimeoutWhileAwaited", R"s(
await 2000
push 100 "\x1b[1;5"
begun no
deadline 150
time 150
push 200 "\x1b[6;5~\x1bp"
scan 76
scan 19
)s"},
{"AfterTheAttributesNothingIsAwaited", R"s(
await 2000
push 100 "\x1b[?62c"
attributes 62
push 200 "\x1b"
begun no
deadline 250
time 250
char 1b
)s"},
{"AnAnswerBegunLateIsAnyOtherSequence", R"s(
await 2000
push 2010 "\x1b[?6"
begun no
push 2040 "2c"
attributes 62
push 3000 "\x1b[?6"
push 3070 "2c"
chars "2c"
)s"},
{"TheGraceCountsFromEachByte", R"s(
await 2000
push 1900 "\x1b[?62"
push 2800 ";4"
deadline 3800
push 3700 ";22"
push 4600 "c"
attributes 62 4 22
)s"},
{"AnAnswerCutPastTheGraceIsDropped", R"s(
await 2000
push 1990 "\x1b[?6"
deadline 2990
time 2990
begun no
push 3000 "2c"
chars "2c"
)s"},
{"AnAnswerCutAndNeverEndedIsDroppedAtTheLatestStart", R"s(
await 2000
push 990 "\x1b[?62"
deadline 2000
time 2000
push 2400 "7"
chars "7"
)s"},
{"AnAnswerTooLongIsDroppedWithWhatGoesOnWithIt", R"s(
await 2000
push 10 "\x1b[?62;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1"
push 10 "1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1"
begun no
push 500 ";1;1"
deadline 2000
push 1000 "c"
push 1010 "5\r"
chars "5\r"
)s"},
};
// clang-format on

class DecoderScript : public testing::TestWithParam<Script> {};

// Runs once for each entry of the table, as a test of its own: a failing script does not keep the
// others from running, and one can be picked by its name.
TEST_P(DecoderScript, GivesWhatItSays) { RunScript(GetParam()); }

// The script's name becomes the last part of the test's name, so it must be unique in the table
// and hold only letters, digits and underscores, or GoogleTest refuses it.
INSTANTIATE_TEST_SUITE_P(Scripts, DecoderScript, testing::ValuesIn(kScripts),
                         [](const testing::TestParamInfo<Script>& script) { return std::string(script.param.name); });

// The runner itself: a script that says the wrong thing fails.
TEST(DecoderScriptRunner, FailsAScriptThatSaysOtherwise) {
  // Ordinary literals, not raw ones, so the backslash of an escape is doubled to reach Unquote as
  // a single one. Each entry trips a different check: a leftover found by End, an event that never
  // came, a mismatch, and a query, as an Esc at 0 is due at 50 and not 51.
  const Script wrong[] = {
      {"a key too many", "push 0 \"ab\"\nchars \"a\"\n"},
      {"a key missing", "push 0 \"a\"\nchars \"ab\"\n"},
      {"another key", "push 0 \"\\x1b[A\"\nscan 50\n"},
      {"a deadline wrong", "push 0 \"\\x1b\"\ndeadline 51\n"},
  };
  // Passes only if the script gives exactly one nonfatal failure, so each entry may be wrong in
  // one place only. In the first, "char 61" is matched and the leftover "char 62" is that one
  // failure.
  for (const Script& script : wrong) EXPECT_NONFATAL_FAILURE(RunScript(script), "");
}

}  // namespace
}  // namespace barchart::platform
