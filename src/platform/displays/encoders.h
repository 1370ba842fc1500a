// The terminal displays' picture encoders: from the framebuffer to the
// bytes a terminal is sent. No terminal I/O in here.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/console/terminal/terminal_writer.h"
#include "platform/displays/pictures/png.h"
#include "platform/graphics/display.h"
#include "platform/graphics/framebuffer.h"

namespace barchart::platform {

// Kitty graphics: the whole picture as one 640 x 480 PNG (4 bits a pixel,
// the palette shown) with the fixed image id, in base64 chunks of at most
// kKittyChunkBytes, no replies, cursor not moved, not scaled to cells; shown
// by one placement of a fixed id, of the part that fits.
inline constexpr std::size_t kKittyChunkBytes = 4096;
inline constexpr int kKittyImageId = 4242;
inline constexpr int kKittyPlacementId = 1;

// The part of the picture a kitty terminal of this size shows: the top-left
// width x height pixels, within the screen's width and above its last text
// row, in whole pixels; each the picture's own where the size does not tell
// it. Empty where there is no room.
struct KittyFit {
  int width = kScreenWidth;
  int height = kScreenHeight;
  friend bool operator==(const KittyFit&, const KittyFit&) = default;
};
KittyFit FitKitty(TerminalSize size);

// Takes the picture with that id off the terminal.
std::string KittyDeleteCommand();
// Asks whether the terminal takes kitty graphics: a one-pixel picture
// queried (a=q, stored nowhere) under an id of its own; and whether a string
// answer (its introducer's byte, then its first bytes) is the terminal's OK
// to it.
inline constexpr int kKittyQueryId = 4241;
std::string KittyQueryCommand();
bool KittyQueryAnswered(std::string_view string_answer);
// Places the picture already sent under that id again at the cursor, that
// part of it, by the placement id (replacing the placement before); where
// the part is empty, takes that placement off.
std::string KittyPlaceCommand(KittyFit fit = {});

class KittyEncoder {
 public:
  explicit KittyEncoder(PngCompression compression = PngCompression::kBest);
  // Takes every buffer Encode needs (the PNG and base64 buffers and zlib's
  // working memory); false when the memory cannot be had.
  bool Reserve();
  // The commands that send the whole picture and show that part of it
  // (nothing shown where it is empty), valid until the next call; empty when
  // not reserved. Allocates nothing.
  std::string_view Encode(const Framebuffer& picture, const Palette& palette, KittyFit fit = {});

 private:
  PngWriter png_;
  std::unique_ptr<char[]> text_;
  std::size_t capacity_ = 0;
};

// The same, once (for tests and benchmarks); empty when out of memory.
std::string EncodeKitty(const Framebuffer& picture, const Palette& palette,
                        PngCompression compression = PngCompression::kBest);

// The part of the picture that a sixel terminal of this size shows without
// scrolling: the top rows, in whole bands of six, that end above its last
// text row (rows of whole pixels), and the columns within its width in
// pixels; nothing is scaled. Where the size in pixels is not known, a row is
// taken to be 10 pixels high and the width to be the picture's (what lies
// beyond the right edge is not shown).
struct SixelFit {
  int width = 0;
  int height = 0;
};
inline constexpr int kAssumedRowPixels = 10;
SixelFit FitSixel(TerminalSize size);
// Sixel: DCS, raster attributes, the colour registers the part sent uses,
// then its bands of six rows in which every pixel is drawn, ST. The part is
// the top-left width x height pixels (height a multiple of six); nothing at
// all when it is empty.
class SixelEncoder {
 public:
  SixelEncoder();
  ~SixelEncoder();
  SixelEncoder(const SixelEncoder&) = delete;
  SixelEncoder& operator=(const SixelEncoder&) = delete;

  // Takes every buffer Encode needs, for the largest picture (the band
  // buffer, the two band strings and the output at the whole picture's
  // worst case); false when the memory cannot be had.
  bool Reserve();
  // The image of that part, valid until the next call; empty when not
  // reserved. Allocates nothing.
  std::string_view Encode(const Framebuffer& picture, const Palette& palette, SixelFit part);

 private:
  struct Band;  // the bits each colour needs in the band being encoded
  // The band in the order of its colours that gives the fewest bytes, into
  // best_, after `selected` was the colour last chosen; gives the colour
  // chosen at its end.
  int EncodeBestBand(int selected);

  std::unique_ptr<Band> band_;
  std::string out_;
  std::string best_;       // the shortest encoding of the band found so far
  std::string candidate_;  // the one being tried
};
// The same, once (for tests and benchmarks); empty when out of memory.
std::string EncodeSixel(const Framebuffer& picture, const Palette& palette,
                        SixelFit part = {kScreenWidth, kScreenHeight});
// The sixel introducer: DCS, pixel aspect ratio 0 (square), background
// select 1 (pixels not drawn keep their colour; we draw every pixel), 'q'.
inline constexpr std::string_view kSixelStart = "\x1bP0;1;0q";
// The sixel percentage for a colour channel: the one from which a terminal's
// rounded percent * 255 / 100 gives back the value most nearly.
int SixelPercent(std::uint8_t channel);

// A text the graphics library wrote, at its pixel position, and the colour
// its pixels were drawn in.
struct PictureText {
  int x = 0;
  int y = 0;
  std::string text;
  std::uint8_t colour = 0;
};
// The most of a text that is kept (a label is a few characters).
inline constexpr std::size_t kMaxTextLength = 255;

// Which symbols draw the picture: the one choice of the text-symbols display,
// from which its colours follow too.
enum class SymbolRenderer {
  kBest,          // the symbol library if it can be loaded, else half blocks
  kHalfBlocks,    // the own renderer: one upper half block a cell
  kLinuxConsole,  // the Linux console's font and colours (see below)
  kCellColours,   // no UTF-8: each cell a space in the colour that covers most of it
  kLines,         // no colours: reverse video and the DEC special graphics' lines
};

// The picture scaled to the cells of SymbolGrid(size) (symbol_grid.h) as
// coloured symbols,
// each row placed by cursor position (no line feeds, nothing scrolls), then
// every text written over it at the cell holding its pixel position.
std::string RenderSymbols(const Framebuffer& picture, const Palette& palette, TerminalSize size, bool true_colour,
                          std::span<const PictureText> texts, SymbolRenderer renderer = SymbolRenderer::kBest);
// The same in a terminal's 16 colours, as the Linux console sets them (SGR
// 30-37 and 40-47, bold and blink for the bright ones), where sixteen.
std::string RenderSymbols(const Framebuffer& picture, const Palette& palette, TerminalSize size, bool true_colour,
                          bool sixteen, std::span<const PictureText> texts, SymbolRenderer renderer);
// Whether the symbol library could be loaded (loads it on the first call).
bool SymbolLibraryAvailable();

// The same for the Linux console, with only what its built-in font and its
// colours have: space and the blocks U+2588 (full), U+2580, U+2584 (upper
// and lower half), U+258C, U+2590 (left and right half); SGR 30-37 and 40-47,
// with bold (1, 22) for a bright foreground and blink (5, 25) for a bright
// background, and 0 to reset. Each cell shows two colours of the palette
// exactly, top and bottom or left and right.
std::string RenderLinuxConsoleSymbols(const Framebuffer& picture, const Palette& palette, TerminalSize size,
                                      std::span<const PictureText> texts);

// The xterm 256-colour entry (16 to 255, never the terminal-defined 0 to 15)
// nearest to a colour.
int NearestXterm256(Rgb colour);
Rgb Xterm256Colour(int index);

}  // namespace barchart::platform
