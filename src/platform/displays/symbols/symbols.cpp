// The text-symbols display: the picture scaled to the terminal's cells as
// coloured Unicode symbols, the texts written over it as text.
//
// On a colour terminal the symbols come from libchafa when it can be loaded;
// it is loaded when graphics opens, so runs that never show a picture do not
// pay for it. Without it, each cell is an upper half block: its top half in
// one colour, its bottom half in another.
//
// The Linux console gets symbols of its own (linux_console_symbols.cpp): its
// built-in font has only a few block characters, and it has 16 colours, the
// picture's own. A terminal that takes no UTF-8 gets each cell as a space in
// its colour; one without colours the line chart (line_chart.cpp).
//
// The symbols are drawn from the picture with its texts' pixels taken out
// (EraseTexts): the texts are written over them as text.
#include <cassert>
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/console/output/escapes.h"
#include "platform/displays/encoders.h"
#include "platform/displays/symbols/chafa_loader.h"
#include "platform/displays/symbols/line_chart.h"
#include "platform/displays/symbols/linux_console_symbols.h"
#include "platform/displays/symbols/symbol_colours.h"
#include "platform/displays/symbols/symbol_grid.h"
#include "platform/displays/symbols/symbol_labels.h"
#include "platform/displays/terminal_displays.h"

namespace barchart::platform {
namespace {

// The most bytes of a symbol: those of the blocks, in UTF-8.
constexpr std::size_t kSymbolBytes = 3;
constexpr std::size_t kPixels = static_cast<std::size_t>(kScreenWidth) * kScreenHeight;
constexpr std::size_t kRgbBytes = 3 * kPixels;

// What one rendering writes into, taken before it: the bytes for the
// terminal, the picture without its texts (empty where there was no memory
// for it: the picture is drawn as it is), and for libchafa that in RGB
// (empty without it).
struct SymbolBuffers {
  std::string out;
  std::unique_ptr<Framebuffer> clean;
  std::unique_ptr<std::uint8_t[]> rgb;
};

// The most bytes the rows of a grid take as the own symbols draw them, the
// most its texts take, and the two together.
std::size_t RowBytesBound(ColourKind kind, TerminalSize grid) {
  const auto columns = static_cast<std::size_t>(grid.columns);
  const std::size_t cell = 2 * MaxSgrBytes(kind) + kSymbolBytes;
  return static_cast<std::size_t>(grid.rows) * (kCursorToBytes + columns * cell + esc::kResetAttributes.size());
}

std::size_t LabelsBytesBound(ColourKind kind, TerminalSize grid, std::span<const PictureText> texts) {
  std::size_t bytes = 0;
  for (const PictureText& t : texts) bytes += LabelBytesBound(t.text.size(), kind, grid);
  return bytes;
}

std::size_t BytesBound(SymbolRenderer renderer, ColourKind kind, TerminalSize grid,
                       std::span<const PictureText> texts) {
  if (renderer == SymbolRenderer::kLines) return LineChartBytesBound(grid, texts);
  return RowBytesBound(kind, grid) + LabelsBytesBound(kind, grid, texts);
}

// libchafa's symbols of the picture (in RGB) in the grid's cells, each row
// ended by a line feed; nullptr where it gives none.
GString* ChafaText(const Chafa& chafa, const std::uint8_t* rgb, TerminalSize grid, bool true_colour) {
  ChafaSymbolMap* map = chafa.chafa_symbol_map_new();
  ChafaCanvasConfig* config = chafa.chafa_canvas_config_new();
  GString* text = nullptr;
  if (map != nullptr && config != nullptr) {
    chafa.chafa_symbol_map_add_by_tags(map,
                                       static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_SPACE));
    chafa.chafa_canvas_config_set_geometry(config, grid.columns, grid.rows);
    chafa.chafa_canvas_config_set_canvas_mode(
        config, true_colour ? CHAFA_CANVAS_MODE_TRUECOLOR : CHAFA_CANVAS_MODE_INDEXED_240);
    chafa.chafa_canvas_config_set_symbol_map(config, map);
    chafa.chafa_canvas_config_set_preprocessing_enabled(config, FALSE);
    chafa.chafa_canvas_config_set_optimizations(config, CHAFA_OPTIMIZATION_REUSE_ATTRIBUTES);
    if (ChafaCanvas* canvas = chafa.chafa_canvas_new(config)) {
      chafa.chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGB8, rgb, kScreenWidth, kScreenHeight, kScreenWidth * 3);
      text = chafa.chafa_canvas_print(canvas, nullptr);
      chafa.chafa_canvas_unref(canvas);
    }
  }
  if (config != nullptr) chafa.chafa_canvas_config_unref(config);
  if (map != nullptr) chafa.chafa_symbol_map_unref(map);
  return text;
}

