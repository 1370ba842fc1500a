// What the graphics library draws through: a display shows the finished
// framebuffer somewhere a person can see it. The displays themselves, and
// the choice between them, sit above the library.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/graphics/framebuffer.h"

namespace barchart::platform {

class Display {
 public:
  virtual ~Display() = default;
  // Takes what the display's Show will need, before anything on the screen
  // changes; false when it cannot be had (the library then refuses to open
  // graphics with grNoLoadMem). Each display says beside its own Reserve
  // what it takes; one whose needs grow with the screen may take more in
  // Show.
  virtual bool Reserve() { return true; }
  // Switches to graphics: clears the screen and hides the cursor. Called
  // only once the driver has passed its checks.
  virtual void Open() = 0;
  // Shows the finished picture from the top-left corner; the cursor is left
  // there. May be called again with a changed picture or terminal size.
  // True once the picture is where a person can see it; false where it could
  // not be shown (the screen may have changed): whoever chose the display
  // then gives way to the next one.
  [[nodiscard]] virtual bool Show(const Framebuffer& picture, const Palette& palette) = 0;
  // Removes the picture, clears the screen, cursor visible in the top-left corner.
  virtual void Close() = 0;
  // Told of every text the graphics library writes: OutTextXY's arguments,
  // and the colour its pixels were drawn in.
  virtual void Text(int /*x*/, int /*y*/, std::string_view /*text*/, std::uint8_t /*colour*/) {}
};

}  // namespace barchart::platform
