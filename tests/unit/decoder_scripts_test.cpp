// The key decoder's behaviour as scripts, one behaviour a file in
// decoder_scripts/: bytes with their times in; keys, Breaks and answers out.
// Each script is a few lines:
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
// one is held 1 s from its last byte past that. A failure names the file
// and the line, and the keys by name (Alt-F1, Shift-Up, Esc, 'a').
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/input/key_decoder.h"

namespace barchart::platform {
namespace {

// The PC's names of the keys without a character, by scan code: written
// here from the PC's keyboard, not from the program's tables, so that a
// wrong code in those reads as another key.
std::string ScanName(std::uint8_t scan) {
  static const std::array<std::string, 256> kNames = [] {
    std::array<std::string, 256> names{};
    const auto four = [&names](const char* key, std::uint8_t plain, std::uint8_t shift, std::uint8_t ctrl,
                               std::uint8_t alt) {
      names[plain] = key;
      if (shift != 0) names[shift] = std::string("Shift-") + key;
      if (ctrl != 0) names[ctrl] = std::string("Ctrl-") + key;
      if (alt != 0) names[alt] = std::string("Alt-") + key;
    };
    for (int f = 0; f < 10; ++f) {
      const std::string key = "F" + std::to_string(f + 1);
      four(key.c_str(), 0x3B + f, 0x54 + f, 0x5E + f, 0x68 + f);
    }
    four("F11", 0x85, 0x87, 0x89, 0x8B);
    four("F12", 0x86, 0x88, 0x8A, 0x8C);
    four("Up", 0x48, 0, 0x8D, 0x98);
    four("Down", 0x50, 0, 0x91, 0xA0);
    four("Right", 0x4D, 0, 0x74, 0x9D);
    four("Left", 0x4B, 0, 0x73, 0x9B);
    four("Keypad-5", 0x4C, 0, 0x8F, 0);
    four("End", 0x4F, 0, 0x75, 0x9F);
    four("Home", 0x47, 0, 0x77, 0x97);
    four("Insert", 0x52, 0, 0x92, 0xA2);
    four("Delete", 0x53, 0, 0x93, 0xA3);
    four("PageUp", 0x49, 0, 0x84, 0x99);
    four("PageDown", 0x51, 0, 0x76, 0xA1);
    four("Tab", 0, 0x0F, 0x94, 0xA5);
    const auto alt_row = [&names](std::string_view keys, std::uint8_t first) {
      for (std::size_t i = 0; i < keys.size(); ++i) names[first + i] = std::string("Alt-") + keys[i];
    };
    alt_row("QWERTYUIOP[]", 0x10);
    alt_row("ASDFGHJKL;'`", 0x1E);
    alt_row("\\ZXCVBNM,./", 0x2B);
    alt_row("1234567890-=", 0x78);
    names[0x39] = "Alt-Space";
    names[0x1C] = "Alt-Enter";
    names[0x0E] = "Alt-Backspace";
    names[0x01] = "Alt-Esc";
    names[0x03] = "Ctrl-2";
    names[0x00] = "a key without a code";
    return names;
  }();
  if (!kNames[scan].empty()) return kNames[scan];
  std::ostringstream unknown;
  unknown << "scan code " << std::hex << int{scan} << 'h';
  return unknown.str();
}

// A character key as a person names it: Esc, Enter, Ctrl-A, 'a'.
std::string CharName(std::uint8_t code) {
  switch (code) {
    case 0x1B: return "Esc";
    case 0x0D: return "Enter";
    case 0x09: return "Tab";
    case 0x08: return "Backspace";
    default: break;
  }
  if (code < 0x20) return std::string("Ctrl-") + static_cast<char>('A' + code - 1);
  if (code < 0x7F) return std::string("'") + static_cast<char>(code) + "'";
  std::ostringstream other;
  other << "character " << std::hex << int{code} << 'h';
  return other.str();
}

// A line of what comes out as a person reads it: keys by name.
std::string Named(const std::string& event) {
  const bool is_char = event.rfind("char ", 0) == 0;
  if (!is_char && event.rfind("scan ", 0) != 0) return event;
  const auto value = static_cast<std::uint8_t>(std::stoi(event.substr(5), nullptr, 16));
  return (is_char ? CharName(value) : ScanName(value)) + " (" + event + ")";
}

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

// Where a script's line is, for its failures.
struct Place {
  std::string file;
  int line = 0;
};

// The bytes of a quoted script string: \xNN, \r, \t, \n, \\ and \" escaped.
std::string Unquote(std::string_view quoted, const Place& at) {
  std::string bytes;
  const auto open = quoted.find('"');
  const auto close = quoted.rfind('"');
  if (open == quoted.npos || close <= open) {
    ADD_FAILURE_AT(at.file.c_str(), at.line) << "no quoted bytes: " << quoted;
    return bytes;
  }
  for (std::size_t i = open + 1; i < close; ++i) {
    if (quoted[i] != '\\' || i + 1 >= close) {
      bytes += quoted[i];
    } else if (quoted[i + 1] == 'x' && i + 3 < close) {
      bytes += static_cast<char>(std::stoi(std::string(quoted.substr(i + 2, 2)), nullptr, 16));
      i += 3;
    } else {
      const char escaped = quoted[++i];
      bytes += escaped == 'r' ? '\r' : escaped == 't' ? '\t' : escaped == 'n' ? '\n' : escaped;
    }
  }
  return bytes;
}

// Runs one script; every failure names its file and line.
class ScriptRun {
 public:
  explicit ScriptRun(std::string file) { at_.file = std::move(file); }

