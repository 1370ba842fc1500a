#include "terminal_screen.h"

#include <vterm.h>

#include <algorithm>

namespace barchart::test {
namespace {

// Fed to the parser after a stream: read as a character only where the
// stream left no sequence or string open (a lower-case letter: after an
// Esc, an upper-case one would make a C1 control).
constexpr std::string_view kClosingMarker = "z";

TerminalScreen& Of(void* user) { return *static_cast<TerminalScreen*>(user); }

// libvterm's parser hands over all that follows, to be taken up to the next
// control byte; one it passes on as text (DEL, CAN, SUB) is taken alone.
int Text(const char* bytes, size_t length, void* user) {
  const std::string_view rest(bytes, length);
  auto control = [](char b) { return static_cast<unsigned char>(b) < 0x20 || b == 0x7F; };
  const std::size_t end = std::find_if(rest.begin(), rest.end(), control) - rest.begin();
  if (end == 0) return 1;
  Of(user).OnText(rest.substr(0, end));
  return static_cast<int>(end);
}
int Control(unsigned char byte, void* user) {
  Of(user).OnControl(byte);
  return 1;
}
int Escape(const char*, size_t, void* user) {
  Of(user).OnEscape();
  return 1;
}
int Csi(const char*, const long args[], int count, const char*, char command, void* user) {
  Of(user).OnCsi(args, count, command);
  return 1;
}
int String(const char*, size_t, void* user) {
  Of(user).OnString();
  return 1;
}

const VTermParserCallbacks kParserCallbacks = {Text, Control, Escape, Csi, String, String, nullptr};

void AppendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The characters of the Linux console's font that symbol output may use
// beside printable ASCII.
bool InConsoleFont(std::string_view ch) {
  static const std::vector<std::string_view> kGlyphs = {" ", "█", "▀", "▄", "▌", "▐"};
  return std::find(kGlyphs.begin(), kGlyphs.end(), ch) != kGlyphs.end() ||
         (ch.size() == 1 && ch[0] >= 0x21 && ch[0] <= 0x7E);
}

}  // namespace

// Two libvterms on the same bytes: one's screen holds the cells, the other's
// parser reports every token, which the screen would act on silently. The
// screen has a column and a row more than the terminal, with autowrap off,
// so that what goes past the right edge or below the last row stays in
// them to be seen.
struct TerminalScreen::Vterm {
  VTerm* screen_vt = nullptr;
  VTermScreen* screen = nullptr;
  VTerm* parser_vt = nullptr;
  bool marker_seen = false;
  bool sequence_open = false;  // the marker ended a sequence left open
};

TerminalScreen::TerminalScreen(int columns, int rows, TerminalModel model)
    : columns_(columns), rows_(rows), model_(model), vterm_(std::make_unique<Vterm>()) {
  vterm_->screen_vt = vterm_new(rows + 1, columns + 1);
  vterm_set_utf8(vterm_->screen_vt, 1);
  vterm_->screen = vterm_obtain_screen(vterm_->screen_vt);
  vterm_screen_reset(vterm_->screen, 1);
  constexpr std::string_view kAutowrapOff = "\x1b[?7l";
  vterm_input_write(vterm_->screen_vt, kAutowrapOff.data(), kAutowrapOff.size());
  vterm_->parser_vt = vterm_new(rows, columns);
  vterm_set_utf8(vterm_->parser_vt, 1);
  vterm_parser_set_callbacks(vterm_->parser_vt, &kParserCallbacks, this);
}

TerminalScreen::~TerminalScreen() {
  vterm_free(vterm_->parser_vt);
  vterm_free(vterm_->screen_vt);
}

void TerminalScreen::Feed(std::string_view bytes) {
  const SplitStream split = SplitTerminalStrings(bytes);
  strings_.insert(strings_.end(), split.strings.begin(), split.strings.end());
  if (!split.strings.empty()) faults_.emplace_back("escape other than CSI: a picture string");
  if (split.unterminated) faults_.emplace_back("unterminated picture string");
  // Bytes libvterm's parser drops without a word.
  for (const char b : split.text)
    if (b == 0x00 || b == 0x7F || b == 0x18 || b == 0x1A)
      faults_.push_back("control byte " + std::to_string(static_cast<unsigned char>(b)));
  vterm_input_write(vterm_->screen_vt, split.text.data(), split.text.size());
  vterm_input_write(vterm_->parser_vt, split.text.data(), split.text.size());
  closing_ = true;
  vterm_->marker_seen = vterm_->sequence_open = false;
  vterm_input_write(vterm_->parser_vt, kClosingMarker.data(), kClosingMarker.size());
  closing_ = false;
  if (!vterm_->marker_seen && !vterm_->sequence_open) faults_.emplace_back("unterminated string");
  for (int c = 0; c <= columns_; ++c)
    if (Written(rows_, c)) {
      faults_.emplace_back(model_ == TerminalModel::kLinuxConsole ? "outside the screen" : "text below the last row");
      break;
    }
  if (model_ == TerminalModel::kLinuxConsole && PastRightEdge() > 0) faults_.emplace_back("outside the screen");
}

void TerminalScreen::OnText(std::string_view bytes) {
  if (closing_) {
    vterm_->marker_seen = bytes == kClosingMarker;
    return;
  }
  if (model_ != TerminalModel::kLinuxConsole) return;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    const std::string_view ch = bytes.substr(i, n);
    i += n;
    if (!InConsoleFont(ch)) faults_.push_back("character the console's font lacks: " + std::string(ch));
  }
}

