// The chart as a person at a terminal sees it: the real program in a
// pseudo-terminal, answered with real key bytes, its picture decoded from
// what the terminal received and compared pixel for pixel with the chart
// modelled from the layout rules; then the key wait and the way back to text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "column_table.h"
#include "expectations.h"
#include "expected_chart.h"
#include "picture_decode.h"
#include "platform/graphics/framebuffer.h"
#include "program_output.h"
#include "pty_harness.h"
#include "scaling.h"

namespace barchart::test {
namespace {

using platform::Framebuffer;
using platform::kScreenHeight;
using platform::kScreenWidth;
using platform::kStandardPalette;

// The answers as typed: the count, then each value, each ended with Enter.
std::string Answers(const std::vector<int>& values) {
  std::string keys = std::to_string(values.size()) + "\r";
  for (int v : values) keys += std::to_string(v) + "\r";
  return keys;
}

// The chart the run should show, the heights taken from the scaling.
Framebuffer ExpectedFor(const std::vector<int>& values) {
  ColumnTable table;
  table.Count = static_cast<std::uint8_t>(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) table.Value[i + 1] = static_cast<std::uint8_t>(values[i]);
  if (table.Count > 0) ScaleColumns(table);
  std::vector<ExpectedColumn> columns;
  for (int i = 1; i <= table.Count; ++i) columns.push_back({table.Value[i], table.Height[i]});
  return ExpectedChart(columns);
}

// Where a received picture differs from the expected one: empty when equal,
// else the number of pixels that differ, the box around them and the first.
template <typename Same>
std::string PictureDifference(const Same& same) {
  int count = 0, x0 = kScreenWidth, y0 = kScreenHeight, x1 = -1, y1 = -1;
  std::string first;
  for (int y = 0; y < kScreenHeight; ++y)
    for (int x = 0; x < kScreenWidth; ++x) {
      std::string what;
      if (same(x, y, what)) continue;
      if (count++ == 0) {
        // Appended, not "(" + a string: GCC 12 warns falsely about that.
        first = "(";
        first += std::to_string(x) + "," + std::to_string(y) + "): " + what;
      }
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
  if (count == 0) return "";
  return std::to_string(count) + " pixels differ within x " + std::to_string(x0) + ".." + std::to_string(x1) + ", y " +
         std::to_string(y0) + ".." + std::to_string(y1) + "; first " + first;
}

std::string KittyDifference(const std::vector<std::uint8_t>& rgb, const Framebuffer& expected) {
  if (rgb.size() != std::size_t{kScreenWidth} * kScreenHeight * 3)
    return "picture data of " + std::to_string(rgb.size()) + " bytes";
  return PictureDifference([&](int x, int y, std::string& what) {
    const std::size_t at = (std::size_t(y) * kScreenWidth + std::size_t(x)) * 3;
    const platform::Rgb want = kStandardPalette[expected.At(x, y)];
    const platform::Rgb got{rgb[at], rgb[at + 1], rgb[at + 2]};
    if (got == want) return true;
    what = "colour " + std::to_string(expected.At(x, y)) + " expected, got rgb " + std::to_string(got.r) + "," +
           std::to_string(got.g) + "," + std::to_string(got.b);
    return false;
  });
}

// Empty when the sixel image is the expected picture's top-left part of its
// own size, pixel for pixel.
std::string SixelDifference(const SixelImage& image, const Framebuffer& expected) {
  if (!image.error.empty()) return "sixel does not decode: " + image.error;
  if (image.width < 1 || image.width > kScreenWidth || image.height < 1 || image.height > kScreenHeight)
    return "raster " + std::to_string(image.width) + "x" + std::to_string(image.height);
  if (image.outside != 0) return std::to_string(image.outside) + " pixels outside the raster";
  // Percentages come within one step of 8 bits of each palette colour.
  for (int reg = 0; reg < platform::kColours; ++reg) {
    if (!image.defined[reg]) continue;
    const platform::Rgb got = image.Colour(reg), want = kStandardPalette[reg];
    if (std::abs(got.r - want.r) > 1 || std::abs(got.g - want.g) > 1 || std::abs(got.b - want.b) > 1)
      return "register " + std::to_string(reg) + " is not palette colour " + std::to_string(reg);
  }
  return PictureDifference([&](int x, int y, std::string& what) {
    if (x >= image.width || y >= image.height) return true;  // not sent
    const std::uint8_t want = expected.At(x, y);
    const std::uint8_t got = image.At(x, y);
    if (got == want && image.defined[got]) return true;
    what = "colour " + std::to_string(want) + " expected, got register " + std::to_string(got);
    return false;
  });
}

bool IsKittyString(const std::string& s) { return s.starts_with("\x1b_G"); }
bool IsSixelString(const std::string& s) { return s.starts_with("\x1bP"); }

// The last chunk of a kitty transmission has arrived.
bool KittyPictureComplete(const std::vector<std::string>& strings) {
  for (const std::string& s : strings) {
    if (!IsKittyString(s)) continue;
    const std::string control = s.substr(3, s.find(';') - 3);
    if (control.find("a=d") == std::string::npos && control.find("m=1") == std::string::npos) return true;
  }
  return false;
}

bool SixelPictureComplete(const std::vector<std::string>& strings) {
  return std::any_of(strings.begin(), strings.end(), IsSixelString);
}

int RowOf(const PtySession& s, const std::string& text) {
  for (int r = 0; r < s.rows(); ++r)
    if (s.Row(r).find(text) != std::string::npos) return r;
  return -1;
}

// The chart of 40 and 75 shown as text symbols, the cursor hidden in the
// corner: the labels read as text, the tall bar's higher and further right.
void ExpectLabelsOfFortyAndSeventyFive(PtySession& s) {
  ASSERT_TRUE(s.WaitFor([&] {
    return s.ScreenContains("40%") && s.ScreenContains("75%") && !s.CursorVisible() && s.Cursor().row == 0 &&
           s.Cursor().col == 0;
  })) << s.Screen();
  EXPECT_LT(RowOf(s, "75%"), RowOf(s, "40%")) << s.Screen();
  EXPECT_LT(s.Row(RowOf(s, "40%")).find("40%"), s.Row(RowOf(s, "75%")).find("75%")) << s.Screen();
}

enum class Terminal { kKitty, kSixel, kSymbols, kSymbolsSilent, kSymbolsTrueColour, kDumb, kNoTerm };

class Chart : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::copy_file(BARCHART_DRIVER, dir_.File("EGAVGA.DRV")); }