// Rows ended by line feeds, at most `rows` of them, each placed by the
// cursor: no line feed reaches the terminal, so nothing scrolls.
void AppendTextRows(std::string& out, std::string_view all, int rows) {
  std::size_t start = 0;
  for (int r = 0; r < rows && start < all.size(); ++r) {
    std::size_t end = all.find('\n', start);
    if (end == std::string_view::npos) end = all.size();
    out += esc::CursorTo(r + 1, 1);
    out += all.substr(start, end - start);
    out += esc::kResetAttributes;
    start = end + 1;
  }
}

// The rows as libchafa draws them; false (nothing appended) where it gave
// nothing, or more than `room` bytes.
bool AppendChafaRows(std::string& out, const Chafa& chafa, const std::uint8_t* rgb, TerminalSize grid, bool true_colour,
                     std::size_t room) {
  GString* text = ChafaText(chafa, rgb, grid, true_colour);
  if (text == nullptr) return false;
  const std::size_t frame = static_cast<std::size_t>(grid.rows) * (kCursorToBytes + esc::kResetAttributes.size());
  const bool fits = text->len <= room && frame <= room - text->len;
  if (fits) AppendTextRows(out, std::string_view(text->str, text->len), grid.rows);
  // Parenthesised: glib may define a macro of that name.
  (chafa.g_string_free)(text, TRUE);
  return fits;
}

// Each cell an upper half block, its top and bottom halves each in the colour
// that covers most of them (a space where both are the same).
void AppendHalfBlockRows(std::string& out, const Framebuffer& picture, const SymbolColours& colours,
                         TerminalSize grid) {
  for (int r = 0; r < grid.rows; ++r) {
    out += esc::CursorTo(r + 1, 1);
    const PixelSpan top_ys = CellSpan(2 * r, 2 * grid.rows, kScreenHeight);
    const PixelSpan bottom_ys = CellSpan(2 * r + 1, 2 * grid.rows, kScreenHeight);
    int fg = -1;
    int bg = -1;
    for (int c = 0; c < grid.columns; ++c) {
      const PixelSpan xs = CellSpan(c, grid.columns, kScreenWidth);
      const std::uint8_t top = MostCommon(CountColours(picture, xs, top_ys));
      const std::uint8_t bottom = MostCommon(CountColours(picture, xs, bottom_ys));
      if (top == bottom) {
        if (bg != top) colours.Background(out, top);
        bg = top;
        out += ' ';
        continue;
      }
      if (fg != top) colours.Foreground(out, top);
      if (bg != bottom) colours.Background(out, bottom);
      fg = top;
      bg = bottom;
      out += kUpperHalfBlock;
    }
    out += esc::kResetAttributes;
  }
}

