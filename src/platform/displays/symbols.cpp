// The text-symbols display: the picture scaled to the terminal's cells as
// coloured Unicode symbols, the texts written over it as text.
//
// On a colour terminal the symbols come from the system's symbol-art library
// when it can be loaded; it is opened only when a picture is first shown, so
// runs that never show one do not pay for it. Without it, each cell is an
// upper half block: its top half in one colour, its bottom half in another.
//
// The Linux console gets symbols of its own: its built-in font has only a
// few block characters, and it has 16 colours, the picture's own.
#include <chafa.h>
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/console/escapes.h"
#include "platform/displays/encoders.h"
#include "platform/displays/terminal_displays.h"

namespace barchart::platform {
namespace {

// Colours as SGR: 24-bit or 256-colour foreground and background, each
// followed by its numbers and the final "m".
constexpr std::string_view kSgrTrueFg = "\x1b[38;2;";
constexpr std::string_view kSgrTrueBg = "\x1b[48;2;";
constexpr std::string_view kSgr256Fg = "\x1b[38;5;";
constexpr std::string_view kSgr256Bg = "\x1b[48;5;";
constexpr std::string_view kSgrEnd = "m";

// The block characters of the Linux console's built-in font.
constexpr std::string_view kFullBlock = "\xE2\x96\x88";       // U+2588
constexpr std::string_view kUpperHalfBlock = "\xE2\x96\x80";  // U+2580
constexpr std::string_view kLowerHalfBlock = "\xE2\x96\x84";  // U+2584
constexpr std::string_view kLeftHalfBlock = "\xE2\x96\x8C";   // U+258C
constexpr std::string_view kRightHalfBlock = "\xE2\x96\x90";  // U+2590
constexpr std::uint8_t kTextColour = 15;                      // bright white
constexpr std::uint8_t kDrawingColour = 1;
constexpr std::size_t kMaxTextLength = 255;

// The symbol library's entry points, declared by its own header (and
// glib's, for the string it hands back), resolved when it is loaded.
#define BARCHART_CHAFA_FUNCTIONS(X)                \
  X(chafa_symbol_map_new)                          \
  X(chafa_symbol_map_add_by_tags)                  \
  X(chafa_symbol_map_unref)                        \
  X(chafa_canvas_config_new)                       \
  X(chafa_canvas_config_set_geometry)              \
  X(chafa_canvas_config_set_canvas_mode)           \
  X(chafa_canvas_config_set_symbol_map)            \
  X(chafa_canvas_config_set_preprocessing_enabled) \
  X(chafa_canvas_config_set_optimizations)         \
  X(chafa_canvas_config_unref)                     \
  X(chafa_canvas_new)                              \
  X(chafa_canvas_draw_all_pixels)                  \
  X(chafa_canvas_print)                            \
  X(chafa_canvas_unref)                            \
  X(g_string_free)

struct SymbolLibrary {
// NOLINTNEXTLINE(bugprone-macro-parentheses): name is a declarator
#define BARCHART_CHAFA_POINTER(name) decltype(&::name) name = nullptr;
  BARCHART_CHAFA_FUNCTIONS(BARCHART_CHAFA_POINTER)
#undef BARCHART_CHAFA_POINTER
  // Newer than the rest (1.10): without it the library's default is kept.
  decltype(&::chafa_set_n_threads) chafa_set_n_threads = nullptr;

