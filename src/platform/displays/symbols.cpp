// The text-symbols display: the picture scaled to the terminal's cells as
// coloured Unicode symbols, the texts written over it as text.
//
// The symbols come from the system's symbol-art library when it can be
// loaded; it is opened only when a picture is first shown, so runs that never
// show one do not pay for it. Without it, each cell is an upper half block:
// its top half in one colour, its bottom half in another.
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

constexpr std::string_view kUpperHalfBlock = "\xE2\x96\x80";  // U+2580
constexpr std::uint8_t kTextColour = 15;                      // bright white
constexpr std::uint8_t kDrawingColour = 1;
constexpr std::size_t kMaxTextLength = 255;

// The few entry points of the symbol library used here, by their C types.
struct GStringView {  // the leading fields of a GString
  char* str;
  std::size_t len;
  std::size_t allocated_len;
};
struct SymbolLibrary {
  void* (*symbol_map_new)();
  void (*symbol_map_add_by_tags)(void*, int);
  void (*symbol_map_unref)(void*);
  void* (*config_new)();
  void (*config_set_geometry)(void*, int, int);
  void (*config_set_canvas_mode)(void*, int);
  void (*config_set_symbol_map)(void*, const void*);
  void (*config_unref)(void*);
  void* (*canvas_new)(const void*);
  void (*canvas_draw_all_pixels)(void*, int, const std::uint8_t*, int, int, int);
  void (*canvas_unref)(void*);
  GStringView* (*canvas_print)(void*, void*);  // may be missing: then build_ansi
  GStringView* (*canvas_build_ansi)(void*);
  char* (*string_free)(GStringView*, int);
  // Optional settings.
  void (*config_set_preprocessing_enabled)(void*, int);
  void (*config_set_optimizations)(void*, int);
  void (*set_n_threads)(int);
};

// Values of the library's enumerations (stable across its 1.x versions).
constexpr int kTagSpace = 1 << 0;
constexpr int kTagBlock = 1 << 3;
constexpr int kCanvasTrueColour = 0;
constexpr int kCanvasIndexed240 = 2;
constexpr int kPixelRgb8 = 8;
constexpr int kOptimizationReuseAttributes = 1 << 0;

template <typename F>
bool Resolve(void* handle, const char* name, F& f) {
  f = reinterpret_cast<F>(dlsym(handle, name));
  return f != nullptr;
}

