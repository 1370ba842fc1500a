// A terminal's screen read by libvterm, with the little libvterm does not
// model: the picture strings taken out before it reads (it shows none) and
// kept, what the terminal modelled could not take noted as faults, and the
// Linux console's colours (bold brightening the foreground and blink the
// background of its 16). It reads a display's whole output, or a program's
// output in pieces as a terminal gets it.
#pragma once

#include <array>
#include <functional>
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
  // The terminal a program runs in (an xterm, as TERM says): it takes
  // whatever comes, so nothing is a fault; it wraps and scrolls at its
  // edges and has an alternate screen.
  kXterm,
};

// A cell as the Linux console shows it.
struct ConsoleCell {
  std::string glyph;   // " " where nothing was written
  int fg = 7, bg = 0;  // console colours 0-15, brightness included
  bool blink = false;
};

// A CSI sequence as read.
struct CsiSequence {
  std::string_view leader;       // "?", ">", "=" or "<"; empty if none
  std::vector<long> parameters;  // -1 for one left out
  std::string_view intermediates;
  char final = 0;
};

class TerminalScreen {
 public:
  TerminalScreen(int columns, int rows, TerminalModel model = TerminalModel::kTerminal);
  ~TerminalScreen();
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  // Reads a whole stream: FeedPart, then Finish.
  void Feed(std::string_view bytes);
  // Reads the next piece of a stream: a sequence, string or character left
  // open at its end goes on in the next piece. Picture strings (APC, DCS)
  // are taken out and kept in Strings(); in symbol output they are faults.
  void FeedPart(std::string_view piece);
  // The stream has ended: a sequence or string left open is a fault (but
  // for an xterm, which waits for the rest).
  void Finish();
  // Called with each CSI sequence as it is read.
  void OnEachCsi(std::function<void(const CsiSequence&)> listener) { csi_listener_ = std::move(listener); }
  // The terminal's new size: what is on the screen stays where it fits.
  void Resize(int columns, int rows);
  int Columns() const { return columns_; }
  int Rows() const { return rows_; }

  // The character of a cell, "" where nothing was written (and in the right
  // half of a wide one).
  std::string Text(int row, int column) const;
  // n cells of a row from a column, as text (" " where nothing was written;
  // a wide character once).
  std::string Cells(int row, int column, int n) const;
  // A row's text, its trailing blanks left out; "" for a row off the screen.
  std::string Row(int row) const;
  // A cell's background as its SGR 48 parameters ("2;R;G;B;" or "5;N;"),
  // "" for the terminal's own.
  std::string Background(int row, int column) const;
  // A cell's foreground, the same way.
  std::string Foreground(int row, int column) const;
  // Whether a cell is in reverse video.
  bool Reverse(int row, int column) const;
  // A cell as the Linux console shows it.
  ConsoleCell Console(int row, int column) const;
  // The console colours of a cell's quarters: top left, top right, bottom
  // left, bottom right.
  std::array<int, 4> Quadrants(int row, int column) const;
  int CursorRow() const;
  int CursorColumn() const;
  bool CursorVisible() const;
  // Whether the alternate screen was ever entered.
  bool AltScreenEntered() const;

  // Anything the terminal modelled could not take, in the order it came.
  const std::vector<std::string>& Faults() const { return faults_; }
  int LineFeeds() const { return line_feeds_; }
  // Cells written past the right edge: they would wrap and, on the last
  // row, scroll.
  int PastRightEdge() const;
  bool TrueColourSeen() const { return true_colour_seen_; }
  bool IndexedSeen() const { return indexed_seen_; }
  // The APC and DCS strings ended, each whole (from its introducer to its
  // ST), in the order they came.
  const std::vector<std::string>& Strings() const { return strings_; }

  // For libvterm's callbacks.
  void OnText(std::string_view bytes);
  void OnControl(unsigned char byte);
  void OnEscape();
  void OnCsi(const char* leader, const long args[], int count, const char* intermediates, char command);
  void OnString();

 private:
  struct Vterm;
  void CheckPart(std::string_view text, std::size_t strings_before);
  void CheckEnd();
  void Sgr(const long args[], int count);
  bool Written(int row, int column) const;
  // The screen's room beyond the terminal's edges (see Vterm).
  int Margin() const { return model_ == TerminalModel::kXterm ? 0 : 1; }

  int columns_, rows_;
  TerminalModel model_;
  std::unique_ptr<Vterm> vterm_;
  TerminalStringSplitter splitter_;
  std::string cut_character_;  // the start of a character the next piece ends
  std::function<void(const CsiSequence&)> csi_listener_;
  bool closing_ = false;  // the marker fed after a stream is being read
  std::vector<std::string> faults_;
  int line_feeds_ = 0;
  bool true_colour_seen_ = false, indexed_seen_ = false;
  std::vector<std::string> strings_;
};

}  // namespace barchart::test