  void Line(std::string_view line, int number) {
    at_.line = number;
    std::istringstream words{std::string(line)};
    std::string verb;
    words >> verb;
    if (verb.empty() || verb[0] == '#') return;
    if (verb == "push" || verb == "time" || verb == "await") return In(verb, words, line);
    if (verb == "deadline" || verb == "begun") return Query(verb, words);
    if (verb == "chars") {
      for (char ch : Unquote(line, at_)) Expect(std::string("char ").append(Hex(static_cast<std::uint8_t>(ch))));
      return;
    }
    Expect(Normal(line));
  }
  void End() { AllTaken(); }

 private:
  static std::string Hex(std::uint8_t byte) {
    std::ostringstream out;
    out << std::hex << int{byte};
    return out.str();
  }
  // "char 1B" and "char 1b" alike; one blank between words.
  static std::string Normal(std::string_view line) {
    std::istringstream words{std::string(line)};
    std::string word, out;
    while (words >> word) {
      if (!out.empty()) out += ' ';
      for (char& ch : word) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      out += word;
    }
    // Hex numbers as the sink writes them, without leading zeros.
    if (out.rfind("char ", 0) == 0 || out.rfind("scan ", 0) == 0)
      out = out.substr(0, 5) + Hex(static_cast<std::uint8_t>(std::stoi(out.substr(5), nullptr, 16)));
    return out;
  }
  void Fail(const std::string& what) { ADD_FAILURE_AT(at_.file.c_str(), at_.line) << what; }
  void In(const std::string& verb, std::istringstream& words, std::string_view line) {
    AllTaken();
    std::uint64_t time = 0;
    words >> time;
    if (verb == "push") {
      for (char ch : Unquote(line, at_)) decoder_.Push(static_cast<std::uint8_t>(ch), time, sink_);
    } else if (verb == "time") {
      decoder_.Timeout(time, sink_);
    } else {
      decoder_.AwaitAnswers(time);
    }
    in_line_ = at_.line;
  }
  void Query(const std::string& verb, std::istringstream& words) {
    std::string value;
    words >> value;
    std::string got;
    if (verb == "begun") {
      got = decoder_.AnswerBegun() ? "yes" : "no";
    } else {
      const std::optional<std::uint64_t> deadline = decoder_.Deadline();
      got = deadline ? std::to_string(*deadline) : "none";
    }
    if (got != value) Fail(verb + " " + got + ", where the script says " + value);
  }
  void Expect(const std::string& event) {
    if (taken_ >= sink_.events.size()) {
      Fail("expected " + Named(event) + ", nothing more came out");
    } else if (sink_.events[taken_] != event) {
      Fail("expected " + Named(event) + ", got " + Named(sink_.events[taken_]));
    }
    ++taken_;
  }
  void AllTaken() {
    for (; taken_ < sink_.events.size(); ++taken_)
      ADD_FAILURE_AT(at_.file.c_str(), in_line_) << "unexpected " << Named(sink_.events[taken_]) << " of this line";
    sink_.events.clear();
    taken_ = 0;
  }

