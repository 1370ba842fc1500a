// What the graphics library draws through: a display shows the finished
// framebuffer somewhere a person can see it. The displays themselves, and
// the choice between them, sit above the library.
#pragma once

#include <string_view>

#include "platform/graphics/framebuffer.h"

namespace barchart::platform {

class Display {
 public:
  virtual ~Display() = default;
  // Takes every buffer the display will need to show a picture, before
  // anything on the screen changes; false when the memory cannot be had.
  virtual bool Reserve() { return true; }
  // Switches to graphics: clears the screen and hides the cursor. Called
  // only once the driver has passed its checks.
  virtual void Open() = 0;
  // Shows the finished picture from the top-left corner; the cursor is left
  // there. May be called again with a changed picture or terminal size.
  virtual void Show(const Framebuffer& picture, const Palette& palette) = 0;
  // Removes the picture, clears the screen, cursor visible in the top-left corner.
  virtual void Close() = 0;
  // Told of every text the graphics library writes (OutTextXY's arguments).
  virtual void Text(int /*x*/, int /*y*/, std::string_view /*text*/) {}
};

}  // namespace barchart::platform
