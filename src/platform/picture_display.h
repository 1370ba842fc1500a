// A terminal display that sends the whole picture as one encoded string:
// what kitty graphics and sixel have in common.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/display.h"

namespace barchart::platform {

class PictureDisplay final : public Display {
 public:
  using Encoder = std::string (*)(const Framebuffer&, const Palette&);

  // remove: what takes the picture off the terminal before the screen is
  // cleared (empty where clearing is enough).
  PictureDisplay(TerminalWriter& out, Encoder encode, std::string_view remove)
      : out_(out), encode_(encode), remove_(remove) {}

  void Open() override;
  // A repeated Show (after a resize) sends the same picture again, which
  // replaces the one shown; the encoding is kept for it.
  void Show(const Framebuffer& picture, const Palette& palette) override;
  void Close() override;

 private:
  TerminalWriter& out_;
  Encoder encode_;
  std::string_view remove_;
  std::unique_ptr<Framebuffer> shown_;
  Palette shown_palette_{};
  std::string encoded_;
};

}  // namespace barchart::platform