  static PtyOptions Options(Terminal terminal) {
    PtyOptions o;
    o.program = BARCHART_BINARY;
    o.cols = 80;
    o.rows = 24;
    UsePlainTerminalEnv(o);
    o.attributes = AttributesReply::kNoSixel;
    switch (terminal) {
      case Terminal::kKitty: SetEnv(o, "TERM", "xterm-kitty"); break;
      case Terminal::kSixel: o.attributes = AttributesReply::kSixel; break;
      case Terminal::kSymbols: break;
      case Terminal::kSymbolsSilent: o.attributes = AttributesReply::kNever; break;
      case Terminal::kSymbolsTrueColour: SetEnv(o, "COLORTERM", "truecolor"); break;
      case Terminal::kDumb: SetEnv(o, "TERM", "dumb"); break;
      case Terminal::kNoTerm: UnsetEnv(o, "TERM"); break;
    }
    return o;
  }

  // Starts the program and waits for the count prompt.
  PtySession& Start(PtyOptions o) {
    o.cwd = dir_.path();
    session_ = std::make_unique<PtySession>(std::move(o));
    EXPECT_TRUE(StartAtPrompt(*session_));
    return *session_;
  }
  PtySession& Start(Terminal terminal) { return Start(Options(terminal)); }

  // Waits for the finished picture: sent, the cursor hidden in the top-left corner.
  static bool WaitForPicture(PtySession& s, Terminal terminal) {
    return s.WaitFor([&] {
      const bool sent = terminal == Terminal::kKitty   ? KittyPictureComplete(s.Strings())
                        : terminal == Terminal::kSixel ? SixelPictureComplete(s.Strings())
                                                       : true;
      return sent && !s.CursorVisible() && s.Cursor().row == 0 && s.Cursor().col == 0;
    });
  }

  static void ExpectExit(PtySession& s, int code) {
    ExpectExitCode(s, code);
    ExpectTerminalAsFound(s);
  }

  static std::vector<KittyCommand> KittyCommands(const PtySession& s) {
    return DecodeKitty(SplitTerminalStrings(s.RawOutput()).strings);
  }

