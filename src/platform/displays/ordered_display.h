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
#include "platform/displays/window/window.h"
#include "platform/graphics/display.h"

namespace barchart::platform {

class OrderedDisplay final : public Display {
 public:
  // A display and what makes the one after it (empty for none). The next
  // one is made only when this one gives way; it may give none.
  struct Link;
  using MakeNext = std::function<Link()>;
  struct Link {
    std::unique_ptr<Display> display;
    MakeNext next;
  };

  explicit OrderedDisplay(Link first);

  bool Reserve() override;
  void Open() override;
  // The current display's picture; where it fails, it is closed and the
  // next one opened, given the texts and shown instead. False only when no
  // display could show it.
  bool Show(const Framebuffer& picture, const Palette& palette) override;
  void Close() override;
  void Text(int x, int y, std::string_view text, std::uint8_t colour) override;

  // The keys of the display that shows the picture, where it has keys of
  // its own (a window): what they arrive on (-1 for none), and those pending.
  int EventFd() const;
  void PumpEvents(KeySink& sink);

 private:
  bool GiveWay();
  WindowDisplay* Keyed() const { return dynamic_cast<WindowDisplay*>(current_.get()); }

  std::unique_ptr<Display> current_;
  MakeNext next_;
  // The texts written so far, for a display that takes over.
  std::vector<PictureText> texts_;
};

}  // namespace barchart::platform
