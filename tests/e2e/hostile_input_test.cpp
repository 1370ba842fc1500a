// Hostile input at the prompt and at the key wait: control bytes, C1 codes,
// broken UTF-8, unfinished escape sequences, terminal strings, answers to
// queries nobody asked, a 10 MB paste, and streams of random bytes from a
// fixed seed. The program must not crash or hang, must end only with one of
// its own exit codes, and nothing typed may ever reach the terminal as
// anything but printable text.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "expectations.h"
#include "pty_harness.h"

namespace barchart::test {
namespace {

using namespace std::string_literals;

constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";

// ------------------------------------------------- what may reach the terminal

// Strictly decodes one UTF-8 character at s[i]; its length, or 0 if invalid.
std::size_t Utf8Length(std::string_view s, std::size_t i, std::uint32_t& cp) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool IsOwnCsi(std::string_view params, char final_byte) {
  static const std::regex kSgr("[0-9;]*");
  static const std::regex kPosition("[0-9]+;[0-9]+");
  const std::string p(params);
  switch (final_byte) {
    case 'm': return std::regex_match(p, kSgr);                    // colours, reset
    case 'H': return p.empty() || std::regex_match(p, kPosition);  // home, cursor to
    case 'J': return p == "2";                                     // clear
    case 'l':
    case 'h': return p == "?25";  // cursor hide/show
    default: return false;
  }
}

// Describes the first byte of the output that is not the program's own: an
// escape sequence it does not send, a control byte other than CR, LF and BS,
// broken UTF-8, or a C1 code. Before graphics open, no escape at all but
// detection's queries at the very start.
std::string Foreign(std::string_view raw) {
  raw = WithoutStartupQueries(raw);
  const std::size_t graphics = raw.find(kClearScreen);
  auto at = [&](std::size_t i) {
    const std::size_t from = i < 16 ? 0 : i - 16;
    std::string context;
    for (char ch : raw.substr(from, 40)) {
      const auto b = static_cast<unsigned char>(ch);
      if (b >= 0x20 && b < 0x7F) {
        context += ch;
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", b);
        context += hex;
      }
    }
    return " at byte " + std::to_string(i) + ": ..." + context + "...";
  };
  for (std::size_t i = 0; i < raw.size();) {
    const auto b = static_cast<unsigned char>(raw[i]);
    if (b == 0x1B) {
      if (i < graphics) return "an escape sequence during the dialogue" + at(i);
      if (i + 1 >= raw.size()) return "a lone ESC" + at(i);
      const char kind = raw[i + 1];
      if (kind == '_' || kind == 'P') {
        const std::size_t end = raw.find("\x1b\\", i + 2);
        if (end == std::string_view::npos) return "an unterminated string" + at(i);
        const std::string_view body = raw.substr(i, end - i);
        if (!body.starts_with("\x1b_G") && !body.starts_with("\x1bP0;1;0q")) return "a foreign string" + at(i);
        for (char ch : body.substr(2))
          if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) > 0x7E)
            return "a control byte inside a picture string" + at(i);
        i = end + 2;
        continue;
      }
      if (kind != '[') return "a foreign escape" + at(i);
      std::size_t j = i + 2;
      while (j < raw.size() && static_cast<unsigned char>(raw[j]) >= 0x30 && static_cast<unsigned char>(raw[j]) <= 0x3F)
        ++j;
      if (j >= raw.size() || !IsOwnCsi(raw.substr(i + 2, j - i - 2), raw[j])) return "a foreign CSI" + at(i);
      i = j + 1;
      continue;
    }
    if (b < 0x20 || b == 0x7F) {
      if (b != '\r' && b != '\n' && b != '\b') return "a control byte" + at(i);
      ++i;
      continue;
    }
    std::uint32_t cp = 0;
    const std::size_t n = Utf8Length(raw, i, cp);
    if (n == 0) return "broken UTF-8" + at(i);
    if (cp >= 0x80 && cp <= 0x9F) return "a C1 code" + at(i);
    i += n;
  }
  return "";
}