  static bool KittyDeleteSent(const PtySession& s) {
    for (const auto& c : KittyCommands(s))
      if (c.Key("a") == "d") return true;
    return false;
  }

  TempDir dir_;
  std::unique_ptr<PtySession> session_;
};

struct ChartCase {
  const char* name;
  std::vector<int> values;
};

const std::vector<ChartCase> kChartCases = {
    {"worked example", {40, 75}},
    {"no column", {}},
    {"one column", {77}},
    {"five columns", {10, 200, 30, 140, 250}},
    {"all equal", {60, 60, 60}},
    {"255 and a label of four characters", {255, 100}},
    {"low bars", {100, 0, 1, 2, 5}},
    {"labels reaching below the baseline", {100, 6, 9, 12}},
};

TEST_F(Chart, KittyPictureIsTheChartPixelForPixelAndIsDeletedAfterTheKey) {
  for (const ChartCase& c : kChartCases) {
    SCOPED_TRACE(c.name);
    PtySession& s = Start(Terminal::kKitty);
    ASSERT_TRUE(s.Send(Answers(c.values)));
    ASSERT_TRUE(WaitForPicture(s, Terminal::kKitty)) << s.Screen();
    EXPECT_TRUE(ScreenEmpty(s)) << "the dialogue stays under the picture\n" << s.Screen();
    // The window size holds no pixels: the size queries, ended by the attributes query.
    EXPECT_EQ(s.AttributeQueries(), 1);

    std::vector<KittyCommand> commands = KittyCommands(s);
    ASSERT_EQ(commands.size(), 1u);
    const KittyCommand& picture = commands[0];
    ASSERT_EQ(picture.error, "");
    const std::vector<std::pair<std::string, std::string>> keys = {{"a", "T"},   {"i", "4242"}, {"q", "2"},
                                                                   {"f", "100"}, {"C", "1"},    {"o", ""}};
    for (const auto& [key, value] : keys) EXPECT_EQ(picture.Key(key), value) << "key " << key;
    EXPECT_EQ(picture.png.bit_depth, 4);
    EXPECT_EQ(picture.png.colour_type, 3);
    EXPECT_EQ(KittyDifference(picture.data, ExpectedFor(c.values)), "");

    ASSERT_TRUE(s.Send("x"));
    ExpectExit(s, 0);
    commands = KittyCommands(s);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[1].Key("a"), "d");
    EXPECT_EQ(commands[1].Key("i"), "4242");
    EXPECT_EQ(commands[1].Key("q"), "2");
    ExpectTextScreenBack(s);
  }
}

// Where zlib cannot be loaded, or answers wrongly (a bound of the largest
// size there is, no deflate, a crc32 of 0; a deflate that claims to have
// written what it did not) and is taken at none of its words,
// the same picture goes in stored blocks, with the program's own sizes and
// sums: every row's bytes as they are.
TEST_F(Chart, KittyWithoutAWorkingZlibSendsTheSamePictureStored) {
  struct ZlibCase {
    const char* name;
    const char* library_path;
  };
  const ZlibCase cases[] = {
      {"no zlib", BARCHART_WITHOUT_ZLIB_DIR},
      {"a zlib that answers an impossible bound", BARCHART_IMPOSSIBLE_BOUND_ZLIB_DIR},
      {"a zlib whose deflate claims a size that does not add up", BARCHART_LYING_DEFLATE_ZLIB_DIR},
  };
  for (const ZlibCase& c : cases) {
    SCOPED_TRACE(c.name);
    PtyOptions o = Options(Terminal::kKitty);
    SetEnv(o, "LD_LIBRARY_PATH", c.library_path);
    PtySession& s = Start(std::move(o));
    ASSERT_TRUE(s.Send(Answers({40, 75})));
    ASSERT_TRUE(WaitForPicture(s, Terminal::kKitty)) << s.Screen();
    const std::vector<KittyCommand> commands = KittyCommands(s);
    ASSERT_EQ(commands.size(), 1u);
    ASSERT_EQ(commands[0].error, "");
    EXPECT_EQ(commands[0].Key("f"), "100");
    EXPECT_GT(commands[0].png.file_size, 480u * 321u);
    EXPECT_EQ(KittyDifference(commands[0].data, ExpectedFor({40, 75})), "");
    ASSERT_TRUE(s.Send("x"));
    ExpectExit(s, 0);
    ExpectTextScreenBack(s);
  }
}

