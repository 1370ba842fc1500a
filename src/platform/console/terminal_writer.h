// How anything that draws on the terminal reaches it: bytes to its main
// screen, and what it needs to know of the screen.
#pragma once

#include <string_view>

namespace barchart::platform {

// The text window's size in cells.
struct TerminalSize {
  int columns = 80;
  int rows = 25;
};

class TerminalWriter {
 public:
  virtual ~TerminalWriter() = default;
  virtual void WriteBytes(std::string_view bytes) = 0;
  virtual void Flush() = 0;
  virtual TerminalSize Size() const = 0;
  // Whether the terminal takes 24-bit colour (COLORTERM), else 256 colours.
  virtual bool TrueColour() const = 0;
};

}  // namespace barchart::platform