TEST(HostileOutputScan, FindsWhatIsNotTheProgramsOwn) {
  // The scanner itself, on outputs made up for it.
  const std::string open = "\x1b[H\x1b[2J\x1b[?25l";
  EXPECT_EQ(Foreign(std::string(kStartupQueries) + "Bagannin\r\n12\b \b?\xE2\x95\x9A\r\n" + open +
                    "\x1b[1;2H\x1b[38;5;4m\xE2\x96\x80\x1b[0m"),
            "");
  EXPECT_EQ(Foreign(open + "\x1b_Ga=T,q=2;AAAA\x1b\\\x1bP0;1;0q#1!5~\x1b\\"), "");
  for (const std::string& bad : {"a\x1b[31mb"s, "a\x1b[c"s, open + "\x1b[c", open + "\x1b]0;x\x07", open + "\x1b[6n",
                                 "a\x07"s, "a\x9b"s, "a\xC2\x9B"s, "a\xC0\xAF"s, open + "\x1bPq\x1b\\", "\x7F"s})
    EXPECT_NE(Foreign(bad), "") << bad;
}

// ------------------------------------------------------------ the runs

enum class Phase { kPrompt, kKeyWait };

// Whether the program has begun one of its ends, by what it wrote.
bool Ending(std::string_view output) {
  for (std::string_view sign : {"\x1b[?25h", "Runtime error", "^C\r\n"})
    if (output.find(sign) != std::string_view::npos) return true;
  return false;
}

class Hostile : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::copy_file(BARCHART_DRIVER, dir_.File("EGAVGA.DRV")); }

  // Types `hostile` at the prompt or at the key wait, then what ends a run
  // that is still asking; checks how it ended and what it wrote.
  void Try(std::string_view name, std::string_view hostile, Phase phase, milliseconds send_deadline = kDeadline,
           bool all_taken = false) {
    SCOPED_TRACE(std::string(name) + (phase == Phase::kPrompt ? " at the prompt" : " at the key wait"));
    PtyOptions o;
    o.program = BARCHART_BINARY;
    o.cwd = dir_.path();
    UsePlainTerminalEnv(o);  // the symbols display
    PtySession s(std::move(o));
    ASSERT_TRUE(StartAtPrompt(s));
    std::size_t mark = 0;
    if (phase == Phase::kKeyWait) {
      ASSERT_TRUE(s.Send("1\r5\r"));
      ASSERT_TRUE(s.WaitFor([&] { return s.ScreenContains("5%") && s.RawOutput().ends_with("\x1b[H"); })) << s.Screen();
      mark = s.RawOutput().size();
    }
    if (phase == Phase::kPrompt) mark = s.RawOutput().size();
    // It may end the run before all is taken.
    const bool sent = s.Send(hostile, send_deadline);
    if (all_taken) {
      EXPECT_TRUE(sent) << "the program stopped reading";
    }
    // Wait out the decoder's timeout for an unfinished sequence; a run that
    // is ending is let end, so that nothing is typed at the shell's echo.
    ExitStatus st = s.WaitExit(milliseconds(300));
    if (!st.finished && Ending(std::string_view(s.RawOutput()).substr(mark))) st = s.WaitExit(kDeadline);
    if (!st.finished) {
      s.Send(phase == Phase::kPrompt ? "\r0 0 0 0 0 0\rk" : "k");
      st = s.WaitExit(milliseconds(3000));
    }
    if (!st.finished) {
      ASSERT_TRUE(s.Signal(SIGTERM));
      st = s.WaitExit(kDeadline);
      ASSERT_TRUE(st.finished) << "no end after SIGTERM\n" << s.Screen();
    }
    ASSERT_TRUE(st.exited) << st.Describe() << "\n" << s.Screen();
    const std::set<int> codes =
        phase == Phase::kPrompt ? std::set<int>{0, 1, 106, 200, 201, 255} : std::set<int>{0, 255};
    EXPECT_TRUE(codes.contains(st.code)) << st.Describe() << "\n" << s.Screen();
    EXPECT_EQ(Foreign(s.RawOutput()), "");
    if (phase == Phase::kKeyWait) {
      // Nothing typed at the key wait is shown: only the closing or "^C".
      const std::string tail = s.RawOutput().substr(mark);
      EXPECT_TRUE(tail == "\x1b[0m\x1b[H\x1b[2J\x1b[H\x1b[?25h" || tail == "^C\r\n\x1b[?25h" ||
                  tail == "\x1b[0m\x1b[H\x1b[2J\x1b[H\x1b[?25h\x1b[?25h" || tail == "\x1b[?25h")
          << ::testing::PrintToString(tail);
    }
    EXPECT_EQ(TermiosDifference(s.TermiosBefore(), s.TermiosNow()), "");
    EXPECT_TRUE(s.CursorVisible());
  }

  TempDir dir_;
};