TEST_F(Chart, SixelPictureIsTheChartInThePaletteColours) {
  for (const ChartCase& c : {kChartCases[0], kChartCases[3], kChartCases[6]}) {
    SCOPED_TRACE(c.name);
    PtySession& s = Start(Terminal::kSixel);
    ASSERT_TRUE(s.Send(Answers(c.values)));
    ASSERT_TRUE(WaitForPicture(s, Terminal::kSixel)) << s.Screen();
    EXPECT_TRUE(ScreenEmpty(s)) << s.Screen();
    EXPECT_EQ(s.AttributeQueries(), 1);
    const SplitStream split = SplitTerminalStrings(s.RawOutput());
    ASSERT_EQ(split.strings.size(), 1u);
    ASSERT_EQ(split.strings[0].kind, 'P');
    EXPECT_EQ(split.text.find("?62;4c"), std::string::npos) << "the answer is never echoed as a key";
    const SixelImage image = DecodeSixel(split.strings[0].body);
    // 24 rows and no pixels known: ten pixels a row, 230 rows of room.
    EXPECT_EQ(image.width, 640);
    EXPECT_EQ(image.height, 228);
    EXPECT_EQ(SixelDifference(image, ExpectedFor(c.values)), "");
    ASSERT_TRUE(s.Send("x"));
    ExpectExit(s, 0);
    EXPECT_EQ(SplitTerminalStrings(s.RawOutput()).strings.size(), 1u);
    ExpectTextScreenBack(s);
  }
}

// A terminal left in application keypad mode by an earlier program sends
// the keypad's digits and Enter as SS3 sequences; they type the answers, and
// the keys after the keypad's Enter are keys as typed.
TEST_F(Chart, TheApplicationKeypadTypesTheAnswers) {
  PtySession& s = Start(Terminal::kKitty);
  ASSERT_TRUE(s.Send("\x1bOr\x1bOM" + std::string("40\r") + "\x1bOw\x1bOu\x1bOM"));
  ASSERT_TRUE(WaitForPicture(s, Terminal::kKitty)) << s.Screen();
  const std::vector<KittyCommand> commands = KittyCommands(s);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(KittyDifference(commands[0].data, ExpectedFor({40, 75})), "");
  ASSERT_TRUE(s.Send("\x1bOp"));  // keypad 0 ends the key wait like any key
  ExpectExit(s, 0);
  ExpectTextScreenBack(s);
}

TEST_F(Chart, InsideAMultiplexerOnlyTheTerminalsAnswerCounts) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    AttributesReply reply;
    bool sixel;
  };
  const std::vector<Case> cases = {
      {"TMUX set, answer with sixel", {{"TMUX", "1"}, {"TERM", "xterm-kitty"}}, AttributesReply::kSixel, true},
      {"TMUX set, answer without", {{"TMUX", "1"}, {"TERM", "xterm-kitty"}}, AttributesReply::kNoSixel, false},
      {"TERM screen, kitty window named",
       {{"TERM", "screen-256color"}, {"KITTY_WINDOW_ID", "3"}},
       AttributesReply::kNoSixel,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyOptions o = Options(Terminal::kSymbols);
    for (const auto& [name, value] : c.env) SetEnv(o, name, value);
    o.attributes = c.reply;
    PtySession& s = Start(std::move(o));
    ASSERT_TRUE(s.Send(Answers({40, 75})));
    ASSERT_TRUE(WaitForPicture(s, c.sixel ? Terminal::kSixel : Terminal::kSymbols)) << s.Screen();
    if (!c.sixel) {
      ASSERT_TRUE(s.WaitFor([&] { return s.ScreenContains("75%"); })) << s.Screen();
    }
    EXPECT_EQ(s.AttributeQueries(), 1);
    EXPECT_FALSE(std::any_of(s.Strings().begin(), s.Strings().end(), IsKittyString));
    EXPECT_EQ(std::any_of(s.Strings().begin(), s.Strings().end(), IsSixelString), c.sixel);
    ASSERT_TRUE(s.Send("x"));
    ExpectExit(s, 0);
    ExpectTextScreenBack(s);
  }
}