void TerminalScreen::OnControl(unsigned char byte) {
  if (closing_) {
    vterm_->sequence_open = true;
    faults_.emplace_back("unterminated escape");
    return;
  }
  if (byte == '\n') ++line_feeds_;
  faults_.push_back("control byte " + std::to_string(byte));
}

void TerminalScreen::OnEscape() {
  vterm_->sequence_open = vterm_->sequence_open || closing_;
  faults_.emplace_back("escape other than CSI");
}

void TerminalScreen::OnString() { faults_.emplace_back("escape other than CSI: a string"); }

void TerminalScreen::OnCsi(const long args[], int count, char command) {
  if (closing_) {
    vterm_->sequence_open = true;
    faults_.emplace_back("unterminated CSI");
    return;
  }
  const std::string_view finals = model_ == TerminalModel::kLinuxConsole ? "Hm" : "HJmlh";
  if (finals.find(command) == std::string_view::npos) {
    faults_.push_back(std::string("CSI final ") + command);
    return;
  }
  if (command == 'm') Sgr(args, count);
}

void TerminalScreen::Sgr(const long args[], int count) {
  for (int k = 0; k < count; ++k) {
    const long p = CSI_ARG_IS_MISSING(args[k]) ? 0 : CSI_ARG(args[k]);
    if (model_ == TerminalModel::kLinuxConsole) {
      const bool known =
          p == 0 || p == 1 || p == 22 || p == 5 || p == 25 || (p >= 30 && p <= 37) || (p >= 40 && p <= 47);
      if (!known) faults_.push_back("SGR " + std::to_string(p));
      continue;
    }
    if ((p == 38 || p == 48) && k + 1 < count) {
      const long kind = CSI_ARG(args[k + 1]);
      true_colour_seen_ = true_colour_seen_ || kind == 2;
      indexed_seen_ = indexed_seen_ || kind == 5;
      k += kind == 2 ? 4 : 2;
    }
  }
}

bool TerminalScreen::Written(int row, int column) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(vterm_->screen, VTermPos{row, column}, &cell);
  return cell.chars[0] != 0;
}

std::string TerminalScreen::Text(int row, int column) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(vterm_->screen, VTermPos{row, column}, &cell);
  std::string text;
  for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cell.chars[k] != 0; ++k) AppendUtf8(text, cell.chars[k]);
  return text;
}

std::string TerminalScreen::Cells(int row, int column, int n) const {
  std::string cells;
  for (int k = column; k < column + n && k < columns_; ++k) {
    const std::string text = Text(row, k);
    cells += text.empty() ? " " : text;
  }
  return cells;
}

std::string TerminalScreen::Background(int row, int column) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(vterm_->screen, VTermPos{row, column}, &cell);
  if (VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) return "";
  if (VTERM_COLOR_IS_INDEXED(&cell.bg)) return "5;" + std::to_string(cell.bg.indexed.idx) + ";";
  return "2;" + std::to_string(cell.bg.rgb.red) + ";" + std::to_string(cell.bg.rgb.green) + ";" +
         std::to_string(cell.bg.rgb.blue) + ";";
}

// libvterm keeps bold and blink as attributes beside the colour; the
// console shows them as the bright half of its 16 colours.
ConsoleCell TerminalScreen::Console(int row, int column) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(vterm_->screen, VTermPos{row, column}, &cell);
  auto index = [](const VTermColor& colour, bool is_default, int fallback) {
    if (is_default) return fallback;
    return VTERM_COLOR_IS_INDEXED(&colour) ? int{colour.indexed.idx} : -1;
  };
  ConsoleCell shown;
  const std::string text = Text(row, column);
  shown.glyph = text.empty() ? " " : text;
  shown.fg = index(cell.fg, VTERM_COLOR_IS_DEFAULT_FG(&cell.fg), 7) + (cell.attrs.bold ? 8 : 0);
  shown.bg = index(cell.bg, VTERM_COLOR_IS_DEFAULT_BG(&cell.bg), 0) + (cell.attrs.blink ? 8 : 0);
  shown.blink = cell.attrs.blink != 0;
  return shown;
}

std::array<int, 4> TerminalScreen::Quadrants(int row, int column) const {
  const ConsoleCell e = Console(row, column);
  const int f = e.fg, b = e.bg;
  if (e.glyph == "█") return {f, f, f, f};
  if (e.glyph == "▀") return {f, f, b, b};
  if (e.glyph == "▄") return {b, b, f, f};
  if (e.glyph == "▌") return {f, b, f, b};
  if (e.glyph == "▐") return {b, f, b, f};
  return {b, b, b, b};
}

int TerminalScreen::CursorRow() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_->screen_vt), &pos);
  return pos.row;
}

int TerminalScreen::CursorColumn() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_->screen_vt), &pos);
  return pos.col;
}

int TerminalScreen::PastRightEdge() const {
  int past = 0;
  for (int r = 0; r < rows_; ++r) past += Written(r, columns_) ? 1 : 0;
  return past;
}

}  // namespace barchart::test