  bool Load() {
    // glib comes with the symbol library, as its dependency.
    void* library = dlopen("libchafa.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
#define BARCHART_CHAFA_RESOLVE(name)                                 \
  name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name)); \
  if ((name) == nullptr) return false;
    BARCHART_CHAFA_FUNCTIONS(BARCHART_CHAFA_RESOLVE)
#undef BARCHART_CHAFA_RESOLVE
    chafa_set_n_threads = reinterpret_cast<decltype(&::chafa_set_n_threads)>(dlsym(library, "chafa_set_n_threads"));
    // The run has its own signal handling: no worker threads.
    if (chafa_set_n_threads != nullptr) chafa_set_n_threads(1);
    return true;
  }
};
#undef BARCHART_CHAFA_FUNCTIONS

const SymbolLibrary* LoadSymbolLibrary() {
  static const std::optional<SymbolLibrary> library = []() -> std::optional<SymbolLibrary> {
    SymbolLibrary l;
    if (!l.Load()) return std::nullopt;
    return l;
  }();
  return library ? &*library : nullptr;
}

// The rows of cells as the library wrote them, without cursor placement.
std::optional<std::vector<std::string>> LibraryRows(const SymbolLibrary& l, const Framebuffer& picture,
                                                    const Palette& palette, TerminalSize grid, bool true_colour) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kScreenWidth) * kScreenHeight * 3);
  for (std::size_t i = 0; i < static_cast<std::size_t>(kScreenWidth) * kScreenHeight; ++i) {
    const Rgb& c = palette[picture.Data()[i]];
    rgb[3 * i] = c.r;
    rgb[3 * i + 1] = c.g;
    rgb[3 * i + 2] = c.b;
  }
  ChafaSymbolMap* map = l.chafa_symbol_map_new();
  if (map == nullptr) return std::nullopt;
  l.chafa_symbol_map_add_by_tags(map, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_SPACE));
  ChafaCanvasConfig* config = l.chafa_canvas_config_new();
  if (config == nullptr) {
    l.chafa_symbol_map_unref(map);
    return std::nullopt;
  }
  l.chafa_canvas_config_set_geometry(config, grid.columns, grid.rows);
  l.chafa_canvas_config_set_canvas_mode(config,
                                        true_colour ? CHAFA_CANVAS_MODE_TRUECOLOR : CHAFA_CANVAS_MODE_INDEXED_240);
  l.chafa_canvas_config_set_symbol_map(config, map);
  l.chafa_canvas_config_set_preprocessing_enabled(config, FALSE);
  l.chafa_canvas_config_set_optimizations(config, CHAFA_OPTIMIZATION_REUSE_ATTRIBUTES);
  ChafaCanvas* canvas = l.chafa_canvas_new(config);
  std::optional<std::vector<std::string>> rows;
  if (canvas != nullptr) {
    l.chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGB8, rgb.data(), kScreenWidth, kScreenHeight, kScreenWidth * 3);
    GString* text = l.chafa_canvas_print(canvas, nullptr);
    if (text != nullptr) {
      const std::string_view all(text->str, text->len);
      rows.emplace();
      std::size_t start = 0;
      while (start < all.size() && rows->size() < static_cast<std::size_t>(grid.rows)) {
        std::size_t end = all.find('\n', start);
        if (end == std::string_view::npos) end = all.size();
        rows->emplace_back(all.substr(start, end - start));
        start = end + 1;
      }
      // Parenthesised: glib may define a macro of that name.
      (l.g_string_free)(text, TRUE);
    }
    l.chafa_canvas_unref(canvas);
  }
  l.chafa_canvas_config_unref(config);
  l.chafa_symbol_map_unref(map);
  return rows;
}

// The Linux console's 16 colours in its own order (SGR 30-37, 40-47 for the
// first eight; the bright eight are those with bold for the foreground,
// with blink for the background): the standard palette's colours.
constexpr std::array<Rgb, kColours> kConsoleColours = {{
    {0x00, 0x00, 0x00},
    {0xAA, 0x00, 0x00},
    {0x00, 0xAA, 0x00},
    {0xAA, 0x55, 0x00},
    {0x00, 0x00, 0xAA},
    {0xAA, 0x00, 0xAA},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0xFF, 0x55, 0x55},
    {0x55, 0xFF, 0x55},
    {0xFF, 0xFF, 0x55},
    {0x55, 0x55, 0xFF},
    {0xFF, 0x55, 0xFF},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0xFF, 0xFF},
}};