struct Fixed {
  const char* name;
  std::string bytes;
};

std::vector<Fixed> FixedCases() {
  return {
      {"C0 controls", "\x01\x02\x03\x05\x07\x09\x0b\x0c\x0e\x0f\x10\x11\x12\x13\x14\x16\x17\x18\x19\x1a\x1d\x1e\x1f"s},
      {"DEL and NUL", "1\x7f\x00\x7f"s},
      {"raw C1 bytes", "\x84\x85\x8d\x8e\x8f\x90\x9b\x9c\x9d\x9e\x9f"s},
      {"C1 codes in UTF-8",
       "\xC2\x9B"
       "31m\xC2\x9D"
       "0;t\xC2\x9C\xC2\x90q\xC2\x9C"s},
      {"invalid UTF-8", "\xff\xfe\xc3\x28\xa0\xa1\xe2\x28\xa1\xf0\x28\x8c\xbc\xf8\xa1\xa1\xa1\xa1"s},
      {"overlong UTF-8", "\xC0\xAF\xE0\x80\xAF\xF0\x80\x80\xAF\xC1\xBF\xE0\x9F\xBF"s},
      {"UTF-8 surrogates and beyond U+10FFFF", "\xED\xA0\x80\xED\xBF\xBF\xF4\x90\x80\x80"s},
      {"truncated UTF-8 at the end", "\xE2\x94"s},
      {"unfinished CSI", "\x1b["s},
      {"unfinished CSI with parameters", "\x1b[1;5"s},
      {"unfinished SS3", "\x1bO"s},
      {"CSI with huge parameters", "\x1b[99999999999999999999;99999999999999999999~"s},
      {"CSI with many parameters", "\x1b[" + std::string(2000, ';') + "A"},
      {"CSI interrupted by another", "\x1b[1\x1b[2\x1b[A"s},
      {"DCS string", "\x1bPq#0;2;0;0;0#0!10~\x1b\\"s},
      {"APC string", "\x1b_Ga=T,f=24,s=1,v=1;AAAA\x1b\\"s},
      {"OSC string ended by BEL", "\x1b]0;\x1b[31mtitle\x07"s},
      {"OSC 52 clipboard string", "\x1b]52;c;ZWNobyBoYWNrZWQ=\x1b\\"s},
      {"unterminated DCS", "\x1bP1$r"s},
      {"unterminated OSC", "\x1b]2;"s},
      {"long unterminated APC", "\x1b_" + std::string(100000, 'A')},
      {"attributes answers mixed with keys", "1\x1b[?62;4c2\x1b[?62c\x1b[?1;2c3"s},
      {"bracketed paste", "\x1b[200~4\x1b[31m5\x1b[201~"s},
      {"focus and mouse reports", "\x1b[I\x1b[O\x1b[M !!\x1b[<0;10;10M"s},
      {"alt with bytes", "\x1b\x01\x1b\xff\x1b\x1b\x1b"s},
      {"escape keys mixed", "\x1b[A\x1bOP\x1b[15~\x1b[1;5C\x1b[3~\x1b[2~\x1b[H"s},
      {"Break among junk", "\x9b\x1b[\x1c\xff"s},
      {"Ctrl-C, Ctrl-Z, Ctrl-D in place of keys", "\x03\x1a\x04\x06"s},
  };
}

