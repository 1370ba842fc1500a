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
int Csi(const char* leader, const long args[], int count, const char* intermediates, char command, void* user) {
  Of(user).OnCsi(leader, args, count, intermediates, command);
  return 1;
}
int String(const char*, size_t, void* user) {
  Of(user).OnString();
  return 1;
}

// Every token checked against the terminal modelled.
const VTermParserCallbacks kChecking = {Text, Control, Escape, Csi, String, String, nullptr};

// A terminal that takes everything: only its CSI sequences are told.
int TakeControl(unsigned char, void*) { return 1; }
int TakeEscape(const char*, size_t, void*) { return 1; }
int TakeString(const char*, size_t, void*) { return 1; }
const VTermParserCallbacks kTaking = {Text, TakeControl, TakeEscape, Csi, TakeString, TakeString, nullptr};

// The screen's terminal properties the tests look at.
struct TermProps {
  bool cursor_visible = true;
  bool alt_screen_entered = false;
};

int SetTermProp(VTermProp prop, VTermValue* value, void* user) {
  auto& props = *static_cast<TermProps*>(user);
  if (prop == VTERM_PROP_CURSORVISIBLE) props.cursor_visible = value->boolean != 0;
  if (prop == VTERM_PROP_ALTSCREEN && value->boolean != 0) props.alt_screen_entered = true;
  return 1;
}

// damage, moverect, movecursor, settermprop, bell, resize, sb_pushline, sb_popline
const VTermScreenCallbacks kScreenCallbacks = {nullptr, nullptr, nullptr, SetTermProp,
                                               nullptr, nullptr, nullptr, nullptr};

// What libvterm would answer (the device attributes, say) goes nowhere: the
// tests answer as the terminal they stand for.
void DiscardOutput(const char*, size_t, void*) {}

// What libvterm keeps in the right half of a wide character.
constexpr std::uint32_t kRightHalf = static_cast<std::uint32_t>(-1);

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

// Where a UTF-8 character cut off at the end of text begins (libvterm would
// show its two parts as two wrong characters); text.size() if none is.
std::size_t CutCharacter(std::string_view text) {
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto b = static_cast<unsigned char>(text[text.size() - back]);
    if (b < 0x80) break;
    if (b >= 0xC0) {
      const std::size_t length = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      return length > back ? text.size() - back : text.size();
    }
  }
  return text.size();
}

VTermScreenCell CellAt(const VTermScreen* screen, int row, int column) {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen, VTermPos{row, column}, &cell);
  return cell;
}

std::string CellText(const VTermScreenCell& cell) {
  std::string text;
  if (cell.chars[0] == kRightHalf) return text;
  for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cell.chars[k] != 0; ++k) AppendUtf8(text, cell.chars[k]);
  return text;
}

}  // namespace

// Two libvterms on the same bytes: one's screen holds the cells, the other's
// parser reports every token, which the screen would act on silently. For a
// display's output the screen has a column and a row more than the
// terminal, with autowrap off, so that what goes past the right edge or
// below the last row stays in them to be seen.
struct TerminalScreen::Vterm {
  VTerm* screen_vt = nullptr;
  VTermScreen* screen = nullptr;
  TermProps props;
  VTerm* parser_vt = nullptr;
  bool marker_seen = false;
  bool sequence_open = false;  // the marker ended a sequence left open
};

TerminalScreen::TerminalScreen(int columns, int rows, TerminalModel model)
    : columns_(columns), rows_(rows), model_(model), vterm_(std::make_unique<Vterm>()) {
  Vterm& v = *vterm_;
  v.screen_vt = vterm_new(rows + Margin(), columns + Margin());
  vterm_set_utf8(v.screen_vt, 1);
  vterm_output_set_callback(v.screen_vt, DiscardOutput, nullptr);
  v.screen = vterm_obtain_screen(v.screen_vt);
  if (model == TerminalModel::kXterm) vterm_screen_enable_altscreen(v.screen, 1);
  vterm_screen_set_callbacks(v.screen, &kScreenCallbacks, &v.props);
  vterm_screen_reset(v.screen, 1);
  if (model != TerminalModel::kXterm) {
    constexpr std::string_view kAutowrapOff = "\x1b[?7l";
    vterm_input_write(v.screen_vt, kAutowrapOff.data(), kAutowrapOff.size());
  }
  v.parser_vt = vterm_new(rows, columns);
  vterm_set_utf8(v.parser_vt, 1);
  vterm_parser_set_callbacks(v.parser_vt, model == TerminalModel::kXterm ? &kTaking : &kChecking, this);
}

TerminalScreen::~TerminalScreen() {
  vterm_free(vterm_->parser_vt);
  vterm_free(vterm_->screen_vt);
}

void TerminalScreen::Feed(std::string_view bytes) {
  FeedPart(bytes);
  Finish();
}