// The entry from first to last of a colour table (entry(i) gives entry i)
// nearest to colour, the first of equals.
template <typename Entry>
int NearestEntry(Rgb colour, int first, int last, Entry entry) {
  int best = first;
  long best_distance = -1;
  for (int i = first; i <= last; ++i) {
    const Rgb e = entry(i);
    const long dr = e.r - colour.r, dg = e.g - colour.g, db = e.b - colour.b;
    const long d = dr * dr + dg * dg + db * db;
    if (best_distance < 0 || d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
  return best;
}

int NearestConsoleColour(Rgb colour) {
  return NearestEntry(colour, 0, kColours - 1, [](int i) { return kConsoleColours[i]; });
}

enum class ColourKind { kIndexed256, kTrueColour, kLinuxConsole };

// The SGR that sets a picture colour as foreground or background.
class Colours {
 public:
  Colours(const Palette& palette, ColourKind kind) : palette_(palette), kind_(kind) {
    for (int c = 0; c < kColours; ++c)
      index_[c] = kind == ColourKind::kLinuxConsole ? NearestConsoleColour(palette[c]) : NearestXterm256(palette[c]);
  }
  void Foreground(std::string& out, std::uint8_t c) const { Append(out, c, kSgrTrueFg, kSgr256Fg, '3', "1;", "22;"); }
  void Background(std::string& out, std::uint8_t c) const { Append(out, c, kSgrTrueBg, kSgr256Bg, '4', "5;", "25;"); }
  // On the Linux console: whether the colour is one of the bright eight,
  // which a background can have only with blink.
  bool Bright(std::uint8_t c) const { return kind_ == ColourKind::kLinuxConsole && index_[c] >= 8; }

 private:
  void Append(std::string& out, std::uint8_t c, std::string_view true_sgr, std::string_view indexed_sgr,
              char console_digit, std::string_view bright, std::string_view normal) const {
    switch (kind_) {
      case ColourKind::kTrueColour:
        out += true_sgr;
        out +=
            std::to_string(palette_[c].r) + ';' + std::to_string(palette_[c].g) + ';' + std::to_string(palette_[c].b);
        break;
      case ColourKind::kIndexed256:
        out += indexed_sgr;
        out += std::to_string(index_[c]);
        break;
      case ColourKind::kLinuxConsole:
        // Bold brightens the foreground, blink the background; each colour
        // sets or clears its one, so that no earlier one is left over.
        out += "\x1b[";
        out += index_[c] >= 8 ? bright : normal;
        out += console_digit;
        out += static_cast<char>('0' + index_[c] % 8);
        break;
    }
    out += kSgrEnd;
  }
  const Palette& palette_;
  ColourKind kind_;
  std::array<int, kColours> index_{};
};

// The pixel span [first, last) of cell `cell` out of `cells` over `pixels`;
// never empty, so that a terminal larger than the picture still gets colours.
std::pair<int, int> Span(int cell, int cells, int pixels) {
  int first = static_cast<int>(static_cast<long>(cell) * pixels / cells);
  int last = static_cast<int>(static_cast<long>(cell + 1) * pixels / cells);
  first = std::min(first, pixels - 1);
  last = std::clamp(last, first + 1, pixels);
  return {first, last};
}

using Histogram = std::array<int, kColours>;

Histogram Count(const Framebuffer& picture, std::pair<int, int> xs, std::pair<int, int> ys) {
  Histogram count{};
  for (int y = ys.first; y < ys.second; ++y) {
    const std::uint8_t* row = picture.Row(y);
    for (int x = xs.first; x < xs.second; ++x) ++count[row[x]];
  }
  return count;
}

// The colour that covers most, a higher colour on a tie.
std::uint8_t MostCommon(const Histogram& count) {
  int best = 0;
  for (int c = 1; c < kColours; ++c)
    if (count[c] >= count[best]) best = c;
  return static_cast<std::uint8_t>(best);
}

// The colour that covers most of the block, a higher colour on a tie;
// `skip` (if not -1) counts only where no other colour is there.
std::uint8_t Majority(const Framebuffer& picture, std::pair<int, int> xs, std::pair<int, int> ys, int skip = -1) {
  Histogram count = Count(picture, xs, ys);
  if (skip >= 0) {
    const int kept = count[skip];
    count[skip] = 0;
    if (std::all_of(count.begin(), count.end(), [](int n) { return n == 0; })) {
      count[skip] = kept;
      if (skip == kDrawingColour) return 0;  // all outline: text on the background
    }
  }
  return MostCommon(count);
}

std::vector<std::string> HalfBlockRows(const Framebuffer& picture, const Colours& colours, TerminalSize grid) {
  std::vector<std::string> rows;
  rows.reserve(static_cast<std::size_t>(grid.rows));
  for (int r = 0; r < grid.rows; ++r) {
    std::string line;
    int fg = -1;
    int bg = -1;
    for (int c = 0; c < grid.columns; ++c) {
      const auto xs = Span(c, grid.columns, kScreenWidth);
      const std::uint8_t top = Majority(picture, xs, Span(2 * r, 2 * grid.rows, kScreenHeight));
      const std::uint8_t bottom = Majority(picture, xs, Span(2 * r + 1, 2 * grid.rows, kScreenHeight));
      if (top == bottom) {
        if (bg != top) colours.Background(line, top);
        bg = top;
        line += ' ';
        continue;
      }
      if (fg != top) colours.Foreground(line, top);
      if (bg != bottom) colours.Background(line, bottom);
      fg = top;
      bg = bottom;
      line += kUpperHalfBlock;
    }
    rows.push_back(std::move(line));
  }
  return rows;
}

// The Linux console: each cell split into two halves, top and bottom or
// left and right, whichever shows its block of pixels with fewer wrong, each
// half in its most common colour. A colour can be bright as the foreground
// (bold) and as the background (blink); the bright one is put in the
// foreground where the glyph allows, so that blink is used only where both
// halves are bright.
std::vector<std::string> ConsoleRows(const Framebuffer& picture, const Colours& colours, TerminalSize grid) {
  std::vector<std::string> rows;
  rows.reserve(static_cast<std::size_t>(grid.rows));
  for (int r = 0; r < grid.rows; ++r) {
    const auto top_ys = Span(2 * r, 2 * grid.rows, kScreenHeight);
    const auto bottom_ys = Span(2 * r + 1, 2 * grid.rows, kScreenHeight);
    std::string line;
    int fg = -1;
    int bg = -1;
    for (int c = 0; c < grid.columns; ++c) {
      const auto left_xs = Span(2 * c, 2 * grid.columns, kScreenWidth);
      const auto right_xs = Span(2 * c + 1, 2 * grid.columns, kScreenWidth);
      const Histogram top_left = Count(picture, left_xs, top_ys);
      const Histogram top_right = Count(picture, right_xs, top_ys);
      const Histogram bottom_left = Count(picture, left_xs, bottom_ys);
      const Histogram bottom_right = Count(picture, right_xs, bottom_ys);
      Histogram top{}, bottom{}, left{}, right{};
      for (int k = 0; k < kColours; ++k) {
        top[k] = top_left[k] + top_right[k];
        bottom[k] = bottom_left[k] + bottom_right[k];
        left[k] = top_left[k] + bottom_left[k];
        right[k] = top_right[k] + bottom_right[k];
      }
      const std::uint8_t t = MostCommon(top), b = MostCommon(bottom), l = MostCommon(left), rt = MostCommon(right);
      // The split that shows more of the cell's pixels in their own colour.
      const bool across = top[t] + bottom[b] >= left[l] + right[rt];
      const std::uint8_t first = across ? t : l;
      const std::uint8_t second = across ? b : rt;

      std::string_view glyph;
      int want_fg = fg;
      int want_bg = bg;
      if (first == second) {
        if (colours.Bright(first)) {
          // A bright colour: a full block in it, bold; blink is not needed.
          glyph = kFullBlock;
          want_fg = first;
          // The background does not show: any colour without blink does.
          if (bg >= 0 && colours.Bright(static_cast<std::uint8_t>(bg))) want_bg = 0;
        } else if (first == fg && bg != first && (bg < 0 || !colours.Bright(static_cast<std::uint8_t>(bg)))) {
          glyph = kFullBlock;
        } else {
          glyph = " ";
          want_bg = first;
        }
      } else {
        // The first half as foreground, or the second: the bright one in
        // front, else whichever changes less.
        bool first_in_front;
        if (colours.Bright(first) != colours.Bright(second))
          first_in_front = colours.Bright(first);
        else
          first_in_front = !(fg == second || bg == first);
        want_fg = first_in_front ? first : second;
        want_bg = first_in_front ? second : first;
        glyph = across ? (first_in_front ? kUpperHalfBlock : kLowerHalfBlock)
                       : (first_in_front ? kLeftHalfBlock : kRightHalfBlock);
      }
      if (want_fg != fg) colours.Foreground(line, static_cast<std::uint8_t>(want_fg));
      if (want_bg != bg) colours.Background(line, static_cast<std::uint8_t>(want_bg));
      fg = want_fg;
      bg = want_bg;
      line += glyph;
    }
    rows.push_back(std::move(line));
  }
  return rows;
}

// A text shown as the terminal's own characters: printable ASCII as it is,
// anything else as '?', so that no other byte reaches the terminal.
char Shown(char b) { return b >= 0x20 && b <= 0x7E ? b : '?'; }

int FloorDiv(long a, long b) { return static_cast<int>(a >= 0 ? a / b : -((-a + b - 1) / b)); }

void AppendTexts(std::string& out, const Framebuffer& picture, const Colours& colours, TerminalSize grid,
                 std::span<const PictureText> texts) {
  for (const PictureText& t : texts) {
    if (t.y < 0 || t.y >= kScreenHeight) continue;
    const int row = FloorDiv(static_cast<long>(t.y) * grid.rows, kScreenHeight);
    const int first = FloorDiv(static_cast<long>(t.x) * grid.columns, kScreenWidth);
    const auto ys = Span(row, grid.rows, kScreenHeight);
    bool placed = false;
    for (std::size_t k = 0; k < t.text.size(); ++k) {
      const long column = first + static_cast<long>(k);
      if (column < 0) continue;
      if (column >= grid.columns) break;
      const int col = static_cast<int>(column);
      if (!placed) {
        out += esc::CursorTo(row + 1, col + 1);
        colours.Foreground(out, kTextColour);
        placed = true;
      }
      colours.Background(out, Majority(picture, Span(col, grid.columns, kScreenWidth), ys, kDrawingColour));
      out += Shown(t.text[k]);
    }
    if (placed) out += esc::kResetAttributes;
  }
}

std::string Render(const Framebuffer& picture, const Palette& palette, TerminalSize size, ColourKind kind,
                   std::span<const PictureText> texts, SymbolRenderer renderer) {
  assert(size.columns > 0 && size.rows > 0);
  const TerminalSize grid = SymbolGrid(size);
  const Colours colours(palette, kind);
  std::optional<std::vector<std::string>> rows;
  if (kind == ColourKind::kLinuxConsole) {
    rows = ConsoleRows(picture, colours, grid);
  } else {
    if (renderer == SymbolRenderer::kBest) {
      if (const SymbolLibrary* library = LoadSymbolLibrary()) {
        rows = LibraryRows(*library, picture, palette, grid, kind == ColourKind::kTrueColour);
      }
    }
    if (!rows) rows = HalfBlockRows(picture, colours, grid);
  }

  std::string out;
  for (std::size_t r = 0; r < rows->size(); ++r) {
    // Every row is placed by the cursor: no line feed, so nothing scrolls.
    out += esc::CursorTo(static_cast<int>(r) + 1, 1);
    out += (*rows)[r];
    out += esc::kResetAttributes;
  }
  AppendTexts(out, picture, colours, grid, texts);
  return out;
}

class SymbolsDisplay final : public Display {
 public:
  SymbolsDisplay(TerminalWriter& out, bool linux_console) : out_(out), linux_console_(linux_console) {}

  void Open() override {
    texts_.clear();
    out_.WriteBytes(esc::kClearScreen);
    out_.WriteBytes(esc::kHideCursor);
    out_.Flush();
  }

  void Show(const Framebuffer& picture, const Palette& palette) override {
    TerminalSize size = out_.Size();
    if (size.columns <= 0 || size.rows <= 0) size = TerminalSize{};
    out_.WriteBytes(esc::kCursorHome);
    out_.WriteBytes(linux_console_ ? RenderLinuxConsoleSymbols(picture, palette, size, texts_)
                                   : RenderSymbols(picture, palette, size, out_.TrueColour(), texts_));
    out_.WriteBytes(esc::kCursorHome);
    out_.Flush();
  }

  void Close() override {
    out_.WriteBytes(esc::kResetAttributes);
    out_.WriteBytes(esc::kClearScreen);
    out_.WriteBytes(esc::kCursorHome);
    out_.WriteBytes(esc::kShowCursor);
    out_.Flush();
  }

  void Text(int x, int y, std::string_view text) override {
    texts_.push_back(PictureText{x, y, std::string(text.substr(0, kMaxTextLength))});
  }

 private:
  TerminalWriter& out_;
  bool linux_console_;
  std::vector<PictureText> texts_;
};

}  // namespace

Rgb Xterm256Colour(int index) {
  assert(index >= 16 && index <= 255);
  if (index >= 232) {
    const auto v = static_cast<std::uint8_t>(8 + 10 * (index - 232));
    return Rgb{v, v, v};
  }
  static constexpr std::uint8_t kLevels[6] = {0, 95, 135, 175, 215, 255};
  const int i = index - 16;
  return Rgb{kLevels[i / 36], kLevels[(i / 6) % 6], kLevels[i % 6]};
}

int NearestXterm256(Rgb colour) { return NearestEntry(colour, 16, 255, Xterm256Colour); }

bool SymbolLibraryAvailable() { return LoadSymbolLibrary() != nullptr; }

TerminalSize SymbolGrid(TerminalSize size) {
  return TerminalSize{std::min(size.columns, kMaxSymbolColumns), std::min(size.rows, kMaxSymbolRows)};
}

std::string RenderSymbols(const Framebuffer& picture, const Palette& palette, TerminalSize size, bool true_colour,
                          std::span<const PictureText> texts, SymbolRenderer renderer) {
  return Render(picture, palette, size, true_colour ? ColourKind::kTrueColour : ColourKind::kIndexed256, texts,
                renderer);
}

std::string RenderLinuxConsoleSymbols(const Framebuffer& picture, const Palette& palette, TerminalSize size,
                                      std::span<const PictureText> texts) {
  return Render(picture, palette, size, ColourKind::kLinuxConsole, texts, SymbolRenderer::kHalfBlocks);
}

std::unique_ptr<Display> MakeSymbolsDisplay(TerminalWriter& out) {
  return std::make_unique<SymbolsDisplay>(out, false);
}
std::unique_ptr<Display> MakeLinuxConsoleSymbolsDisplay(TerminalWriter& out) {
  return std::make_unique<SymbolsDisplay>(out, true);
}

}  // namespace barchart::platform
