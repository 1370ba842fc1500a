// The tests' terminal reader: libvterm's screen, and what it adds for the
// display tests to see (faults, the picture strings, the console's colours)
// and for a program's output read as it comes.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "terminal_screen.h"

namespace barchart::test {
namespace {

// Each case feeds a short byte string that the given model cannot take and looks for the matching
// fault text. The same bytes can be judged differently by model, so the console cases name theirs.
TEST(TerminalScreen, NotesAsAFaultWhatTheTerminalModelledCouldNotTake) {
  struct Case {
    const char* name;
    TerminalModel model;
    std::string bytes;
    std::string fault;  // among those noted
  };
  // One character more than the 80 columns: a fault on the Linux console model, but only counted
  // by PastRightEdge on the plain terminal below.
  const std::string eighty_one(81, 'x');
  // The NUL case gives its length, 3, because a std::string built from the bare literal would stop
  // at the NUL. Row 25 in the cursor moves is one past the 24 rows, as CSI H counts from 1.
  const std::vector<Case> cases = {
      {"line feed", TerminalModel::kTerminal, "a\nb", "control byte 10"},
      {"DEL", TerminalModel::kTerminal, "a\x7f", "control byte 127"},
      {"NUL", TerminalModel::kTerminal, std::string("a\0b", 3), "control byte 0"},
      {"escape other than CSI", TerminalModel::kTerminal, "\x1b(B", "escape other than CSI"},
      {"CSI left open", TerminalModel::kTerminal, "ab\x1b[3", "unterminated CSI"},
      {"Esc at the end", TerminalModel::kTerminal, "ab\x1b", "escape other than CSI"},
      {"CSI erasing a line", TerminalModel::kTerminal, "\x1b[K", "CSI final K"},
      {"OSC", TerminalModel::kTerminal, "\x1b]0;title\x07", "escape other than CSI: a string"},
      {"APC", TerminalModel::kTerminal, "\x1b_Ga=T;\x1b\\", "escape other than CSI: a picture string"},
      {"DCS left open", TerminalModel::kTerminal, "\x1bPq#0", "unterminated picture string"},
      {"below the last row", TerminalModel::kTerminal, "\x1b[25;1Hx", "text below the last row"},
      {"console: SGR 38", TerminalModel::kLinuxConsole, "\x1b[38;5;1mx", "SGR 38"},
      {"console: CSI J", TerminalModel::kLinuxConsole, "\x1b[2J", "CSI final J"},
      {"console: a mode", TerminalModel::kLinuxConsole, "\x1b[?25l", "CSI final l"},
      {"console: not in its font", TerminalModel::kLinuxConsole, "\xc3\xa9",
       "character the console's font lacks: \xc3\xa9"},
      {"console: a control byte", TerminalModel::kLinuxConsole, "a\tb", "control byte 9"},
      {"console: below the last row", TerminalModel::kLinuxConsole, "\x1b[25;1Hx", "outside the screen"},
      {"console: past the right edge", TerminalModel::kLinuxConsole, eighty_one, "outside the screen"},
  };
  for (const Case& c : cases) {
    TerminalScreen screen(80, 24, c.model);
    // Feed takes its bytes as the whole output, so a sequence still open at their end is noted as
    // a fault.
    screen.Feed(c.bytes);
    const auto& faults = screen.Faults();
    // The fault may stand anywhere in the list, since one input may note several. The message
    // checks for an empty list first, because front() on one is undefined.
    EXPECT_NE(std::find(faults.begin(), faults.end(), c.fault), faults.end())
        << c.name << ": " << (faults.empty() ? "no fault" : faults.front());
  }
  TerminalScreen wrapping(80, 24);
  wrapping.Feed(eighty_one);
  EXPECT_TRUE(wrapping.Faults().empty()) << wrapping.Faults().front();
  EXPECT_EQ(wrapping.PastRightEdge(), 1);
  TerminalScreen feeding(80, 24);
  // Line feeds are counted besides being noted as faults, so a test can ask for none at all.
  feeding.Feed("a\n\nb");
  EXPECT_EQ(feeding.LineFeeds(), 2);
}

TEST(TerminalScreen, ReadsWhatSymbolOutputUses) {
  TerminalScreen screen(80, 24);
  // CSI 3;5H counts from 1, so the a lands at row 2, column 4 counted from 0. The b follows at
  // column 5 on a 24-bit background, the half block at 6 on an indexed one, and the c at 7 after
  // the reset.
  screen.Feed("\x1b[2J\x1b[?25l\x1b[3;5Ha\x1b[48;2;170;0;0mb\x1b[48;5;17m\xe2\x96\x80\x1b[0mc\x1b[H");
  EXPECT_TRUE(screen.Faults().empty()) << screen.Faults().front();
  EXPECT_EQ(screen.Cells(2, 4, 4), "ab▀c");
  // Text tells a cell never written (empty) from a written blank, while Cells fills such a cell
  // with a space to keep the columns aligned.
  EXPECT_EQ(screen.Text(2, 8), "") << "nothing written";
  EXPECT_EQ(screen.Cells(2, 8, 2), "  ");
  // An empty background means the default one; a set colour reads as its SGR parameters after the
  // 48, each followed by a semicolon.
  EXPECT_EQ(screen.Background(2, 4), "");
  EXPECT_EQ(screen.Background(2, 5), "2;170;0;0;");
  EXPECT_EQ(screen.Background(2, 6), "5;17;");
  EXPECT_EQ(screen.Background(2, 7), "");
  EXPECT_TRUE(screen.TrueColourSeen());
  EXPECT_TRUE(screen.IndexedSeen());
  EXPECT_EQ(screen.CursorRow(), 0);
  EXPECT_EQ(screen.CursorColumn(), 0);
  EXPECT_EQ(screen.PastRightEdge(), 0);

  // A picture string is taken out before libvterm reads, and kept.
  TerminalScreen picture(80, 24);
  // The letters end up side by side because the strings between them take no cells and leave the
  // cursor where it was.
  picture.Feed("a\x1b_Ga=T;AAAA\x1b\\b\x1bPq#0!5~\x1b\\c");
  EXPECT_EQ(picture.Cells(0, 0, 3), "abc");
  ASSERT_EQ(picture.Strings().size(), 2u);
  EXPECT_EQ(picture.Strings()[0], "\x1b_Ga=T;AAAA\x1b\\");
  EXPECT_EQ(picture.Strings()[1], "\x1bPq#0!5~\x1b\\");
}

// What a pseudo-terminal hands over comes cut anywhere: a sequence, a
// character or a picture string split between two reads is read as whole.
TEST(TerminalScreen, ReadsAStreamCutAnywhereAsTheWhole) {
  // The Esc before the second A does not end the picture string; only Esc with a backslash does.
  // The literal is split there because A is a hex digit and would otherwise be read into \x1b.
  const std::string stream =
      "\x1b[2;3Ha\xc3\xa4\x1b_Ga=T;A\x1b"
      "A\x1b\\b\x1bPq#0\x1b\\\x1b[?25l\x1b[cc";
  // Both ends are included, so an empty first or second part must also change nothing.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    TerminalScreen screen(20, 4, TerminalModel::kXterm);
    std::vector<CsiSequence> asked;
    screen.OnEachCsi([&](const CsiSequence& csi) {
      if (csi.final == 'c') asked.push_back(csi);
    });
    // FeedPart keeps an unfinished sequence, character or string for the next call; no cut may
    // leave a fault behind.
    screen.FeedPart(stream.substr(0, cut));
    screen.FeedPart(stream.substr(cut));
    EXPECT_EQ(screen.Row(1),
              "  a\xc3\xa4"
              "bc");
    EXPECT_EQ(screen.Strings(), (std::vector<std::string>{"\x1b_Ga=T;A\x1b"
                                                          "A\x1b\\",
                                                          "\x1bPq#0\x1b\\"}));
    EXPECT_EQ(screen.CursorRow(), 1);
    // The text starts at column 2 and a, ä, b and c take one column each, which leaves the cursor
    // at 6.
    EXPECT_EQ(screen.CursorColumn(), 6);
    EXPECT_FALSE(screen.CursorVisible());
    // The callback runs once for the whole sequence, even when the cut falls inside it.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].leader, "");
    EXPECT_EQ(asked[0].parameters, std::vector<long>{-1}) << "CSI c has its one parameter left out";
    EXPECT_TRUE(screen.Faults().empty()) << screen.Faults().front();
  }
}

// The terminal a program runs in: it wraps and scrolls at its edges, has an
// alternate screen and a new size when the window has one.
TEST(TerminalScreen, KeepsATerminalsScreenAsAProgramUsesIt) {
  TerminalScreen screen(4, 2, TerminalModel::kXterm);
  // Four columns hold abcd, so ef wraps to the second row. The line feed then scrolls abcd off the
  // top, leaving ef above xy.
  screen.FeedPart("abcdef\r\nxy");
  EXPECT_EQ(screen.Row(0), "ef");
  EXPECT_EQ(screen.Row(1), "xy");
  EXPECT_EQ(screen.Row(2), "") << "off the screen";
  EXPECT_TRUE(screen.CursorVisible());
  EXPECT_FALSE(screen.AltScreenEntered());
  screen.FeedPart("\x1b[?1049h");
  EXPECT_TRUE(screen.AltScreenEntered());
  EXPECT_EQ(screen.Row(0), "");
  screen.Resize(6, 3);
  EXPECT_EQ(screen.Columns(), 6);
  EXPECT_EQ(screen.Rows(), 3);
  // Row 3 exists only since the resize. The wide character fills columns 0 and 1 and x column 2,
  // so the cursor stands at 3.
  screen.FeedPart("\x1b[3;1H\xe4\xb8\x80x");
  EXPECT_EQ(screen.Row(2), "\xe4\xb8\x80x") << "a wide character once";
  EXPECT_EQ(screen.CursorColumn(), 3);
  EXPECT_TRUE(screen.Faults().empty()) << screen.Faults().front();
}

TEST(TerminalScreen, ShowsTheLinuxConsolesBoldAndBlinkAsItsBrightColours) {
  TerminalScreen screen(80, 24, TerminalModel::kLinuxConsole);
  // Bold adds 8 to the foreground, red 1 to 9, and blink adds 8 to the background, green 2 to 10.
  // SGR 22 and 25 take both away again, and SGR 0 returns to 7 on 0.
  screen.Feed("\x1b[1;1H\x1b[0;1;5;31;42m\xe2\x96\x80\x1b[22;25m\xe2\x96\x8c\x1b[0m\xe2\x96\x88 ");
  EXPECT_TRUE(screen.Faults().empty()) << screen.Faults().front();
  const ConsoleCell bright = screen.Console(0, 0);
  EXPECT_EQ(bright.glyph, "▀");
  EXPECT_EQ(bright.fg, 9);
  EXPECT_EQ(bright.bg, 10);
  EXPECT_TRUE(bright.blink);
  // The quadrants run top left, top right, bottom left, bottom right: the upper half block gives
  // 9, 9, 10, 10, and the left half block next to it 1, 2, 1, 2.
  EXPECT_EQ(screen.Quadrants(0, 0), (std::array<int, 4>{9, 9, 10, 10}));
  EXPECT_EQ(screen.Quadrants(0, 1), (std::array<int, 4>{1, 2, 1, 2}));
  EXPECT_EQ(screen.Quadrants(0, 2), (std::array<int, 4>{7, 7, 7, 7})) << "the console's own colours";
  EXPECT_EQ(screen.Quadrants(0, 3), (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_FALSE(screen.Console(0, 1).blink);
  EXPECT_EQ(screen.Console(0, 9).glyph, " ") << "nothing written";
}

}  // namespace
}  // namespace barchart::test