void TerminalScreen::FeedPart(std::string_view piece) {
  std::string text = std::move(cut_character_);
  cut_character_.clear();
  const std::size_t strings_before = strings_.size();
  splitter_.Split(piece, text, strings_);
  const std::size_t cut = CutCharacter(text);
  cut_character_ = text.substr(cut);
  text.resize(cut);
  if (model_ != TerminalModel::kXterm) CheckPart(text, strings_before);
  vterm_input_write(vterm_->screen_vt, text.data(), text.size());
  vterm_input_write(vterm_->parser_vt, text.data(), text.size());
}

void TerminalScreen::Finish() {
  const bool string_open = !splitter_.Open().empty();
  std::string held = std::move(cut_character_);
  cut_character_.clear();
  splitter_.End(held);
  vterm_input_write(vterm_->screen_vt, held.data(), held.size());
  vterm_input_write(vterm_->parser_vt, held.data(), held.size());
  if (model_ == TerminalModel::kXterm) return;
  if (string_open) faults_.emplace_back("unterminated picture string");
  CheckEnd();
}

void TerminalScreen::CheckPart(std::string_view text, std::size_t strings_before) {
  if (strings_.size() > strings_before) faults_.emplace_back("escape other than CSI: a picture string");
  // Bytes libvterm's parser drops without a word.
  for (const char b : text)
    if (b == 0x00 || b == 0x7F || b == 0x18 || b == 0x1A)
      faults_.push_back("control byte " + std::to_string(static_cast<unsigned char>(b)));
}

void TerminalScreen::CheckEnd() {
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

void TerminalScreen::Resize(int columns, int rows) {
  columns_ = columns;
  rows_ = rows;
  vterm_set_size(vterm_->screen_vt, rows + Margin(), columns + Margin());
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

void TerminalScreen::OnCsi(const char* leader, const long args[], int count, const char* intermediates, char command) {
  if (closing_) {
    vterm_->sequence_open = true;
    faults_.emplace_back("unterminated CSI");
    return;
  }
  if (csi_listener_) {
    CsiSequence csi{leader != nullptr ? leader : "", {}, intermediates != nullptr ? intermediates : "", command};
    for (int k = 0; k < count; ++k) csi.parameters.push_back(CSI_ARG_IS_MISSING(args[k]) ? -1 : CSI_ARG(args[k]));
    csi_listener_(csi);
  }
  if (model_ == TerminalModel::kXterm) return;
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

bool TerminalScreen::Written(int row, int column) const { return CellAt(vterm_->screen, row, column).chars[0] != 0; }

std::string TerminalScreen::Text(int row, int column) const { return CellText(CellAt(vterm_->screen, row, column)); }

std::string TerminalScreen::Cells(int row, int column, int n) const {
  std::string cells;
  for (int k = column; k < column + n && k < columns_; ++k) {
    const VTermScreenCell cell = CellAt(vterm_->screen, row, k);
    if (cell.chars[0] == kRightHalf) continue;
    const std::string text = CellText(cell);
    cells += text.empty() ? " " : text;
  }
  return cells;
}

std::string TerminalScreen::Row(int row) const {
  if (row < 0 || row >= rows_) return "";
  std::string text = Cells(row, 0, columns_);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

bool TerminalScreen::Reverse(int row, int column) const { return CellAt(vterm_->screen, row, column).attrs.reverse; }

namespace {

std::string ColourParameters(const VTermColor& colour, bool is_default) {
  if (is_default) return "";
  if (VTERM_COLOR_IS_INDEXED(&colour)) return "5;" + std::to_string(colour.indexed.idx) + ";";
  return "2;" + std::to_string(colour.rgb.red) + ";" + std::to_string(colour.rgb.green) + ";" +
         std::to_string(colour.rgb.blue) + ";";
}

}  // namespace

std::string TerminalScreen::Background(int row, int column) const {
  const VTermScreenCell cell = CellAt(vterm_->screen, row, column);
  return ColourParameters(cell.bg, VTERM_COLOR_IS_DEFAULT_BG(&cell.bg));
}

std::string TerminalScreen::Foreground(int row, int column) const {
  const VTermScreenCell cell = CellAt(vterm_->screen, row, column);
  return ColourParameters(cell.fg, VTERM_COLOR_IS_DEFAULT_FG(&cell.fg));
}

// libvterm keeps bold and blink as attributes beside the colour; the
// console shows them as the bright half of its 16 colours.
ConsoleCell TerminalScreen::Console(int row, int column) const {
  const VTermScreenCell cell = CellAt(vterm_->screen, row, column);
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

bool TerminalScreen::CursorVisible() const { return vterm_->props.cursor_visible; }
bool TerminalScreen::AltScreenEntered() const { return vterm_->props.alt_screen_entered; }

int TerminalScreen::PastRightEdge() const {
  int past = 0;
  for (int r = 0; r < rows_; ++r) past += Written(r, columns_) ? 1 : 0;
  return past;
}

}  // namespace barchart::test