const SymbolLibrary* LoadSymbolLibrary() {
  static const std::optional<SymbolLibrary> library = []() -> std::optional<SymbolLibrary> {
    void* chafa = dlopen("libchafa.so.0", RTLD_NOW | RTLD_LOCAL);
    if (chafa == nullptr) return std::nullopt;
    void* glib = dlopen("libglib-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (glib == nullptr) return std::nullopt;
    SymbolLibrary l{};
    const bool ok = Resolve(chafa, "chafa_symbol_map_new", l.symbol_map_new) &&
                    Resolve(chafa, "chafa_symbol_map_add_by_tags", l.symbol_map_add_by_tags) &&
                    Resolve(chafa, "chafa_symbol_map_unref", l.symbol_map_unref) &&
                    Resolve(chafa, "chafa_canvas_config_new", l.config_new) &&
                    Resolve(chafa, "chafa_canvas_config_set_geometry", l.config_set_geometry) &&
                    Resolve(chafa, "chafa_canvas_config_set_canvas_mode", l.config_set_canvas_mode) &&
                    Resolve(chafa, "chafa_canvas_config_set_symbol_map", l.config_set_symbol_map) &&
                    Resolve(chafa, "chafa_canvas_config_unref", l.config_unref) &&
                    Resolve(chafa, "chafa_canvas_new", l.canvas_new) &&
                    Resolve(chafa, "chafa_canvas_draw_all_pixels", l.canvas_draw_all_pixels) &&
                    Resolve(chafa, "chafa_canvas_unref", l.canvas_unref) &&
                    (Resolve(chafa, "chafa_canvas_print", l.canvas_print) ||
                     Resolve(chafa, "chafa_canvas_build_ansi", l.canvas_build_ansi)) &&
                    Resolve(glib, "g_string_free", l.string_free);
    if (!ok) return std::nullopt;
    Resolve(chafa, "chafa_canvas_config_set_preprocessing_enabled", l.config_set_preprocessing_enabled);
    Resolve(chafa, "chafa_canvas_config_set_optimizations", l.config_set_optimizations);
    Resolve(chafa, "chafa_set_n_threads", l.set_n_threads);
    // The run has its own signal handling: no worker threads.
    if (l.set_n_threads != nullptr) l.set_n_threads(1);
    return l;
  }();
  return library ? &*library : nullptr;
}

// One row of cells without the cursor placement, as the library wrote them.
std::optional<std::vector<std::string>> LibraryRows(const SymbolLibrary& l, const Framebuffer& picture,
                                                    const Palette& palette, TerminalSize size, bool true_colour) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kScreenWidth) * kScreenHeight * 3);
  for (std::size_t i = 0; i < static_cast<std::size_t>(kScreenWidth) * kScreenHeight; ++i) {
    const Rgb& c = palette[picture.Data()[i]];
    rgb[3 * i] = c.r;
    rgb[3 * i + 1] = c.g;
    rgb[3 * i + 2] = c.b;
  }
  void* map = l.symbol_map_new();
  if (map == nullptr) return std::nullopt;
  l.symbol_map_add_by_tags(map, kTagBlock | kTagSpace);
  void* config = l.config_new();
  if (config == nullptr) {
    l.symbol_map_unref(map);
    return std::nullopt;
  }
  l.config_set_geometry(config, size.columns, size.rows);
  l.config_set_canvas_mode(config, true_colour ? kCanvasTrueColour : kCanvasIndexed240);
  l.config_set_symbol_map(config, map);
  if (l.config_set_preprocessing_enabled != nullptr) l.config_set_preprocessing_enabled(config, 0);
  if (l.config_set_optimizations != nullptr) l.config_set_optimizations(config, kOptimizationReuseAttributes);
  void* canvas = l.canvas_new(config);
  std::optional<std::vector<std::string>> rows;
  if (canvas != nullptr) {
    l.canvas_draw_all_pixels(canvas, kPixelRgb8, rgb.data(), kScreenWidth, kScreenHeight, kScreenWidth * 3);
    GStringView* text = l.canvas_print != nullptr ? l.canvas_print(canvas, nullptr) : l.canvas_build_ansi(canvas);
    if (text != nullptr) {
      const std::string_view all(text->str, text->len);
      rows.emplace();
      std::size_t start = 0;
      while (start < all.size() && rows->size() < static_cast<std::size_t>(size.rows)) {
        std::size_t end = all.find('\n', start);
        if (end == std::string_view::npos) end = all.size();
        rows->emplace_back(all.substr(start, end - start));
        start = end + 1;
      }
      l.string_free(text, 1);
    }
    l.canvas_unref(canvas);
  }
  l.config_unref(config);
  l.symbol_map_unref(map);
  return rows;
}

class Colours {
 public:
  Colours(const Palette& palette, bool true_colour) : palette_(palette), true_colour_(true_colour) {
    for (int c = 0; c < kColours; ++c) xterm_[c] = NearestXterm256(palette[c]);
  }
  void Foreground(std::string& out, std::uint8_t c) const { Append(out, c, kSgrTrueFg, kSgr256Fg); }
  void Background(std::string& out, std::uint8_t c) const { Append(out, c, kSgrTrueBg, kSgr256Bg); }