TEST_F(Chart, SymbolsShowTheLabelsAsTextAndLeaveAnEmptyScreen) {
  struct Case {
    const char* name;
    Terminal terminal;
    const char* colour_sequence;  // sent for the symbols
    const char* other_sequence;   // never sent
  };
  for (const Case& c : {Case{"256 colours", Terminal::kSymbols, "\x1b[38;5;", "\x1b[38;2;"},
                        Case{"no answer to the query", Terminal::kSymbolsSilent, "\x1b[38;5;", "\x1b[38;2;"},
                        Case{"COLORTERM=truecolor", Terminal::kSymbolsTrueColour, "\x1b[38;2;", "\x1b[38;5;"}}) {
    SCOPED_TRACE(c.name);
    PtySession& s = Start(c.terminal);
    ASSERT_TRUE(s.Send(Answers({40, 75})));
    ASSERT_NO_FATAL_FAILURE(ExpectLabelsOfFortyAndSeventyFive(s));
    EXPECT_FALSE(s.ScreenContains("Bagannin")) << s.Screen();
    EXPECT_TRUE(s.Strings().empty());
    EXPECT_NE(s.RawOutput().find(c.colour_sequence), std::string::npos);
    EXPECT_EQ(s.RawOutput().find(c.other_sequence), std::string::npos);
    ASSERT_TRUE(s.Send("x"));
    ExpectExit(s, 0);
    ExpectTextScreenBack(s);
  }
}

// What of a byte stream the Linux console could not show with its built-in
// font and its 16 colours: each fault once, empty when there is none. Only
// cursor placement, clearing, cursor visibility and 16-colour SGR are
// expected; characters are a space, the font's block characters, or those
// of the labels.
std::vector<std::string> LinuxConsoleFaults(std::string_view out, std::string_view label_characters) {
  std::vector<std::string> faults;
  auto fault = [&](const std::string& f) {
    if (std::find(faults.begin(), faults.end(), f) == faults.end()) faults.push_back(f);
  };
  static const std::vector<std::string_view> kBlocks = {"\u2588", "\u2580", "\u2584", "\u258C", "\u2590"};
  for (std::size_t i = 0; i < out.size();) {
    const unsigned char b = static_cast<unsigned char>(out[i]);
    if (b == 0x1b) {
      std::size_t j = i + 2;
      while (j < out.size() && (out[j] < 0x40 || out[j] > 0x7E)) ++j;
      if (out.substr(i, 2) != "\x1b[" || j >= out.size()) {
        fault("an escape sequence other than CSI");
        break;
      }
      const std::string params(out.substr(i + 2, j - i - 2));
      const char final = out[j];
      i = j + 1;
      if (final == 'm') {
        std::size_t pos = 0;
        while (pos <= params.size()) {
          const std::size_t end = std::min(params.find(';', pos), params.size());
          const int p = std::atoi(params.substr(pos, end - pos).c_str());
          const bool sixteen = p == 0 || p == 1 || p == 5 || p == 22 || p == 25 || (p >= 30 && p <= 37) || p == 39 ||
                               (p >= 40 && p <= 47) || p == 49;
          if (!sixteen) fault("SGR parameter " + std::to_string(p));
          pos = end + 1;
        }
      } else if (!(final == 'H' || final == 'J' || params == "?25")) {
        fault("CSI " + params + final);
      }
      continue;
    }
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    const std::string_view ch = out.substr(i, n);
    i += n;
    if (ch == " " || std::find(kBlocks.begin(), kBlocks.end(), ch) != kBlocks.end()) continue;
    if (n == 1 && label_characters.find(ch[0]) != std::string_view::npos) continue;
    fault("character " + std::string(ch));
  }
  return faults;
}

// An ANSI terminal has the console's 16 colours, and its symbols.
TEST_F(Chart, OnTheLinuxConsoleOnlyItsBlocksAndSixteenColoursAndTheLabelsAsText) {
  for (const char* term : {"linux", "linux-16color", "ansi"}) {
    SCOPED_TRACE(term);
    PtyOptions o = Options(Terminal::kSymbols);
    SetEnv(o, "TERM", term);
    SetEnv(o, "COLORTERM", "truecolor");  // says nothing on the console
    PtySession& s = Start(std::move(o));
    ASSERT_TRUE(s.Send(Answers({40, 75})));
    ASSERT_NO_FATAL_FAILURE(ExpectLabelsOfFortyAndSeventyFive(s));
    // The bars in block characters at their places: the tall one from the
    // top row, the short one only from row 7 of 24 (y 147 of 480) on.
    EXPECT_NE(s.Row(0).find_first_not_of(' '), std::string::npos) << s.Screen();
    EXPECT_NE(s.Row(8).substr(0, 6).find_first_not_of(' '), std::string::npos) << s.Screen();
    EXPECT_EQ(s.Row(3).substr(0, 6).find_first_not_of(' '), std::string::npos) << s.Screen();
    ASSERT_TRUE(s.Send("x"));
    ExpectExit(s, 0);
    ExpectTextScreenBack(s);
    // Everything sent from the cleared screen on, to the end of the run.
    const std::string& raw = s.RawOutput();
    const std::size_t chart = raw.find("\x1b[H\x1b[2J");
    ASSERT_NE(chart, std::string::npos);
    const std::vector<std::string> faults = LinuxConsoleFaults(std::string_view(raw).substr(chart), "40%75");
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
  }
}