// Each cell a space in the colour that covers most of it: nothing but ASCII.
void AppendCellColourRows(std::string& out, const Framebuffer& picture, const SymbolColours& colours,
                          TerminalSize grid) {
  for (int r = 0; r < grid.rows; ++r) {
    out += esc::CursorTo(r + 1, 1);
    const PixelSpan ys = CellSpan(r, grid.rows, kScreenHeight);
    int bg = -1;
    for (int c = 0; c < grid.columns; ++c) {
      const std::uint8_t colour = MostCommon(CountColours(picture, CellSpan(c, grid.columns, kScreenWidth), ys));
      if (bg != colour) colours.Background(out, colour);
      bg = colour;
      out += ' ';
    }
    out += esc::kResetAttributes;
  }
}

void FillRgb(std::uint8_t* rgb, const Framebuffer& picture, const Palette& palette) {
  for (std::size_t i = 0; i < kPixels; ++i) {
    const Rgb& c = palette[picture.Data()[i]];
    rgb[3 * i] = c.r;
    rgb[3 * i + 1] = c.g;
    rgb[3 * i + 2] = c.b;
  }
}

// How a renderer's colours are written: in 16 for the Linux console's
// symbols and where the terminal has 16, else as the terminal takes 24-bit
// colour or not.
ColourKind ColourKindOf(SymbolRenderer renderer, bool sixteen, bool true_colour) {
  if (renderer == SymbolRenderer::kLinuxConsole || sixteen) return ColourKind::kLinuxConsole;
  return true_colour ? ColourKind::kTrueColour : ColourKind::kIndexed256;
}

// What a rendering is: the picture, its palette, the cells it goes into, the
// symbols it is drawn in, how its colours are written, and the texts over it.
struct Rendering {
  const Framebuffer& picture;
  const Palette& palette;
  TerminalSize grid;
  SymbolRenderer renderer;
  ColourKind kind;
  std::span<const PictureText> texts;

  std::size_t Bytes() const { return BytesBound(renderer, kind, grid, texts); }
};

// The rows in the renderer's own symbols, from the picture without its
// texts.
void AppendOwnRows(std::string& out, const Framebuffer& clean, const SymbolColours& colours, const Rendering& r) {
  switch (r.renderer) {
    case SymbolRenderer::kLinuxConsole: AppendLinuxConsoleRows(out, clean, colours, r.grid); return;
    case SymbolRenderer::kCellColours: AppendCellColourRows(out, clean, colours, r.grid); return;
    case SymbolRenderer::kLines: AppendLineChartRows(out, clean, r.grid); return;
    case SymbolRenderer::kBest:
    case SymbolRenderer::kHalfBlocks: AppendHalfBlockRows(out, clean, colours, r.grid); return;
  }
}

// The rows then the texts, into buffers.out, which has room for BytesBound:
// nothing is allocated. With libchafa where it is given (the best symbols
// only, and buffers.rgb with it), the address space has room for what it
// takes, and what it draws fits; else with the own symbols.
void Render(SymbolBuffers& buffers, const Rendering& r, const Chafa* chafa) {
  assert(r.grid.columns > 0 && r.grid.rows > 0);
  assert(chafa == nullptr || r.renderer == SymbolRenderer::kBest);
  const SymbolColours colours(r.palette, r.kind);
  std::string& out = buffers.out;
  const std::size_t capacity = out.capacity();
  assert(capacity >= r.Bytes());
  if (buffers.clean) {
    *buffers.clean = r.picture;
    EraseTexts(*buffers.clean, r.texts);
  }
  const Framebuffer& clean = buffers.clean ? *buffers.clean : r.picture;
  out.clear();
  bool drawn = false;
  if (chafa != nullptr && buffers.rgb && ChafaRoomFor(r.grid)) {
    FillRgb(buffers.rgb.get(), clean, r.palette);
    const std::size_t room = capacity - LabelsBytesBound(r.kind, r.grid, r.texts);
    drawn = AppendChafaRows(out, *chafa, buffers.rgb.get(), r.grid, r.kind == ColourKind::kTrueColour, room);
  }
  if (!drawn) AppendOwnRows(out, clean, colours, r);
  if (r.renderer == SymbolRenderer::kLines)
    AppendLineChartLabels(out, clean, r.grid, r.texts);
  else
    AppendLabels(out, r.picture, colours, r.grid, r.texts);
  assert(out.capacity() == capacity);
}