 private:
  void Append(std::string& out, std::uint8_t c, std::string_view true_sgr, std::string_view indexed_sgr) const {
    if (true_colour_) {
      out += true_sgr;
      out += std::to_string(palette_[c].r) + ';' + std::to_string(palette_[c].g) + ';' + std::to_string(palette_[c].b);
    } else {
      out += indexed_sgr;
      out += std::to_string(xterm_[c]);
    }
    out += kSgrEnd;
  }
  const Palette& palette_;
  bool true_colour_;
  std::array<int, kColours> xterm_{};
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

// The colour that covers most of the block, a higher colour on a tie;
// `skip` (if not -1) counts only where no other colour is there.
std::uint8_t Majority(const Framebuffer& picture, std::pair<int, int> xs, std::pair<int, int> ys, int skip = -1) {
  std::array<int, kColours> count{};
  for (int y = ys.first; y < ys.second; ++y) {
    const std::uint8_t* row = picture.Row(y);
    for (int x = xs.first; x < xs.second; ++x) ++count[row[x]];
  }
  if (skip >= 0) {
    const int kept = count[skip];
    count[skip] = 0;
    if (std::all_of(count.begin(), count.end(), [](int n) { return n == 0; })) {
      count[skip] = kept;
      if (skip == kDrawingColour) return 0;  // all outline: text on the background
    }
  }
  int best = 0;
  for (int c = 1; c < kColours; ++c)
    if (count[c] >= count[best]) best = c;
  return static_cast<std::uint8_t>(best);
}

std::vector<std::string> HalfBlockRows(const Framebuffer& picture, const Colours& colours, TerminalSize size) {
  std::vector<std::string> rows;
  rows.reserve(static_cast<std::size_t>(size.rows));
  for (int r = 0; r < size.rows; ++r) {
    std::string line;
    int fg = -1;
    int bg = -1;
    for (int c = 0; c < size.columns; ++c) {
      const auto xs = Span(c, size.columns, kScreenWidth);
      const std::uint8_t top = Majority(picture, xs, Span(2 * r, 2 * size.rows, kScreenHeight));
      const std::uint8_t bottom = Majority(picture, xs, Span(2 * r + 1, 2 * size.rows, kScreenHeight));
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

// A text shown as the terminal's own characters: printable ASCII as it is,
// anything else as '?', so that no other byte reaches the terminal.
char Shown(char b) { return b >= 0x20 && b <= 0x7E ? b : '?'; }

int FloorDiv(long a, long b) { return static_cast<int>(a >= 0 ? a / b : -((-a + b - 1) / b)); }

void AppendTexts(std::string& out, const Framebuffer& picture, const Colours& colours, TerminalSize size,
                 std::span<const PictureText> texts) {
  for (const PictureText& t : texts) {
    if (t.y < 0 || t.y >= kScreenHeight) continue;
    const int row = FloorDiv(static_cast<long>(t.y) * size.rows, kScreenHeight);
    const int first = FloorDiv(static_cast<long>(t.x) * size.columns, kScreenWidth);
    const auto ys = Span(row, size.rows, kScreenHeight);
    bool placed = false;
    for (std::size_t k = 0; k < t.text.size(); ++k) {
      const long column = first + static_cast<long>(k);
      if (column < 0) continue;
      if (column >= size.columns) break;
      const int col = static_cast<int>(column);
      if (!placed) {
        out += esc::CursorTo(row + 1, col + 1);
        colours.Foreground(out, kTextColour);
        placed = true;
      }
      colours.Background(out, Majority(picture, Span(col, size.columns, kScreenWidth), ys, kDrawingColour));
      out += Shown(t.text[k]);
    }
    if (placed) out += esc::kResetAttributes;
  }
}

class SymbolsDisplay final : public Display {
 public:
  explicit SymbolsDisplay(TerminalWriter& out) : out_(out) {}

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
    out_.WriteBytes(RenderSymbols(picture, palette, size, out_.TrueColour(), texts_));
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

int NearestXterm256(Rgb colour) {
  int best = 16;
  long best_distance = -1;
  for (int i = 16; i <= 255; ++i) {
    const Rgb e = Xterm256Colour(i);
    const long dr = e.r - colour.r, dg = e.g - colour.g, db = e.b - colour.b;
    const long d = dr * dr + dg * dg + db * db;
    if (best_distance < 0 || d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
  return best;
}

bool SymbolLibraryAvailable() { return LoadSymbolLibrary() != nullptr; }

std::string RenderSymbols(const Framebuffer& picture, const Palette& palette, TerminalSize size, bool true_colour,
                          std::span<const PictureText> texts, SymbolRenderer renderer) {
  assert(size.columns > 0 && size.rows > 0);
  const Colours colours(palette, true_colour);
  std::optional<std::vector<std::string>> rows;
  if (renderer == SymbolRenderer::kBest) {
    if (const SymbolLibrary* library = LoadSymbolLibrary()) {
      rows = LibraryRows(*library, picture, palette, size, true_colour);
    }
  }
  if (!rows) rows = HalfBlockRows(picture, colours, size);

  std::string out;
  for (std::size_t r = 0; r < rows->size(); ++r) {
    // Every row is placed by the cursor: no line feed, so nothing scrolls.
    out += esc::CursorTo(static_cast<int>(r) + 1, 1);
    out += (*rows)[r];
    out += esc::kResetAttributes;
  }
  AppendTexts(out, picture, colours, size, texts);
  return out;
}

std::unique_ptr<Display> MakeSymbolsDisplay(TerminalWriter& out) { return std::make_unique<SymbolsDisplay>(out); }

}  // namespace barchart::platform