// A serial console: no colours, but reverse video and the DEC special
// graphics' lines; nothing but 7-bit bytes, the character set put back.
TEST_F(Chart, WithoutColoursTheBarsInReverseVideoKeptApartByLines) {
  for (const char* term : {"vt100", "vt220", "vt102-w-am"}) {
    SCOPED_TRACE(term);
    PtyOptions o = Options(Terminal::kSymbols);
    SetEnv(o, "TERM", term);
    PtySession& s = Start(std::move(o));
    ASSERT_TRUE(s.Send(Answers({40, 75})));
    ASSERT_NO_FATAL_FAILURE(ExpectLabelsOfFortyAndSeventyFive(s));
    // A cell is 8 x 20 pixels: bar 1 in columns 0-6 from row 7, bar 2 in
    // columns 6-13 from row 0, the edge they share in column 6.
    const std::vector<std::pair<int, std::string>> rows = {{0, "      ┌──────┐"}, {3, "      │      │"},
                                                           {5, "      │75%   │"}, {7, "┌40%──┤      │"},
                                                           {8, "│     │      │"}, {10, "└─────┴──────┘"}};
    for (const auto& [row, seen] : rows) EXPECT_EQ(s.Row(row), seen) << s.Screen();
    ASSERT_TRUE(s.Send("x"));
    ExpectExit(s, 0);
    ExpectTextScreenBack(s);
    const std::string& raw = s.RawOutput();
    EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; }));
    const std::size_t lines = raw.rfind("\x1b(0");
    ASSERT_NE(lines, std::string::npos);
    EXPECT_NE(raw.find("\x1b(B", lines), std::string::npos);
  }
}

// A locale whose codeset is not UTF-8 (here ISO-8859-1, by LANG or by
// LC_CTYPE over a UTF-8 LANG): the echo in that codeset, "?" for what it
// lacks; the chart in spaces of colour and ASCII labels.
TEST_F(Chart, WithoutUtf8TheEchoAndTheChartInTheLocalesCodeset) {
  for (const char* variable : {"LANG", "LC_CTYPE"}) {
    SCOPED_TRACE(variable);
    PtyOptions o = Options(Terminal::kSymbols);
    SetEnv(o, variable, "en_US.ISO-8859-1");
    PtySession& s = Start(std::move(o));
    // e acute (82h in code page 437, E9h in Latin-1), then a light shade
    // (B0h, which Latin-1 lacks), both typed in UTF-8 and taken back.
    ASSERT_TRUE(s.Send("\xC3\xA9\xE2\x96\x91"));
    ASSERT_TRUE(s.WaitFor([&] { return s.RawOutput().find("\xE9?") != std::string::npos; })) << s.RawOutput();
    ASSERT_TRUE(s.Send("\b\b" + Answers({40, 75})));
    ASSERT_NO_FATAL_FAILURE(ExpectLabelsOfFortyAndSeventyFive(s));
    EXPECT_EQ(s.Row(3), "") << "nothing but spaces in colour: " << s.Screen();
    ASSERT_TRUE(s.Send("x"));
    ExpectExit(s, 0);
    ExpectTextScreenBack(s);
    const std::string& raw = s.RawOutput();
    EXPECT_EQ(std::count_if(raw.begin(), raw.end(), [](char b) { return static_cast<unsigned char>(b) >= 0x80; }), 1)
        << "only the echo's E9h";
    EXPECT_NE(raw.find("\x1b[48;5;124m"), std::string::npos) << "the bars' red";
  }
}

