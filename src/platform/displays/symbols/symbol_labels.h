// The texts the graphics library wrote, shown over the symbols as the
// terminal's own characters: a picture's small text is not legible in
// symbols.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "platform/console/terminal/terminal_writer.h"
#include "platform/displays/encoders.h"
#include "platform/displays/symbols/symbol_colours.h"
#include "platform/graphics/framebuffer.h"

namespace barchart::platform {

// Where a text goes: the row of cells that holds its pixel position, and the
// part of it within the grid, from its character `skipped` (those left of
// the grid are dropped) at `column`; none where nothing of it is in the grid.
struct TextPlace {
  int row = 0;
  int column = 0;
  std::size_t skipped = 0;
  std::size_t shown = 0;
};
std::optional<TextPlace> PlaceOfText(const PictureText& t, TerminalSize grid);
// A text's character as the terminal's own: printable ASCII as it is,
// anything else as '?', so that no other byte reaches the terminal.
char ShownCharacter(char b);

// The texts' pixels taken out of the picture: in each character's 8 x 8
// box, the pixels of the text's colour given the colour that covers most of
// the rest of the box. The symbols are drawn from that, so that where a
// cell is narrower than a character, none of the glyph is left beside the
// text written over it.
void EraseTexts(Framebuffer& picture, std::span<const PictureText> texts);

// Each text at the cell of the grid that holds its pixel position, in bright
// white on the colour under it; what falls outside the grid is left out.
void AppendLabels(std::string& out, const Framebuffer& picture, const SymbolColours& colours, TerminalSize grid,
                  std::span<const PictureText> texts);
// The most bytes AppendLabels writes for a text of `length` characters.
std::size_t LabelBytesBound(std::size_t length, ColourKind kind, TerminalSize grid);

}  // namespace barchart::platform
