// A terminal's screen read by libvterm from bytes fed to it directly, with
// the little libvterm does not model: the picture strings taken out before
// it reads (it shows none), what the terminal modelled could not take noted
// as faults, and the Linux console's colours (bold brightening the
// foreground and blink the background of its 16).
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "picture_decode.h"

namespace barchart::test {

// The terminal the bytes are meant for, and so what is a fault in them.
enum class TerminalModel {
  // A terminal of today as symbol output uses it: cursor placement, modes,
  // SGR colours (16, 256 and 24-bit), UTF-8 characters.
  kTerminal,
  // The Linux console: cursor placement, SGR 30-37 and 40-47 with bold and
  // blink, the block characters of its font and printable ASCII.
  kLinuxConsole,
};

// A cell as the Linux console shows it.
struct ConsoleCell {
  std::string glyph;   // " " where nothing was written
  int fg = 7, bg = 0;  // console colours 0-15, brightness included
  bool blink = false;
};

class TerminalScreen {
 public:
  TerminalScreen(int columns, int rows, TerminalModel model = TerminalModel::kTerminal);
  ~TerminalScreen();
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  // Reads a whole stream: a sequence or string left open at its end is a
  // fault. Picture strings (APC, DCS) are taken out first and kept in
  // Strings(); in symbol output they are faults too.
  void Feed(std::string_view bytes);

  // The character of a cell, "" where nothing was written.
  std::string Text(int row, int column) const;
  // n cells of a row from a column, as text (" " where nothing was written).
  std::string Cells(int row, int column, int n) const;
  // A cell's background as its SGR 48 parameters ("2;R;G;B;" or "5;N;"),
  // "" for the terminal's own.
  std::string Background(int row, int column) const;
  // A cell as the Linux console shows it.
  ConsoleCell Console(int row, int column) const;
  // The console colours of a cell's quarters: top left, top right, bottom
  // left, bottom right.
  std::array<int, 4> Quadrants(int row, int column) const;
  int CursorRow() const;
  int CursorColumn() const;

  // Anything the terminal modelled could not take, in the order it came.
  const std::vector<std::string>& Faults() const { return faults_; }
  int LineFeeds() const { return line_feeds_; }
  // Cells written past the right edge: they would wrap and, on the last
  // row, scroll.
  int PastRightEdge() const;
  bool TrueColourSeen() const { return true_colour_seen_; }
  bool IndexedSeen() const { return indexed_seen_; }
  const std::vector<TerminalString>& Strings() const { return strings_; }

  // For libvterm's parser callbacks.
  void OnText(std::string_view bytes);
  void OnControl(unsigned char byte);
  void OnEscape();
  void OnCsi(const long args[], int count, char command);
  void OnString();

 private:
  struct Vterm;
  void Sgr(const long args[], int count);
  bool Written(int row, int column) const;

  int columns_, rows_;
  TerminalModel model_;
  std::unique_ptr<Vterm> vterm_;
  bool closing_ = false;  // the marker fed after a stream is being read
  std::vector<std::string> faults_;
  int line_feeds_ = 0;
  bool true_colour_seen_ = false, indexed_seen_ = false;
  std::vector<TerminalString> strings_;
};

}  // namespace barchart::test
