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
  // graphics with grNoLoadMem). What each display takes:
  // - kitty: the copy of the picture shown, its PNG and base64 buffers and
  //   zlib's working memory;
  // - sixel: the copy of the picture shown, the band buffer, the two band
  //   strings and the output at its largest (the whole picture's worst case);
  // - the window: its 640 x 480 frame (the window itself, its surface or
  //   renderer and a first black frame are had during detection);
  // - the text symbols: room for their output at the terminal's present size
  //   and for the texts; libchafa, loaded where the address space has room
  //   for it, with the picture's RGB for it (without them, and wherever the
  //   address space has no room for what libchafa takes to draw, their own
  //   symbols). A larger terminal later, or more texts, take more in Show.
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