// Room for `bytes` of output; false when it cannot be had.
bool TakeOutput(SymbolBuffers& buffers, std::size_t bytes) {
  if (buffers.out.capacity() >= bytes) return true;
  try {
    buffers.out.reserve(bytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Room for the picture without its texts, where it can be had.
void TakeClean(SymbolBuffers& buffers) {
  if (!buffers.clean) buffers.clean.reset(new (std::nothrow) Framebuffer);
}

// Room for the picture in RGB, for libchafa; false when it cannot be had.
bool TakeRgb(SymbolBuffers& buffers) {
  if (!buffers.rgb) buffers.rgb.reset(new (std::nothrow) std::uint8_t[kRgbBytes]);
  return buffers.rgb != nullptr;
}

std::string RenderOnce(const Rendering& r, const Chafa* chafa) {
  SymbolBuffers buffers;
  if (!TakeOutput(buffers, r.Bytes())) throw std::bad_alloc();
  TakeClean(buffers);
  if (chafa != nullptr && !TakeRgb(buffers)) chafa = nullptr;
  Render(buffers, r, chafa);
  return std::move(buffers.out);
}

// The texts the room is taken for before graphics opens, and their length:
// a chart's labels are a few, and short.
constexpr std::size_t kReservedTexts = 16;
constexpr std::size_t kReservedTextLength = 32;

class SymbolsDisplay final : public Display {
 public:
  SymbolsDisplay(TerminalWriter& out, SymbolRenderer renderer, bool sixteen)
      : out_(out), renderer_(renderer), sixteen_(sixteen) {}

  // Room for the texts and the output at the terminal's present size; then,
  // where the address space has room for it, libchafa loaded with room for
  // the picture in RGB (else, and wherever the address space has no room for
  // what libchafa takes to draw, the own symbols are drawn). A larger
  // terminal later, or more texts, take more in Show.
  bool Reserve() override {
    const TerminalSize grid = SymbolGrid(ShownSize());
    const ColourKind kind = Kind();
    // The line chart's texts take less than coloured ones: this room holds them too.
    const std::size_t bytes =
        BytesBound(renderer_, kind, grid, {}) + kReservedTexts * LabelBytesBound(kReservedTextLength, kind, grid);
    try {
      texts_.reserve(kReservedTexts);
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (!TakeOutput(buffers_, bytes)) return false;
    TakeClean(buffers_);
    if (renderer_ == SymbolRenderer::kBest) chafa_ = LoadChafa();
    if (chafa_ != nullptr && !TakeRgb(buffers_)) chafa_ = nullptr;
    reserved_ = true;
    return true;
  }

  void Open() override {
    texts_.clear();
    out_.WriteBytes(esc::kClearScreen);
    out_.HideCursor();
    out_.Flush();
  }

  // A larger terminal than graphics opened on, or more or longer texts than
  // the room was taken for, take more memory here.
  bool Show(const Framebuffer& picture, const Palette& palette) override {
    if (!reserved_ && !Reserve()) throw std::bad_alloc();
    const Rendering rendering{picture, palette, SymbolGrid(ShownSize()), renderer_, Kind(), texts_};
    if (!TakeOutput(buffers_, rendering.Bytes())) throw std::bad_alloc();
    Render(buffers_, rendering, chafa_);
    // Rows cut short by a Break at a frozen terminal may stop inside a
    // colour's sequence: that is called off first. The line chart's rows
    // may stop in the line set, which no way out leaves behind: they end
    // as a picture does, however they are cut.
    if (renderer_ == SymbolRenderer::kLines)
      out_.SetCutEnd(kLineChartCutEnd);
    else
      out_.SetTextCut(true);
    out_.WriteBytes(esc::kCursorHome);
    out_.WriteBytes(buffers_.out);
    out_.WriteBytes(esc::kCursorHome);
    out_.Flush();
    if (renderer_ == SymbolRenderer::kLines)
      out_.SetCutEnd({});
    else
      out_.SetTextCut(false);
    return true;
  }

  void Close() override {
    if (renderer_ == SymbolRenderer::kLines) out_.WriteBytes(kLineChartCutEnd.substr(1));
    out_.WriteBytes(esc::kResetAttributes);
    out_.WriteBytes(esc::kClearScreen);
    out_.WriteBytes(esc::kCursorHome);
    out_.ShowCursor();
    out_.Flush();
  }

  void Text(int x, int y, std::string_view text, std::uint8_t colour) override {
    // Within the room taken for texts nothing is allocated; a text that finds
    // no memory is shown only in the picture's pixels.
    try {
      texts_.push_back(PictureText{x, y, std::string(text.substr(0, kMaxTextLength)), colour});
    } catch (const std::bad_alloc&) {
    }
  }

 private:
  // The terminal's size; the usual 80 x 25 where it tells none.
  TerminalSize ShownSize() const {
    const TerminalSize size = out_.Size();
    return size.columns > 0 && size.rows > 0 ? size : TerminalSize{};
  }

  ColourKind Kind() const { return ColourKindOf(renderer_, sixteen_, out_.TrueColour()); }

  TerminalWriter& out_;
  SymbolRenderer renderer_;
  bool sixteen_;
  bool reserved_ = false;
  const Chafa* chafa_ = nullptr;
  std::vector<PictureText> texts_;
  SymbolBuffers buffers_;
};

}  // namespace

bool SymbolLibraryAvailable() { return LoadChafa() != nullptr; }

std::string RenderSymbols(const Framebuffer& picture, const Palette& palette, TerminalSize size, bool true_colour,
                          bool sixteen, std::span<const PictureText> texts, SymbolRenderer renderer) {
  assert(size.columns > 0 && size.rows > 0);
  const Chafa* chafa = renderer == SymbolRenderer::kBest && !sixteen ? LoadChafa() : nullptr;
  const ColourKind kind = ColourKindOf(renderer, sixteen, true_colour);
  return RenderOnce({picture, palette, SymbolGrid(size), renderer, kind, texts}, chafa);
}

std::string RenderSymbols(const Framebuffer& picture, const Palette& palette, TerminalSize size, bool true_colour,
                          std::span<const PictureText> texts, SymbolRenderer renderer) {
  return RenderSymbols(picture, palette, size, true_colour, false, texts, renderer);
}

std::string RenderLinuxConsoleSymbols(const Framebuffer& picture, const Palette& palette, TerminalSize size,
                                      std::span<const PictureText> texts) {
  return RenderSymbols(picture, palette, size, false, texts, SymbolRenderer::kLinuxConsole);
}

std::unique_ptr<Display> MakeSymbolsDisplay(TerminalWriter& out) {
  const SymbolRenderer renderer = out.TakesUtf8() ? SymbolRenderer::kBest : SymbolRenderer::kCellColours;
  return std::make_unique<SymbolsDisplay>(out, renderer, false);
}
std::unique_ptr<Display> MakeLinuxConsoleSymbolsDisplay(TerminalWriter& out) {
  const SymbolRenderer renderer = out.TakesUtf8() ? SymbolRenderer::kLinuxConsole : SymbolRenderer::kCellColours;
  return std::make_unique<SymbolsDisplay>(out, renderer, true);
}
std::unique_ptr<Display> MakeLineChartDisplay(TerminalWriter& out) {
  return std::make_unique<SymbolsDisplay>(out, SymbolRenderer::kLines, false);
}

}  // namespace barchart::platform