  KeyDecoder decoder_;
  ScriptSink sink_;
  std::size_t taken_ = 0;
  Place at_;
  int in_line_ = 0;
};

void RunScriptText(const std::string& file, const std::string& text) {
  ScriptRun run(file);
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) run.Line(line, number);
  run.End();
}

// The scripts in the folder the build names, by file name.
std::vector<std::filesystem::path> Scripts() {
  std::vector<std::filesystem::path> scripts;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(BARCHART_DECODER_SCRIPTS, error))
    if (entry.path().extension() == ".script") scripts.push_back(entry.path());
  std::sort(scripts.begin(), scripts.end());
  return scripts;
}

class DecoderScript : public testing::TestWithParam<std::filesystem::path> {};

TEST_P(DecoderScript, GivesWhatItSays) {
  std::ifstream file(GetParam());
  ASSERT_TRUE(file) << "cannot read " << GetParam();
  std::ostringstream text;
  text << file.rdbuf();
  RunScriptText(GetParam().string(), text.str());
}

INSTANTIATE_TEST_SUITE_P(Scripts, DecoderScript, testing::ValuesIn(Scripts()),
                         [](const testing::TestParamInfo<std::filesystem::path>& script) {
                           return script.param.stem().string();
                         });

TEST(DecoderScriptRunner, FindsTheScripts) {
  EXPECT_FALSE(Scripts().empty()) << "no scripts in " << BARCHART_DECODER_SCRIPTS;
}

// The runner itself: a script that says the wrong thing fails, at its line
// and with the keys named.
TEST(DecoderScriptRunner, FailsAScriptThatSaysOtherwiseAtItsLineWithTheKeysNamed) {
  struct Wrong {
    const char* text;
    int line;
    const char* message;
  };
  const Wrong wrong[] = {
      {"push 0 \"ab\"\nchars \"a\"\n", 1, "unexpected 'b' (char 62)"},
      {"push 0 \"a\"\nchars \"ab\"\n", 2, "expected 'b' (char 62), nothing more came out"},
      {"push 0 \"\\x1b[A\"\nscan 50\n", 2, "expected Down (scan 50), got Up (scan 48)"},
      {"push 0 \"\\x1b[1;3P\"\n\nscan 69\n", 3, "expected Alt-F2 (scan 69), got Alt-F1 (scan 68)"},
      {"push 0 \"\\x1b\"\ndeadline 51\n", 2, "deadline 50, where the script says 51"},
  };
  for (const Wrong& script : wrong) {
    testing::TestPartResultArray failures;
    {
      const testing::ScopedFakeTestPartResultReporter reporter(
          testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
      RunScriptText("wrong.script", script.text);
    }
    ASSERT_EQ(failures.size(), 1) << script.text;
    const testing::TestPartResult& failure = failures.GetTestPartResult(0);
    EXPECT_STREQ(failure.file_name(), "wrong.script");
    EXPECT_EQ(failure.line_number(), script.line) << script.message;
    EXPECT_NE(std::string(failure.message()).find(script.message), std::string::npos) << failure.message();
  }
}

}  // namespace
}  // namespace barchart::platform
