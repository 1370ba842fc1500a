// Code page 437, both ways: one table of the glyphs of bytes 80h to FFh,
// read forwards for output and through a sorted copy for typed characters.
#include "platform/console/output/cp437.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace barchart::platform {
namespace {

// The Unicode character of each byte from 80h to FFh.
constexpr std::array<std::uint16_t, 128> kHighGlyphs = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80h
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90h
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0h
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0h
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0h
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0h
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0h
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0h
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

struct Reverse {
  std::uint16_t code_point;
  std::uint8_t byte;
};

// 80h to FEh sorted by character. FFh, the no-break space, is left out:
// typed characters are stored only as 20h to FEh.
constexpr std::array<Reverse, 127> kReverse = [] {
  std::array<Reverse, 127> table{};
  for (std::size_t i = 0; i < table.size(); ++i)
    table[i] = Reverse{kHighGlyphs[i], static_cast<std::uint8_t>(0x80 + i)};
  std::sort(table.begin(), table.end(), [](const Reverse& a, const Reverse& b) { return a.code_point < b.code_point; });
  return table;
}();

// The UTF-8 text of every byte's glyph, "?" where there is none.
struct Utf8Glyphs {
  std::array<std::array<char, 4>, 256> text{};
  std::array<std::uint8_t, 256> length{};
};

constexpr Utf8Glyphs kUtf8Glyphs = [] {
  Utf8Glyphs glyphs{};
  for (std::size_t b = 0; b < 256; ++b) {
    auto& text = glyphs.text[b];
    if (b < 0x20 || b == 0x7F) {
      text[0] = '?';
      glyphs.length[b] = 1;
    } else if (b < 0x80) {
      text[0] = static_cast<char>(b);
      glyphs.length[b] = 1;
    } else {
      const std::uint32_t cp = kHighGlyphs[b - 0x80];
      if (cp < 0x800) {
        text[0] = static_cast<char>(0xC0 | (cp >> 6));
        text[1] = static_cast<char>(0x80 | (cp & 0x3F));
        glyphs.length[b] = 2;
      } else {
        text[0] = static_cast<char>(0xE0 | (cp >> 12));
        text[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        text[2] = static_cast<char>(0x80 | (cp & 0x3F));
        glyphs.length[b] = 3;
      }
    }
  }
  return glyphs;
}();

}  // namespace

std::uint8_t Cp437FromUnicode(std::uint32_t code_point) {
  if (code_point >= 0x20 && code_point <= 0x7E) return static_cast<std::uint8_t>(code_point);
  const auto* it = std::lower_bound(kReverse.begin(), kReverse.end(), code_point,
                                    [](const Reverse& entry, std::uint32_t cp) { return entry.code_point < cp; });
  if (it != kReverse.end() && it->code_point == code_point) return it->byte;
  return '?';
}

std::string_view Cp437ToUtf8(std::uint8_t b) {
  return std::string_view(kUtf8Glyphs.text[b].data(), kUtf8Glyphs.length[b]);
}

}  // namespace barchart::platform
