// The display detection chose, with the one after it in the order of
// displays: where the chosen one cannot show the picture (a window whose
// desktop went away, a screen that could not be taken), the next one takes
// its place and shows it, so that no run ends on a blank screen.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/displays/encoders.h"
#include "platform/displays/window.h"
#include "platform/graphics/display.h"

namespace barchart::platform {

class OrderedDisplay final : public Display {
 public:
  // Makes the next display when the chosen one gives way; it may give none.
  using MakeNext = std::function<std::unique_ptr<Display>()>;

  // window is the chosen display as the desktop window when it is one.
  OrderedDisplay(std::unique_ptr<Display> chosen, WindowDisplay* window, MakeNext next);

  bool Reserve() override;
  void Open() override;
  // The chosen display's picture; where it fails, the chosen display is
  // closed and the next one opened, given the texts and shown instead.
  // False only when no display could show it.
  bool Show(const Framebuffer& picture, const Palette& palette) override;
  void Close() override;
  void Text(int x, int y, std::string_view text, std::uint8_t colour) override;

  // The window while it is the display that shows the picture, else nullptr.
  WindowDisplay* Window() const { return window_; }

 private:
  bool GiveWay();

  std::unique_ptr<Display> current_;
  WindowDisplay* window_;
  MakeNext next_;
  // The texts written so far, for a display that takes over.
  std::vector<PictureText> texts_;
};

}  // namespace barchart::platform