TEST_F(Hostile, FixedCasesAtThePromptAndAtTheKeyWait) {
  for (const Fixed& f : FixedCases()) {
    Try(f.name, f.bytes, Phase::kPrompt);
    Try(f.name, f.bytes, Phase::kKeyWait);
  }
}

// A random stream: a mix of plain random bytes, digits and line ends, escape
// fragments, strings, broken UTF-8 and C1 codes. Break (1Ch) is left out of
// most streams, since it ends the run at once.
std::string RandomStream(std::mt19937& rng, bool allow_break) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto byte = [&]() {
    char b;
    do b = static_cast<char>(rng() & 0xFF);
    while (!allow_break && b == '\x1c');
    return b;
  };
  std::string out;
  const int segments = 1 + pick(30);
  for (int k = 0; k < segments; ++k) {
    switch (pick(8)) {
      case 0:
        for (int n = pick(64); n > 0; --n) out += byte();
        break;
      case 1:
        for (int n = pick(16); n > 0; --n) out += "0123456789 $-+\r\r\b"[pick(17)];
        break;
      case 2: {
        out += "\x1b";
        out += "[O]P_X^"[pick(7)];
        for (int n = pick(8); n > 0; --n) out += "0123456789;:?<=>!\"#$ "[pick(21)];
        if (pick(3) != 0) out += static_cast<char>(0x40 + pick(63));
        break;
      }
      case 3:
        out += "\x1b]" + std::to_string(pick(200)) + ";";
        for (int n = pick(32); n > 0; --n) out += static_cast<char>(0x20 + pick(95));
        out += pick(2) ? "\x07" : "\x1b\\";
        break;
      case 4:
        out += std::string(1, static_cast<char>(0xC0 + pick(64))) + static_cast<char>(0x80 + pick(64));
        if (pick(2)) out += static_cast<char>(0x80 + pick(64));
        break;
      case 5:
        out += static_cast<char>(0x80 + pick(32));
        out += "\xC2" + std::string(1, static_cast<char>(0x80 + pick(32)));
        break;
      case 6: out += pick(2) ? "\x1b[?62;4c" : "\x1b[?62;1;6;9c"; break;
      case 7: out += static_cast<char>(pick(32)); break;
    }
  }
  if (!allow_break) std::erase(out, '\x1c');
  return out;
}

TEST_F(Hostile, RandomStreamsFromAFixedSeedAtThePrompt) {
  std::mt19937 rng(20240611);
  for (int k = 0; k < 40; ++k) Try("random stream " + std::to_string(k), RandomStream(rng, k % 8 == 7), Phase::kPrompt);
}

TEST_F(Hostile, RandomStreamsFromAFixedSeedAtTheKeyWait) {
  std::mt19937 rng(20240612);
  for (int k = 0; k < 20; ++k)
    Try("random stream " + std::to_string(k), RandomStream(rng, k % 8 == 7), Phase::kKeyWait);
}

TEST_F(Hostile, TenMegabytePasteAtThePrompt) {
  // Printable text without a line end: the line takes 126 characters and
  // refuses the rest; then Enter reads a token that is no number.
  std::string paste;
  paste.reserve(10u << 20);
  while (paste.size() < (10u << 20)) paste += "abcdefghijklmnopqrstuvwxyz0123456789 ";
  paste.resize(10u << 20);
  Try("10 MB paste", paste, Phase::kPrompt, std::chrono::seconds(100), true);
}

}  // namespace
}  // namespace barchart::test
