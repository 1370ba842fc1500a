// How the text symbols set a colour of the picture: as 24-bit or 256-colour
// SGR, or in the Linux console's 16 colours.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/graphics/framebuffer.h"

namespace barchart::platform {

enum class ColourKind { kIndexed256, kTrueColour, kLinuxConsole };

// The most bytes a colour's SGR takes in that kind.
std::size_t MaxSgrBytes(ColourKind kind);

// The SGR that sets a picture colour as foreground or background.
class SymbolColours {
 public:
  SymbolColours(const Palette& palette, ColourKind kind);
  void Foreground(std::string& out, std::uint8_t c) const;
  void Background(std::string& out, std::uint8_t c) const;
  // On the Linux console: whether the colour is one of the bright eight,
  // which a background can have only with blink.
  bool Bright(std::uint8_t c) const { return kind_ == ColourKind::kLinuxConsole && index_[c] >= 8; }

 private:
  void Append(std::string& out, std::uint8_t c, std::string_view true_sgr, std::string_view indexed_sgr,
              char console_digit, std::string_view bright, std::string_view normal) const;

  const Palette& palette_;
  ColourKind kind_;
  std::array<int, kColours> index_{};
};

}  // namespace barchart::platform