TEST_F(Chart, WithoutADisplayTheGraphErrorStandsUnderTheDialogueAndTheCodeIs1) {
  for (Terminal terminal : {Terminal::kDumb, Terminal::kNoTerm}) {
    SCOPED_TRACE(terminal == Terminal::kDumb ? "TERM=dumb" : "TERM unset");
    PtySession& s = Start(terminal);
    ASSERT_TRUE(s.Send(Answers({40, 75})));
    ExpectExit(s, 1);
    const std::vector<std::string> rows = {std::string(kCountRow),  "2", ValueRow(1), "40", ValueRow(2), "75",
                                           std::string(kGraphError)};
    for (std::size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(s.Row(int(r)), rows[r]) << s.Screen();
    EXPECT_EQ(s.Cursor().row, 7);
    EXPECT_EQ(s.Cursor().col, 0);
    EXPECT_NE(s.RawOutput().find(std::string(kGraphError) + "\r\n"), std::string::npos);
    EXPECT_TRUE(s.Strings().empty());
    EXPECT_EQ(s.RawOutput().find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(s.AttributeQueries(), 0);
  }
}

TEST_F(Chart, AnyKeyEndsTheKeyWaitNormally) {
  struct Case {
    const char* name;
    const char* key;
  };
  for (const Case& c : {Case{"arrow up", "\x1b[A"}, Case{"F5", "\x1b[15~"}, Case{"Ctrl-C", "\x03"},
                        Case{"Esc alone", "\x1b"}, Case{"Enter", "\r"}}) {
    SCOPED_TRACE(c.name);
    PtySession& s = Start(Terminal::kKitty);
    ASSERT_TRUE(s.Send(Answers({40, 75})));
    ASSERT_TRUE(WaitForPicture(s, Terminal::kKitty)) << s.Screen();
    ASSERT_TRUE(s.Send(c.key));
    ExpectExit(s, 0);
    EXPECT_TRUE(KittyDeleteSent(s));
    ExpectTextScreenBack(s);
  }
}

TEST_F(Chart, KeyTypedWithTheAnswersEndsTheKeyWaitAtOnce) {
  for (Terminal terminal : {Terminal::kKitty, Terminal::kSixel}) {
    SCOPED_TRACE(terminal == Terminal::kKitty ? "kitty" : "sixel, the answer to the query after the key");
    PtySession& s = Start(terminal);
    ASSERT_TRUE(s.Send(Answers({40, 75}) + "x"));
    ExpectExit(s, 0);
    EXPECT_TRUE(terminal == Terminal::kKitty ? KittyPictureComplete(s.Strings()) : SixelPictureComplete(s.Strings()));
    if (terminal == Terminal::kKitty) {
      EXPECT_TRUE(KittyDeleteSent(s));
    }
    ExpectTextScreenBack(s);
  }
}

TEST_F(Chart, BreakAtTheKeyWaitStopsWith255AndLeavesThePicture) {
  PtySession& s = Start(Terminal::kKitty);
  ASSERT_TRUE(s.Send(Answers({40, 75})));
  ASSERT_TRUE(WaitForPicture(s, Terminal::kKitty)) << s.Screen();
  ASSERT_TRUE(s.Send("\x1c"));
  ExpectExit(s, 255);
  EXPECT_EQ(s.Row(0), "^C") << s.Screen();
  for (int r = 1; r < s.rows(); ++r) EXPECT_EQ(s.Row(r), "") << s.Screen();
  EXPECT_EQ(s.Cursor().row, 1);
  EXPECT_EQ(s.Cursor().col, 0);
  EXPECT_TRUE(KittyPictureComplete(s.Strings()));
  EXPECT_FALSE(KittyDeleteSent(s));
}

// Bytes that are all ready together are read together: a Break among them
// is pending at once, and the first check, after the first key, finds it.
TEST_F(Chart, BreakTypedAheadWithTheAnswersStopsAtTheFirstCheck) {
  PtySession& s = Start(Terminal::kKitty);
  ASSERT_TRUE(s.Send(Answers({40, 75}) + "\x1c"));
  ExpectExit(s, 255);
  EXPECT_EQ(s.Row(0), kCountRow) << s.Screen();
  EXPECT_EQ(s.Row(1), "^C") << s.Screen();
  EXPECT_EQ(s.Row(2), "") << s.Screen();
  EXPECT_TRUE(s.Strings().empty());
}

}  // namespace
}  // namespace barchart::test
