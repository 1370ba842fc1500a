// The Linux console's own screen as the console-pixels display draws on it:
// a DRM/KMS device's dumb buffer, or the framebuffer device. Each is found
// and proved usable before anything on the screen changes.
#pragma once

#include <memory>

#include "platform/displays/console_pixels/console_guard.h"
#include "platform/graphics/framebuffer.h"

struct fb_fix_screeninfo;
struct fb_var_screeninfo;

namespace barchart::platform {

struct Libdrm;

class ConsoleScreen {
 public:
  virtual ~ConsoleScreen() = default;
  // Takes the screen where it is not taken (as found saved) and paints the
  // picture on it; false where it cannot be had (another holder, the mode
  // changed meanwhile, the kernel refused).
  virtual bool Show(const Framebuffer& picture, const Palette& palette) = 0;
  // The screen as found, and let go of; nothing where it is not taken.
  virtual void GiveBack() = 0;
  // The CRTC the console's guard puts back where the program cannot: false
  // where the screen has none (the guard's text mode redraws it).
  virtual bool CrtcAsFound(GuardedCrtc& crtc) const {
    (void)crtc;
    return false;
  }
};

// The DRM device showing the console: the first card with a connected
// connector whose CRTC shows a framebuffer, where master is had, with a dumb
// buffer in the CRTC's mode added as a framebuffer and mapped. nullptr where
// there is none; seen tells whether a card shows a screen at all (its
// master held elsewhere).
std::unique_ptr<ConsoleScreen> FindDrmScreen(bool& seen);
// The same of one card, open as fd (owned from here on), through drm.
std::unique_ptr<ConsoleScreen> DrmScreenOf(const Libdrm& drm, int fd, bool& seen);

// /dev/fb0 where it is the framebuffer of virtual console vt and no DRM
// device's emulation, in a packed layout of 16, 24 or 32 bits, mapped, with
// room for the pixels it shows now. nullptr where it cannot be had.
std::unique_ptr<ConsoleScreen> FindFbdevScreen(int vt);
// The same of a framebuffer device open as fd (owned from here on), as it
// reports itself.
std::unique_ptr<ConsoleScreen> FbdevScreenOf(int fd, const fb_fix_screeninfo& fixed, const fb_var_screeninfo& variable);

}  // namespace barchart::platform
