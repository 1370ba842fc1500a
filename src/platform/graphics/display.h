// A display shows the finished framebuffer somewhere a person can see it:
// the terminal (kitty graphics, sixel, text symbols) or a desktop window.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/console/key_decoder.h"
#include "platform/graphics/framebuffer.h"

namespace barchart::platform {

struct TerminalSize {
  int columns = 80;
  int rows = 25;
};

// How a terminal display reaches the terminal: bytes to its main screen.
class TerminalWriter {
 public:
  virtual ~TerminalWriter() = default;
  virtual void WriteBytes(std::string_view bytes) = 0;
  virtual void Flush() = 0;
  virtual TerminalSize Size() const = 0;
  // Whether the terminal takes 24-bit colour (COLORTERM), else 256 colours.
  virtual bool TrueColour() const = 0;
};

class Display {
 public:
  virtual ~Display() = default;
  // Switches to graphics: clears the screen and hides the cursor. Called
  // only once the driver has passed its checks.
  virtual void Open() = 0;
  // Shows the finished picture from the top-left corner; the cursor is left
  // there. May be called again with a changed picture or terminal size.
  virtual void Show(const Framebuffer& picture, const Palette& palette) = 0;
  // Removes the picture, clears the screen, cursor visible in the top-left corner.
  virtual void Close() = 0;
  // A window adds a descriptor to the key wait and keys of its own.
  virtual int EventFd() const { return -1; }
  virtual void PumpEvents(KeySink& /*sink*/) {}
  // Told of every text the graphics library writes (OutTextXY's arguments).
  virtual void Text(int /*x*/, int /*y*/, std::string_view /*text*/) {}
};

std::unique_ptr<Display> MakeKittyDisplay(TerminalWriter& out);
std::unique_ptr<Display> MakeSixelDisplay(TerminalWriter& out);
std::unique_ptr<Display> MakeSymbolsDisplay(TerminalWriter& out);

}  // namespace barchart::platform
