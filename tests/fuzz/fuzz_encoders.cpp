// Fuzz target: terminal sizes (cells and pixels, anything a terminal may
// report, negative and huge too) and a picture from the data, through the
// sixel and kitty fits and encoders and the text symbols' grid.
//
// Checked on every run: a fit never exceeds the picture, nor the screen's
// pixels where the size tells them, and ends above the last text row; the
// encoders write into the buffers they reserved (the same buffer every run,
// never grown); the sixel image and the kitty PNG decode back to exactly the
// part fitted; the symbols are placed inside the grid, which is inside the
// terminal and the cap, and never move the cursor by a line end. The
// pictures' output cut anywhere (in two pieces): the console's follower of
// what the terminal took agrees with the tests' own reader on whether it
// stops inside a string, and what it gives to close that string closes it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "picture_decode.h"
#include "platform/console/output/escape_strings.h"
#include "platform/displays/encoders.h"
#include "platform/displays/symbols/symbol_grid.h"

namespace {

using namespace barchart::platform;
using barchart::test::DecodeKitty;
using barchart::test::DecodeSixel;
using barchart::test::KittyPlacements;
using barchart::test::SplitTerminalStrings;

void Check(bool ok) {
  if (!ok) std::abort();
}

// The data read from the front, zeros once it runs out.
class Data {
 public:
  Data(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  // A size as a terminal may report it: mostly small, sometimes any int.
  int Size() {
    const std::uint8_t range = Byte();
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
    switch (range % 4) {
      case 0: return static_cast<int>(v % 300);
      case 1: return static_cast<int>(v % 5000);
      case 2: return static_cast<int>(v % 100000);
      default: return static_cast<int>(v);
    }
  }
  std::uint32_t Word() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
    return v;
  }
  std::string_view Rest() const { return {reinterpret_cast<const char*>(data_ + at_), size_ - std::min(at_, size_)}; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Runs of colours (a byte: colour and run length), over and over.
Framebuffer Picture(std::string_view runs) {
  Framebuffer picture;
  if (runs.empty()) return picture;
  std::size_t at = 0;
  int run = 0;
  std::uint8_t colour = 0;
  for (int y = 0; y < kScreenHeight; ++y)
    for (int x = 0; x < kScreenWidth; ++x) {
      if (run == 0) {
        const auto b = static_cast<std::uint8_t>(runs[at++ % runs.size()]);
        colour = b & 0x0F;
        run = 1 + (b >> 4) * (b >> 4) * 8;
      }
      picture.Set(x, y, colour);
      --run;
    }
  return picture;
}

// Where the size tells the screen's pixels, the most a picture may cover
// without reaching into the last text row.
void CheckRoom(TerminalSize size, int width, int height) {
  Check(width >= 0 && width <= kScreenWidth && height >= 0 && height <= kScreenHeight);
  if (size.columns > 0 && size.pixel_width >= size.columns) Check(width <= size.pixel_width);
  if (size.rows > 0 && size.pixel_height >= size.rows) {
    const long long last_row_top = static_cast<long long>(size.pixel_height) * (size.rows - 1) / size.rows;
    Check(height <= last_row_top);
  }
}

// Where the cut falls is given by cut, counted from the middle (so that
// data that runs out early still cuts inside a string); the bytes before it
// are taken in two pieces, split by split.
void CheckCut(std::string_view bytes, std::uint32_t cut, std::uint32_t split) {
  const std::string_view taken = bytes.substr(0, (bytes.size() / 2 + cut) % (bytes.size() + 1));
  const std::size_t first = split % (taken.size() + 1);
  EscapeStrings strings;
  strings.Taken(taken.substr(0, first));
  strings.Taken(taken.substr(first));
  Check(SplitTerminalStrings(taken).unterminated == !strings.Closing().empty());
  const std::string closed = std::string(taken) + std::string(strings.Closing());
  Check(!SplitTerminalStrings(closed).unterminated);
  strings.Taken(strings.Closing());
  Check(strings.Closing().empty());
}

void CheckSixel(const Framebuffer& picture, TerminalSize size, std::uint32_t cut) {
  static SixelEncoder encoder;
  static const bool reserved = encoder.Reserve();
  static const char* buffer = nullptr;
  Check(reserved);
  const SixelFit fit = FitSixel(size);
  CheckRoom(size, fit.width, fit.height);
  Check(fit.height % 6 == 0);
  if (size.rows <= 1) Check(fit.height == 0);
  const std::string_view bytes = encoder.Encode(picture, kStandardPalette, fit);
  if (fit.width == 0 || fit.height == 0) {
    Check(bytes.empty());
    return;
  }
  if (buffer == nullptr) buffer = bytes.data();
  Check(bytes.data() == buffer);
  const auto split = SplitTerminalStrings(bytes);
  Check(split.text.empty() && split.strings.size() == 1 && !split.unterminated);
  CheckCut(bytes, cut, cut >> 16);
  const auto image = DecodeSixel(split.strings[0].body);
  Check(image.error.empty() && image.outside == 0);
  Check(image.width == fit.width && image.height == fit.height);
  for (int y = 0; y < fit.height; ++y)
    for (int x = 0; x < fit.width; ++x) Check(image.At(x, y) == picture.At(x, y));
}

void CheckKitty(const Framebuffer& picture, TerminalSize size, PngCompression compression, std::uint32_t cut) {
  static KittyEncoder best(PngCompression::kBest);
  static KittyEncoder stored(PngCompression::kStored);
  static const bool reserved = best.Reserve() && stored.Reserve();
  Check(reserved);
  KittyEncoder& encoder = compression == PngCompression::kBest ? best : stored;
  const KittyFit fit = FitKitty(size);
  CheckRoom(size, fit.width, fit.height);
  const std::string_view first = encoder.Encode(picture, kStandardPalette, fit);
  Check(!first.empty());
  const std::string bytes(first);
  Check(encoder.Encode(picture, kStandardPalette, fit).data() == first.data());
  const auto split = SplitTerminalStrings(bytes);
  Check(split.text.empty() && !split.unterminated);
  CheckCut(bytes, cut, cut >> 16);
  const auto commands = DecodeKitty(split.strings);
  Check(!commands.empty() && commands[0].error.empty());
  Check(commands[0].png.width == kScreenWidth && commands[0].png.height == kScreenHeight);
  for (int y = 0; y < kScreenHeight; ++y)
    for (int x = 0; x < kScreenWidth; ++x) {
      const std::uint8_t* p = &commands[0].data[(static_cast<std::size_t>(y) * kScreenWidth + x) * 3];
      Check(Rgb{p[0], p[1], p[2]} == kStandardPalette[picture.At(x, y)]);
    }
  const auto placements = KittyPlacements(commands);
  if (fit.width == 0 || fit.height == 0) {
    Check(placements.empty());
    return;
  }
  Check(placements.size() == 1 && placements[0].error.empty());
  Check(placements[0].width == fit.width && placements[0].height == fit.height);
}

// Every cursor placement (CSI row ; column H) inside the grid, and no line
// end at all.
void CheckPlacedInside(std::string_view out, TerminalSize grid) {
  Check(out.find_first_of("\r\n") == std::string_view::npos);
  for (std::size_t at = out.find("\x1b["); at != std::string_view::npos; at = out.find("\x1b[", at + 2)) {
    const std::size_t end = out.find_first_not_of("0123456789;", at + 2);
    if (end == std::string_view::npos || out[end] != 'H') continue;
    const std::string_view params = out.substr(at + 2, end - at - 2);
    const std::size_t semicolon = params.find(';');
    Check(semicolon != std::string_view::npos);
    const int row = std::atoi(std::string(params.substr(0, semicolon)).c_str());
    const int column = std::atoi(std::string(params.substr(semicolon + 1)).c_str());
    Check(row >= 1 && row <= grid.rows && column >= 1 && column <= grid.columns);
  }
}

void CheckSymbols(const Framebuffer& picture, TerminalSize size, bool linux_console, std::string_view label) {
  // The display renders only for a terminal that has cells.
  if (size.columns < 1 || size.rows < 1) return;
  const TerminalSize grid = SymbolGrid(size);
  Check(grid.columns >= 1 && grid.columns <= std::min(size.columns, kMaxSymbolColumns));
  Check(grid.rows >= 1 && grid.rows <= std::min(size.rows, kMaxSymbolRows));
  const std::vector<PictureText> texts{{static_cast<int>(label.size()) * 37 % 700 - 30,
                                        static_cast<int>(label.size()) * 53 % 520 - 20,
                                        std::string(label.substr(0, 20)), 1}};
  const std::string out =
      linux_console ? RenderLinuxConsoleSymbols(picture, kStandardPalette, size, texts)
                    : RenderSymbols(picture, kStandardPalette, size, false, texts, SymbolRenderer::kHalfBlocks);
  Check(!out.empty());
  CheckPlacedInside(out, grid);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Data in(data, size);
  TerminalSize terminal;
  terminal.columns = in.Size();
  terminal.rows = in.Size();
  terminal.pixel_width = in.Size();
  terminal.pixel_height = in.Size();
  const std::uint8_t choice = in.Byte();
  const std::uint32_t cut = in.Word();
  const std::string_view rest = in.Rest();
  const Framebuffer picture = Picture(rest);
  CheckSixel(picture, terminal, cut);
  CheckKitty(picture, terminal, choice & 1 ? PngCompression::kStored : PngCompression::kBest, cut);
  // The symbols' labels are printable text: a control code would not come
  // from the chart.
  std::string label;
  for (char c : rest.substr(0, 20)) label += static_cast<char>(' ' + static_cast<unsigned char>(c) % 95);
  CheckSymbols(picture, terminal, (choice & 2) != 0, label);
  return 0;
}
