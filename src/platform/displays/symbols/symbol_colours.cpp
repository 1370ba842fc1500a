#include "platform/displays/symbols/symbol_colours.h"

#include <cassert>

#include "platform/displays/encoders.h"

namespace barchart::platform {
namespace {

// Colours as SGR: 24-bit or 256-colour foreground and background, each
// followed by its numbers and the final "m".
constexpr std::string_view kSgrTrueFg = "\x1b[38;2;";
constexpr std::string_view kSgrTrueBg = "\x1b[48;2;";
constexpr std::string_view kSgr256Fg = "\x1b[38;5;";
constexpr std::string_view kSgr256Bg = "\x1b[48;5;";
constexpr std::string_view kSgrEnd = "m";
// The longest numbers each kind writes: "255;255;255", "255", and on the
// Linux console "\x1b[22;37".
constexpr std::size_t kTrueNumbers = 11;
constexpr std::size_t kIndexedNumbers = 3;
constexpr std::size_t kConsoleSgr = 7;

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

}  // namespace

SymbolColours::SymbolColours(const Palette& palette, ColourKind kind) : palette_(palette), kind_(kind) {
  for (int c = 0; c < kColours; ++c)
    index_[c] = kind == ColourKind::kLinuxConsole ? NearestConsoleColour(palette[c]) : NearestXterm256(palette[c]);
}

void SymbolColours::Foreground(std::string& out, std::uint8_t c) const {
  Append(out, c, kSgrTrueFg, kSgr256Fg, '3', "1;", "22;");
}

void SymbolColours::Background(std::string& out, std::uint8_t c) const {
  Append(out, c, kSgrTrueBg, kSgr256Bg, '4', "5;", "25;");
}

std::size_t MaxSgrBytes(ColourKind kind) {
  switch (kind) {
    case ColourKind::kTrueColour: return kSgrTrueFg.size() + kTrueNumbers + kSgrEnd.size();
    case ColourKind::kIndexed256: return kSgr256Fg.size() + kIndexedNumbers + kSgrEnd.size();
    case ColourKind::kLinuxConsole: return kConsoleSgr + kSgrEnd.size();
  }
  return 0;
}

void SymbolColours::Append(std::string& out, std::uint8_t c, std::string_view true_sgr, std::string_view indexed_sgr,
                           char console_digit, std::string_view bright, std::string_view normal) const {
  switch (kind_) {
    case ColourKind::kTrueColour:
      out += true_sgr;
      out += std::to_string(palette_[c].r) + ';' + std::to_string(palette_[c].g) + ';' + std::to_string(palette_[c].b);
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

}  // namespace barchart::platform
